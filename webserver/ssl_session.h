// The HTTPS connection sessions: a fixed list of 12 entries of which 8 are
// used, each holding one connection's TLS context. Taking and returning a
// session is guarded by the list mutex; everything else runs on the web
// server thread.
#pragma once
#include <mbedtls/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kSslSessionsReserved = 12;
constexpr int kSslSessionsUsed = 8;

struct SslSession {
    SslSession* prev;
    SslSession* next;
    mbedtls_ssl_context ssl;
    // The connection's socket, for the transport callbacks; never closed here.
    int fd;
    // 1 once a write succeeded, 0 after a failed write: close-notify needs it.
    uint32_t u32Written;
    // The length of a write the library still holds after a want code: the
    // retry must offer the same length again.
    size_t pendingWrite;
    // The TLS context is set up; it stays so on the free list (reset, its
    // keys wiped) for the next connection, and is freed with the adapter.
    bool contextLive;
    // Read ahead: the library asks for a record's 5-byte header and then its
    // body, so a flight of records would cost two reads each; one read takes
    // what has arrived and the library is served from here.
    std::array<unsigned char, 4096> in;
    size_t inPos;
    size_t inEnd;
    // A handshake flight gathered while the library writes it record by
    // record, sent at once when the step ends (held while the socket is full).
    std::vector<unsigned char> out;
    bool gather;
};

// Links the first `count` (1..12) entries into the free list; -1 otherwise.
int HI_SSL_SessionListInit(int count);
// Takes the first free session onto the busy list; -1 when none is free.
int HI_SSL_SessionCreat(SslSession** ppSession);
// Returns a busy session to the tail of the free list.
void HI_SSL_SessionClose(SslSession* session);
// Clears the session's TLS context and flags.
void HI_SSL_SessionInit(SslSession* session);
int HI_SSL_SessionGetConnNum();
// Wait in 10 ms steps until no session is busy.
void HI_SSL_SessionFreeCheck();
void HI_SSL_SessionAllDestroy();
// Sessions on the free list (tests).
int HI_SSL_SessionFreeNum();
// Visits every busy (or free) session: the adapter's stop frees what is left.
template <typename F>
void HI_SSL_SessionForEachBusy(F f);
template <typename F>
void HI_SSL_SessionForEachFree(F f);

// The lists' heads, for the visits above.
SslSession* HI_SSL_SessionBusyHead();
SslSession* HI_SSL_SessionFreeHead();

template <typename F>
void HI_SSL_SessionForEachOn(SslSession* head, F f)
{
    for (SslSession* s = head->next; s != head;) {
        SslSession* next = s->next;
        f(s);
        s = next;
    }
}

template <typename F>
void HI_SSL_SessionForEachBusy(F f)
{
    HI_SSL_SessionForEachOn(HI_SSL_SessionBusyHead(), f);
}

template <typename F>
void HI_SSL_SessionForEachFree(F f)
{
    HI_SSL_SessionForEachOn(HI_SSL_SessionFreeHead(), f);
}
