// The HTTPS session list: busy and free lists, circular and doubly linked
// with heads, under the list mutex (the loop takes and returns sessions; the
// statistics may be read from elsewhere).
#include "ssl_session.h"

#include <mutex>

#include "platform/box_clock.h"
#include "webd_log.h"

namespace {

SslSession g_astrSSLSess[kSslSessionsReserved];
// Until HI_SSL_SessionListInit runs, the heads' links are null; the functions below test `next`
// for that before walking a list.
SslSession s_busy;
SslSession s_free;
std::mutex s_listMutex;

// An empty list is a head linked to itself, so adding and unlinking need no null checks.
void listEmpty(SslSession* head) { head->prev = head->next = head; }

void listAppend(SslSession* head, SslSession* s)
{
    s->prev = head->prev;
    s->next = head;
    head->prev->next = s;
    head->prev = s;
}

void listPush(SslSession* head, SslSession* s)
{
    s->next = head->next;
    s->prev = head;
    head->next->prev = s;
    head->next = s;
}

// The nulled links mean a session must not be unlinked twice; HI_SSL_SessionClose checks the busy
// list first for that reason.
void listUnlink(SslSession* s)
{
    s->prev->next = s->next;
    s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

bool onList(const SslSession* head, const SslSession* s)
{
    for (const SslSession* p = head->next; p != head; p = p->next)
        if (p == s) return true;
    return false;
}

int count(const SslSession* head)
{
    int n = 0;
    for (const SslSession* p = head->next; p != head; p = p->next) ++n;
    return n;
}

}  // namespace

int HI_SSL_SessionListInit(int n)
{
    if (n > kSslSessionsReserved) {
        webd_syslog(LOG_ERR, "ssl session list init: max supported connect num %d illegale.\n", n);
        return -1;
    }
    if (n < 1) {
        webd_syslog(LOG_ERR, "max supported connect num %d illegale.\n", n);
        return -1;
    }
    std::lock_guard<std::mutex> lock(s_listMutex);
    // Clears contextLive without freeing any TLS context, so contexts from an earlier use must
    // already be freed.
    for (SslSession& s : g_astrSSLSess) {
        s.prev = s.next = nullptr;
        s.fd = -1;
        s.u32Written = 0;
        s.pendingWrite = 0;
        s.contextLive = false;
    }
    listEmpty(&s_busy);
    listEmpty(&s_free);
    for (int i = 0; i < n; ++i) listAppend(&s_free, &g_astrSSLSess[i]);
    return 0;
}

int HI_SSL_SessionCreat(SslSession** ppSession)
{
    std::lock_guard<std::mutex> lock(s_listMutex);
    if (!s_free.next || s_free.next == &s_free) return -1;
    // Taken from the front, while HI_SSL_SessionClose returns to the back, so sessions rotate:
    // with 1, 2, 3 free, taking and returning 1 leaves 2, 3, 1.
    SslSession* s = s_free.next;
    listUnlink(s);
    listPush(&s_busy, s);
    *ppSession = s;
    return 0;
}

void HI_SSL_SessionClose(SslSession* session)
{
    std::lock_guard<std::mutex> lock(s_listMutex);
    // A null, unknown or already returned session is ignored, so a second close cannot put it on
    // the free list twice.
    if (!session || !s_busy.next || !onList(&s_busy, session)) return;
    listUnlink(session);
    listAppend(&s_free, session);
}

// Leaves the list links alone, since ssl_adpt_bind calls it on a session already on the busy list.
// It must not run on a live context, whose memory would be lost; bind checks contextLive first and
// sets it afterwards.
void HI_SSL_SessionInit(SslSession* session)
{
    mbedtls_ssl_init(&session->ssl);
    session->fd = -1;
    session->u32Written = 0;
    session->pendingWrite = 0;
    session->contextLive = false;
    session->inPos = session->inEnd = 0;
    session->out.clear();
    session->gather = false;
}

int HI_SSL_SessionGetConnNum()
{
    std::lock_guard<std::mutex> lock(s_listMutex);
    return s_busy.next ? count(&s_busy) : 0;
}

int HI_SSL_SessionFreeNum()
{
    std::lock_guard<std::mutex> lock(s_listMutex);
    return s_free.next ? count(&s_free) : 0;
}

// Polls until the busy list is empty, taking the lock afresh for each count so that sessions can
// be closed in between. It does not return while a session stays busy.
void HI_SSL_SessionFreeCheck()
{
    while (HI_SSL_SessionGetConnNum() > 0) box_sleep_ms(10);
}

void HI_SSL_SessionAllDestroy() { HI_SSL_SessionFreeCheck(); }

SslSession* HI_SSL_SessionBusyHead()
{
    // Before init, makes the head an empty ring, so a caller can walk from `next` until it meets
    // the head again.
    if (!s_busy.next) listEmpty(&s_busy);
    return &s_busy;
}

SslSession* HI_SSL_SessionFreeHead()
{
    if (!s_free.next) listEmpty(&s_free);
    return &s_free;
}
