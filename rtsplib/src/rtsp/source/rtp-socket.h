// UDP sockets for RTP: binding one port the way every RTP socket is bound,
// and finding a free even/odd port pair for SETUP. Called from the stream
// connection thread; the port settings are guarded for any thread.
#pragma once
#include <cstdint>

// Binds a UDP socket to `port` on `ip` (none: every local address), IPv4
// only, with SO_REUSEADDR and a 5 MiB receive buffer (the system may grant
// less). Returns the socket or -1.
int socket_udp_bind(const char* ip, uint16_t port);

// A free pair: sockets bound to an even port in 30000..59998 and the port
// above it. 0, or -1 when no pair was found in 200 draws.
int rtp_socket_create(const char* ip, int rtp[2], uint16_t port[2]);
// Closes the pair's sockets that are open and marks them -1.
void rtp_socket_close(int rtp[2]);

// One socket bound to `port` (a few tries, then -1).
int rtp_socket_create_one(const char* ip, uint16_t port);
// One unbound UDP socket in both slots, with a random even port and that
// port + 2 reported. 0 or -1.
int rtp_socket_create_m(int rtp[2], uint16_t port[2]);

// The base of the port draws (even; an odd value is refused with -1).
int rtp_socket_set_port_range(uint16_t base);
// Hands out the base and the port above it, and moves the base on by 2.
void rtp_socket_get_port_range(uint16_t port[2]);
// The multicast range ("228.255.255.255", 250 by default). `ip` holds 46 bytes.
int rtp_socket_set_multicast_range(const char* ip, int num);
void rtp_socket_get_multicast_range(char ip[46], int* num);
