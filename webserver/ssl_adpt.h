// The TLS adapter for HTTPS connections, on mbedTLS. Set up once per server;
// each accepted connection takes one of 8 sessions and is driven without
// ever blocking: the handshake, reads and writes return the library's want
// codes (MBEDTLS_ERR_SSL_WANT_READ/_WRITE) and the caller waits for that
// direction in poll. The adapter never closes or shuts down a socket: its
// owner closes it exactly once. Web server thread only (the session list
// locks for itself).
#pragma once
#include <sys/uio.h>

#include <cstddef>

#include "ssl_session.h"

// Loads the certificate chain (the server's first, then its CA chain) and
// the key (pass phrase "web_tlskey"); with either file missing, the library's
// built-in test identity, with a warning. 0, or -1 after printing the
// library's code. A second call while set up returns 0.
int ssl_adpt_init(const char* certPath, const char* keyPath);
// Frees everything ssl_adpt_init made (server stop, tests).
void ssl_adpt_deinit();

// Takes a session for the already non-blocking socket `fd` and sets it up.
// Null when none is free ("ssl_adpt_bind malloc failed") or set-up fails.
SslSession* ssl_adpt_bind(int fd);
// One handshake step: 0 when done, a want code, or the library's error.
int ssl_adpt_handshake(SslSession* session);
// Bytes read; 0 when the peer closed; a want code; or the library's error.
int ssl_adpt_read(SslSession* session, void* buf, size_t len);
// Bytes written, stopping at a want code once something was written; the
// want code when nothing was; or the error. After a want code the library
// holds a record of this write: the next call sends it and counts its length
// even when that call offers another length (the offered bytes must begin
// with the same data).
int ssl_adpt_write(SslSession* session, const void* buf, size_t len);
// Writes the parts in order, stopping at the first short or failed one.
int ssl_adpt_writev(SslSession* session, const struct iovec* iov, int count);
int ssl_adpt_readv(SslSession* session, const struct iovec* iov, int count);
// Formats into 4,096 bytes (longer text is cut, with a log line) and writes it.
int ssl_adpt_printf(SslSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Decrypted bytes already held, or whether a record is waiting: non-zero
// means read now, without waiting in poll.
size_t ssl_adpt_pending(SslSession* session);
// One attempt at close-notify, only when something was written.
void ssl_adpt_close_notify(SslSession* session);
// Frees the TLS context and returns the session to the free list.
void ssl_adpt_free(SslSession* session);

// The library's debug callback.
void my_debug1(void* ctx, int level, const char* file, int line, const char* str);
