// The DHCP link to the service daemon. The thread "DhcpThread" (one per
// context) owns the answer pipe and the state machine; the core's threads
// switch the context, record applied addresses and send stop requests under
// the context mutex. Every wait is at most 1 s long and looks at `running`,
// so Stop returns promptly whatever the daemon does.
#include "Dhcpclient.h"

#include "Net.h"
#include "app/app_up.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

std::atomic<int> g_net_connect{0};

namespace {

constexpr const char* kRequestFifo = "/mnt/mtd/fifodeamon";
constexpr const char* kAnswerFifo = "/mnt/mtd/fifodeamonwr";
constexpr const char* kLeaseFile = "/etc/network.conf";
constexpr const char* kStop = "ss udhcpc stop!";
constexpr const char* kReturn = "ss udhcpc return";
constexpr size_t kAnswerMax = 2047;
constexpr size_t kLeaseMax = 512;
constexpr int kAnswerSlices = 30;  // of 1 s: how long a start request may wait
constexpr int kSliceMs = 1000;
constexpr int kPauseStepMs = 10;

bool in_state(const DhcpClientCtx* c) { return c != nullptr && c->state >= 1 && c->state <= 4; }

bool keep_running(const DhcpClientCtx* c) { return c->running && g_bRun; }

// Real time, whatever clock the core's threads run on: the thread waits on
// the daemon, which lives in real time. In short steps, so that the thread's
// end cuts a pause short at once.
void pause_ms(const DhcpClientCtx* c, int ms)
{
    for (int t = 0; t < ms && keep_running(c); t += kPauseStepMs) poll(nullptr, 0, std::min(kPauseStepMs, ms - t));
}

// Opens a pipe of the daemon without waiting on it; retries until it opens
// or the thread is to end. A missing pipe is tried every second, one whose
// reader is missing every 100 ms; each new reason is printed once.
int open_fifo(DhcpClientCtx* c, const char* pPath, int s32Flags, const char* pWhat)
{
    std::string path = box_path(pPath);
    while (keep_running(c)) {
        int fd = open(path.c_str(), s32Flags | O_NONBLOCK | O_CLOEXEC);
        int err = errno;
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
            close(fd);
            fd = -1;
            err = ENOTSUP;
        }
        if (fd >= 0) {
            c->s32LinkErr = 0;
            return fd;
        }
        if (err != c->s32LinkErr) printf("%s: %s\n", pWhat, err == ENOTSUP ? "not a pipe" : strerror(err));
        c->s32LinkErr = err;
        pause_ms(c, err == ENXIO ? 100 : kSliceMs);
    }
    return -1;
}

// Both pipes, as at start: the answer pipe, then the request pipe.
bool link_open(DhcpClientCtx* c)
{
    static const char* const kName = "DhcpThreadProc";
    printf("%s: 2\n", kName);
    int ans = open_fifo(c, kAnswerFifo, O_RDONLY, "open fifodeamonwr");
    if (ans < 0) return false;
    c->s32AnsFd = ans;
    int req = open_fifo(c, kRequestFifo, O_WRONLY, "open fifodeamon");
    if (req < 0) return false;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->s32ReqFd = req;
    printf("%s: 3\n", kName);
    return true;
}

void link_close(DhcpClientCtx* c)
{
    if (c->s32AnsFd >= 0) close(c->s32AnsFd);
    c->s32AnsFd = -1;
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->s32ReqFd >= 0) close(c->s32ReqFd);
    c->s32ReqFd = -1;
}

// One message to the daemon. A daemon that closed its end gives EPIPE at
// once: the thread then opens both pipes again. `bWhileOn`: only while DHCP
// is on, checked under the lock the switch takes, so that no start request
// follows the stop the core sends after switching off.
int send_request(DhcpClientCtx* c, const char* pText, bool bWhileOn = false)
{
    std::lock_guard<std::mutex> lock(c->mutex);
    if (bWhileOn && !c->enabled) {
        printf("DHCP is off: \"%s\" not sent\n", pText);
        return -1;
    }
    if (c->s32ReqFd < 0) {
        printf("fifodeamon is not open: \"%s\" not sent\n", pText);
        return -1;
    }
    size_t len = strlen(pText);
    ssize_t n = write(c->s32ReqFd, pText, len);
    if (n == static_cast<ssize_t>(len)) return 0;
    printf("write fifodeamon: %s\n", n < 0 ? strerror(errno) : "cut");
    if (n < 0 && errno == EPIPE) c->bRelink = 1;
    return -1;
}

// Answers nobody waits for any more (to a request that gave up waiting):
// gone before the next request, so that they are never taken for its answer.
void drain_answers(DhcpClientCtx* c)
{
    if (c->s32AnsFd < 0) return;
    char azBuf[256];
    size_t u32Dropped = 0;
    for (ssize_t n; (n = read(c->s32AnsFd, azBuf, sizeof azBuf)) > 0;) u32Dropped += static_cast<size_t>(n);
    if (u32Dropped > 0) printf("fifodeamonwr: %zu bytes of a late answer dropped\n", u32Dropped);
}

// The daemon's answer, terminated; its length, or -1 on silence, end of file
// (the daemon went away) or the end of the thread.
ssize_t read_answer(DhcpClientCtx* c, char* pBuf, size_t size)
{
    for (int i = 0; i < kAnswerSlices && keep_running(c); ++i) {
        pollfd p{c->s32AnsFd, POLLIN, 0};
        int r = poll(&p, 1, kSliceMs);
        if (r <= 0) continue;
        ssize_t n = read(c->s32AnsFd, pBuf, size - 1);
        if (n > 0) {
            pBuf[n] = '\0';
            return n;
        }
        if (n == 0) {
            printf("fifodeamonwr: the daemon closed it\n");
            c->bRelink = 1;
            return -1;
        }
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
    return -1;
}

// "NAME:a.b.c.d" somewhere in the text: 1 with the address, 0 absent, -1
// not four numbers of 0..255.
int lease_field(const char* pText, const char* pName, uint32_t* pu32Addr)
{
    const char* p = strstr(pText, pName);
    if (p == nullptr) return 0;
    p += strlen(pName);
    p += strspn(p, " \t");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return -1;
        if (!isdigit(static_cast<unsigned char>(*p))) return -1;
        unsigned n = 0;
        for (int digits = 0; isdigit(static_cast<unsigned char>(*p)); ++p) {
            if (++digits > 3) return -1;
            n = n * 10 + static_cast<unsigned>(*p - '0');
        }
        if (n > 255) return -1;
        v |= n << (8 * i);
    }
    *pu32Addr = v;
    return 1;
}

// State 3: stop, start, read the lease; report it when it is new.
void lease_pass(DhcpClientCtx* c)
{
    Dhcpclient_Exit(c);
    pause_ms(c, 10);
    DhcpLease l{};
    if (Dhcpclient_Run(c) != 0 || Dhcpclient_GetDhcpIp(&l) != 0) {
        pause_ms(c, 100);
        return;
    }
    bool bNew = false;
    DhcpLease stReport{};
    DhcpCallback pfn = nullptr;
    void* pUser = nullptr;
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        // Switched off or over while the daemon worked: the lease is not wanted.
        if (!c->enabled || c->state != 3) return;
        bNew = l.ip != c->stLease.ip || l.mask != c->stLease.mask || l.gw != c->stLease.gw;
        if (bNew) c->stLease = l;
        stReport = c->stLease;
        pfn = c->pfnCallback;
        pUser = c->pUser;
    }
    // The core takes its own lock in the callback; no context lock is held.
    if (bNew && pfn != nullptr) pfn(1, &stReport, pUser);
    int s32Three = 3;
    c->state.compare_exchange_strong(s32Three, 4);
    pause_ms(c, 50);
}

void thread_pass(DhcpClientCtx* c)
{
    int up = 0;
    if (!c->enabled) {
        if (NetDevCarrier(c->azIfName, &up) != 0) {
            pause_ms(c, 100);
            return;
        }
        g_net_connect = up;
        c->state = 2;
        pause_ms(c, 200);
        return;
    }
    int s32State = c->state;
    if (s32State == 3) {
        lease_pass(c);
        return;
    }
    if (s32State != 2 && s32State != 4) {
        pause_ms(c, 100);
        return;
    }
    if (NetDevCarrier(c->azIfName, &up) != 0) {
        pause_ms(c, 100);
        return;
    }
    g_net_connect = up;
    if (s32State == 2) {
        if (up) c->state.compare_exchange_strong(s32State, 3);
        pause_ms(c, up ? 50 : 100);
    } else if (up) {
        pause_ms(c, 250);
    } else {
        // Every link loss asks for a new lease when the link returns.
        c->state.compare_exchange_strong(s32State, 2);
    }
}

int set_lease_word(DhcpClientCtx* c, uint32_t DhcpLease::*pField, uint32_t u32Addr)
{
    if (c == nullptr) return -1;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->stLease.*pField = u32Addr;
    return 0;
}

}  // namespace

DhcpClientCtx* Dhcpclient_Init(const char* pIfName)
{
    DhcpClientCtx* c = new (std::nothrow) DhcpClientCtx;
    if (c == nullptr) return nullptr;
    snprintf(c->azIfName, sizeof c->azIfName, "%.31s", pIfName ? pIfName : "");
    return c;
}

int Dhcpclient_Deinit(DhcpClientCtx* c)
{
    if (!in_state(c)) return -1;
    // Never free a context under its running thread.
    Dhcpclient_Stop(c);
    link_close(c);
    delete c;
    return 0;
}

int Dhcpclient_Attach(DhcpClientCtx* c, DhcpCallback pfnCallback, void* pUser)
{
    if (!in_state(c)) return -1;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->pfnCallback = pfnCallback;
    c->pUser = pUser;
    return 0;
}

int Dhcpclient_Switch(DhcpClientCtx* c, int s32Enable)
{
    if (!in_state(c)) return -1;
    int s32On = s32Enable ? 1 : 0;
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->enabled == s32On) return 0;
    c->state = s32On ? 2 : 1;
    c->enabled = s32On;
    c->stLease = DhcpLease{};
    return 0;
}

int Dhcpclient_Start(DhcpClientCtx* c)
{
    if (c == nullptr) return -1;
    if (c->running) return 0;
    box_thread_join(c->thread);  // a thread that ended with g_bRun
    c->running = 1;
    int s32Ret = box_thread_start(c->thread, "DhcpThread", [c]() { DhcpThreadProc(c); });
    if (s32Ret != 0) {
        printf("pthread_create err! s32Ret=%#x\n", s32Ret);
        c->running = 0;
    }
    return s32Ret;
}

int Dhcpclient_Stop(DhcpClientCtx* c)
{
    if (c == nullptr) return -1;
    c->running = 0;
    box_thread_join(c->thread);
    return 0;
}

int Dhcpclient_setip(DhcpClientCtx* c, uint32_t u32Addr) { return set_lease_word(c, &DhcpLease::ip, u32Addr); }

int Dhcpclient_setmask(DhcpClientCtx* c, uint32_t u32Addr) { return set_lease_word(c, &DhcpLease::mask, u32Addr); }

int Dhcpclient_setgw(DhcpClientCtx* c, uint32_t u32Addr) { return set_lease_word(c, &DhcpLease::gw, u32Addr); }

int Dhcpclient_Exit(DhcpClientCtx* c)
{
    if (c == nullptr) {
        printf("Dhcpclient_Exit: no DHCP client\n");
        return 0;
    }
    send_request(c, kStop);
    return 0;
}

int Dhcpclient_Run(DhcpClientCtx* c)
{
    static const char* const kName = "Dhcpclient_Run";
    if (c == nullptr) return -1;
    printf("%s: 1\n", kName);
    int s32Ret = -1;
    char azId[16], azReq[48];
    if (GetHostID(c->azIfName, azId, sizeof azId) == 0) {
        snprintf(azReq, sizeof azReq, "ss udhcpc start %s!", azId);
        drain_answers(c);
        if (send_request(c, azReq, true) == 0) {
            printf("%s: 2\n", kName);
            char azAns[kAnswerMax + 1];
            ssize_t n = read_answer(c, azAns, sizeof azAns);
            printf("%s: 3,%s\n", kName, n > 0 ? azAns : "");
            const char* p = n > 0 ? strstr(azAns, kReturn) : nullptr;
            if (p != nullptr) {
                // The fourth word of "ss udhcpc return N".
                c->s32LastResult = atoi(p + strlen(kReturn));
                c->tLeaseTime = time(nullptr);
                s32Ret = 0;
            }
        }
    }
    if (s32Ret != 0) c->s32LastResult = 0;
    printf("%s: r %d\n", kName, s32Ret);
    return s32Ret;
}

int Dhcpclient_GetDhcpIp(DhcpLease* pstLease)
{
    if (pstLease == nullptr) return -1;
    FILE* fp = fopen(box_path(kLeaseFile).c_str(), "r");
    if (fp == nullptr) return -1;
    char azText[kLeaseMax + 2];
    size_t n = fread(azText, 1, kLeaseMax + 1, fp);
    fclose(fp);
    azText[n] = '\0';
    if (n > kLeaseMax) {
        // Cut, a field could read as another address.
        printf("DHCPD: %s is over %zu bytes\n", kLeaseFile, kLeaseMax);
        return -1;
    }
    if (strstr(azText, "true") == nullptr) return -1;
    DhcpLease l{};
    struct {
        const char* pName;
        uint32_t* pu32;
        bool bNeeded;
    } const kFields[] = {{"IP:", &l.ip, true},
                         {"NETMASK:", &l.mask, true},
                         {"GATEWAY:", &l.gw, false},
                         {"DNS0:", &l.dns0, false},
                         {"DNS1:", &l.dns1, false}};
    for (const auto& f : kFields) {
        int s32Found = lease_field(azText, f.pName, f.pu32);
        if (s32Found < 0) {
            printf("DHCPD: bad %s field\n", f.pName);
            return -1;
        }
        if (s32Found == 0 && f.bNeeded) return -1;
    }
    if (((l.gw ^ l.ip) & l.mask) != 0 || l.gw == 0 || l.gw == 0xFFFFFFFFu) {
        printf("DHCPD: Get IP NetMask GateWay Error!\n");
        return -1;
    }
    *pstLease = l;
    return 0;
}

void DhcpThreadProc(DhcpClientCtx* c)
{
    printf("%s: 1\n", "DhcpThreadProc");
    bool bLinked = link_open(c);
    while (keep_running(c)) {
        if (!bLinked || c->bRelink) {
            link_close(c);
            c->bRelink = 0;
            bLinked = link_open(c);
            continue;
        }
        thread_pass(c);
    }
    link_close(c);
}
