// Shared by the TCP modules (Tcpserver, Tcpclient): the error line
// "[name,line]err text" and the options every TCP socket of the box carries.
#pragma once
#include <cstdio>

#define TCP_ERR(name, fmt, ...) printf("[%s,%d]err " fmt, name, __LINE__, ##__VA_ARGS__)

// TCP_NODELAY and SO_KEEPALIVE (a failure is printed, never fatal), then
// keep-alive probes after 5 s idle, 5 s apart, one probe (silently).
void tcp_link_options(int s32Fd);
// One socket option set to `value`; a failure is printed as
// "[pFunc,line]err setsockopt pOpt" when pFunc is given.
void tcp_set_opt(int s32Fd, int level, int name, int value, const char* pFunc = nullptr, const char* pOpt = nullptr);
