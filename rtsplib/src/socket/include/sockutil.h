// Socket helpers shared by the RTSP session and the RTP receivers: waiting for
// input, bounded reads, a connect with a time-out and a send of everything.
// Stateless; safe from any thread.
#pragma once
#include <sys/socket.h>

#include <cstddef>

// Waits up to `timeout_ms` for input on `fd` (a signal does not cut the wait
// short). 1 readable (or closed by the peer), 0 time-out, -1 error.
int socket_select_read(int fd, int timeout_ms);

// Reads exactly `length` bytes within `timeout_ms` in all. Returns `length`,
// 0 when the peer closed first, or -1 on an error or the time-out (errno
// ETIMEDOUT); bytes read before then are in `buf` but not counted.
int socket_recv_all_by_time(int fd, void* buf, size_t length, int flags, int timeout_ms);

// Connects `fd` to `addr` without blocking longer than `timeout_ms`; the
// socket's own error (SO_ERROR) decides. The socket is left blocking.
// 0, or -1 with errno.
int socket_connect_by_time(int fd, const struct sockaddr* addr, socklen_t addrlen, int timeout_ms);

// Sends all `length` bytes (MSG_NOSIGNAL: a closed peer is an error, not a
// signal) within `timeout_ms` in all. Returns `length`, or -1 with errno.
int socket_send_all_by_time(int fd, const void* data, size_t length, int timeout_ms);
