// Parser of the Transport header of a SETUP reply: lower transport, unicast
// or multicast, addresses, ports, interleaved channels, ttl and ssrc. Pure;
// safe from any thread.
#pragma once
#include <cstdint>

enum {
    RTSP_TRANSPORT_RTP_UDP = 1, // "RTP/AVP" or "RTP/AVP/UDP"
    RTSP_TRANSPORT_RTP_TCP = 2, // "RTP/AVP/TCP"
    RTSP_TRANSPORT_RAW = 3,     // "RAW/RAW/UDP"
};

enum {
    RTSP_TRANSPORT_PLAY = 1,
    RTSP_TRANSPORT_RECORD = 2,
};

enum { RTSP_TRANSPORT_ADDRESS_MAX = 64 }; // characters of destination and source

struct rtsp_header_transport_t {
    int transport; // RTSP_TRANSPORT_RTP_UDP (default), _TCP or _RAW
    int multicast; // 0 unicast, 1 multicast (see below)
    char destination[RTSP_TRANSPORT_ADDRESS_MAX + 1];
    char source[RTSP_TRANSPORT_ADDRESS_MAX + 1];
    int layers;
    int mode;   // RTSP_TRANSPORT_PLAY or _RECORD; 0 when not given
    int append; // 1 when "append" was given
    int interleaved1, interleaved2; // -1 when not given
    // Unicast ports.
    uint16_t client_port1, client_port2;
    uint16_t server_port1, server_port2;
    // Multicast port pair and time to live.
    uint16_t port1, port2;
    int ttl;
    // Unicast ssrc; has_ssrc 0 when absent, malformed, or multicast.
    int has_ssrc;
    uint32_t ssrc;
};

// Reads one Transport value. "unicast" or "multicast" says which; without
// either it is unicast over TCP, with interleaved channels, client or server
// ports, or a destination that is no group address, and multicast otherwise.
// 0, or -1 when a
// destination or source is longer than RTSP_TRANSPORT_ADDRESS_MAX characters,
// a port is not a number up to 65535, a channel or ttl is outside 0..255,
// "port=" or "ttl=" stands in a unicast transport, or "client_port=" or
// "server_port=" in a multicast one (wherever "multicast" stands).
int rtsp_header_transport(const char* value, rtsp_header_transport_t* t);
