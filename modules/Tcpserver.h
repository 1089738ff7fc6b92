// The box's framed TCP server (the core starts it on port 5888 for uploads):
// one thread "TcpSrvThread" accepts clients, one per IPv4 address, rebuilds
// their frames and hands each whole frame to the one registered callback,
// which answers through Tcpserver_send in the same thread. Also the listening
// socket set-up and the connection helpers of the serial guest server.
// Lifecycle calls come from one thread (start-up, shut-down, a test).
#pragma once
#include "modules/Tcpserver_frame.h"

#include <sys/select.h>

#include <cstdint>

// Clients are indexed by descriptor; a descriptor beyond it is refused.
constexpr int TCP_MAX_CLIENTS = FD_SETSIZE;
// The framed server holds at most this many clients and refuses the rest at
// accept, so that idle peers never take the descriptors the box works with.
constexpr int TCP_CLIENTS_HELD = 8;
// A client that sends nothing for this long after connecting is closed.
constexpr int TCP_FIRST_BYTE_MS = 3000;

// The one handler of whole frames: (client descriptor, command byte, payload,
// payload length), run in "TcpSrvThread".
typedef int (*TcpserverProc)(int s32Fd, uint8_t u8Cmd, const uint8_t* pu8Data, uint32_t u32Len);
// Told, in "TcpSrvThread", that a client has gone (closed by either side, or
// by the stop) just before its descriptor is closed and may be reused.
typedef void (*TcpserverGoneProc)(int s32Fd);

// The peer's IPv4 address (network order) per client descriptor, 0 for none.
extern uint32_t client_list[TCP_MAX_CLIENTS];

int Tcpserver_init();
int Tcpserver_deInit();
int Tcpserver_registerCallback(TcpserverProc pfnProc);
// The one client-gone handler (nullptr: none); 0.
int Tcpserver_registerGoneCallback(TcpserverGoneProc pfnGone);
// Opens the listener, then starts the thread: 0 (also when it already runs),
// or -1 with nothing started (a later start tries again). Port 0 takes any
// free port (tests: Tcpserver_boundPort). Should the thread's select fail, it
// closes every client and, after a pause, opens the same port again.
int Tcpserver_start(int s32Port);
// Ends the thread (within about 1 s) and closes the listener and every
// client; 0.
int Tcpserver_stop();
// To one client, from the callback: 0, or -1 with the client removed.
int Tcpserver_send(int s32Fd, const void* pBuf, int s32Len);
// To every client; those that fail are removed. Nothing of the box calls it.
int Tcpserver_sendall(const void* pBuf, int s32Len);
// The port the running server listens on, 0 when stopped (tests).
int Tcpserver_boundPort();

// A listening TCP socket on the port, or a negative result. On any address
// on the box and inside the namespace runner; on 127.0.0.1 otherwise, so an
// upload port is never open to a developer's network.
int host_start_listen(int s32Port);

// For a caller that keeps its own descriptor set and address table of
// TCP_MAX_CLIENTS entries (the serial guest server).
// Accepts a client, closes older clients of the same address (descriptors
// 0..s32FdMax) and records the new one: its descriptor (the caller adds it to
// its set), or -1.
int new_connection_2(int s32Listener, int s32FdMax, fd_set* pSet, uint32_t* pu32Table);
void remove_connection_2(int s32Fd, int s32FdMax, fd_set* pSet, uint32_t* pu32Table);
// safe_write to the client: 1, or 0 with the client removed.
int do_send_out_2(int s32Len, const void* pBuf, int s32Fd, int s32FdMax, fd_set* pSet, uint32_t* pu32Table);
