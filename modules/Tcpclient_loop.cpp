// The tunnel byte pump: between a connected encoder socket and the local side
// (serial port, board link, or the USB input devices through their callback),
// one pass at a time until the tunnel is invalidated, the box stops, the
// network changes or a read or write fails. Runs on the core's tunnel
// threads, one loop per tunnel; g_usb_dev belongs to the USB tunnel's. The
// serial port is read only while no guest holds it (Tcpclient_SetGuestMode).
#include "modules/Tcpclient.h"

#include "app/app_up.h"
#include "modules/kvm_server.h"
#include "modules/tcp_socket.h"
#include "platform/box_clock.h"
#include "platform/box_dev.h"
#include "platform/box_path.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::atomic<const std::atomic<int>*> g_pbGuestMode{nullptr};
std::atomic<std::mutex*> g_pPortMutex{nullptr};

constexpr uint32_t kIoSize = 2048;
constexpr uint64_t kStatMs = 2000;
constexpr uint32_t kReadFailSleepMs = 100;
constexpr uint32_t kGuestSleepMs = 10;
constexpr const char* kLoop = "soip2_client_loop";

// Transfers and bytes of one direction, printed once 2 s have passed.
struct Soip2Stat {
    int s32Times;
    int s32Sum;
    uint64_t u64Since;
};

template <typename... A>
void stat_count(Soip2Stat& s, int s32Bytes, const char* pFmt, A... args)
{
    s.s32Times++;
    s.s32Sum += s32Bytes;
    const uint64_t u64Now = box_now_ms();
    if (u64Now - s.u64Since < kStatMs) return;
    printf(pFmt, kLoop, static_cast<int>(kStatMs / 1000), s.s32Times, s.s32Sum, args...);
    s = Soip2Stat{0, 0, u64Now};
}

enum Soip2StatId { STAT_LOCAL_READ, STAT_NET_READ, STAT_NET_TO_LOCAL, STAT_LOCAL_TO_NET, STAT_COUNT };

// The network-read line per tunnel type.
const char* const kNetReadLine[] = {
    "[%s] %dsec %dtimes,sum %d:read tcp(uart) sc %d\n",
    "[%s] %dsec %dtimes,sum %d:read tcp(ir) sc %d\n",
    "[%s] %dsec %dtimes,sum %d:read tcp(kvm usb) sc %d\n",
};

struct Soip2Loop {
    Soip2ClientCtx* ctx;
    int s32Sock;
    std::atomic<uint32_t>* pbValid;
    std::atomic<uint32_t>* pbNetChange;
    int s32WaitMs;
    uint8_t au8Local[kIoSize];
    uint8_t au8Net[kIoSize];
    uint8_t au8Usb[kIoSize];  // one device's output
    Soip2Stat astStat[STAT_COUNT];
};

enum Soip2Pass { SOIP2_GO_ON, SOIP2_EXIT };

bool guest_holds_port(const Soip2ClientCtx* ctx)
{
    const std::atomic<int>* p = g_pbGuestMode.load();
    return ctx->u32Type == SOIP2_TUNNEL_UART && p != nullptr && p->load() != 0;
}

bool ready(const pollfd& p) { return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

// One read of the local port, whose descriptor was `s32Fd` when the wait
// began. A serial read happens under the port's mutex and only while the
// port is still the tunnel's: a guest that took it, or a restart that
// replaced the descriptor meanwhile, gives EAGAIN (nothing read).
ssize_t local_read(const Soip2ClientCtx* ctx, int s32Fd, uint8_t* pBuf, size_t size)
{
    std::mutex* pMutex = ctx->u32Type == SOIP2_TUNNEL_UART ? g_pPortMutex.load() : nullptr;
    std::unique_lock<std::mutex> lock;
    if (pMutex != nullptr) lock = std::unique_lock<std::mutex>(*pMutex);
    if (guest_holds_port(ctx) || ctx->ps32LocalFd->load() != s32Fd) {
        errno = EAGAIN;
        return -1;
    }
    return read(s32Fd, pBuf, size);
}

void usb_close(int s32Index)
{
    KvmUsbDev& d = g_usb_dev[s32Index];
    box_dev_close(d.s32Fd);
    d.s32Fd = -1;
    memset(d.au8Report, 0, sizeof d.au8Report);
    d.u8Kind = 0;
    d.u8Seq = 0;
}

// Opens the input devices whose node has appeared, and appends every open one
// to the poll list (its slot index beside it).
void usb_poll_set(pollfd* pFds, int* pIndex, int* pCount)
{
    for (int i = 0; i < KVM_USB_DEV_COUNT; ++i) {
        KvmUsbDev& d = g_usb_dev[i];
        char azPath[32];
        snprintf(azPath, sizeof azPath, "/dev/input/event%d", i);
        if (d.s32Fd < 0 && access(box_path(azPath).c_str(), F_OK) == 0) {
            printf("open %s\n", azPath);
            d.s32Fd = box_dev_open(azPath, O_RDWR | O_NONBLOCK);
            if (d.s32Fd < 0) printf("open fail name=%s\n", azPath);
            else d.s32Event = i;
        }
        if (d.s32Fd < 0) continue;
        pFds[*pCount] = pollfd{d.s32Fd, POLLIN, 0};
        pIndex[*pCount] = i;
        ++*pCount;
    }
}

// One event from each ready device, in index order; each device's record goes
// out at once, so a key release is never lost behind another device's record.
Soip2Pass usb_local(Soip2Loop& L, const pollfd* pFds, const int* pIndex, int s32Count)
{
    for (int k = 0; k < s32Count; ++k) {
        if (!ready(pFds[k])) continue;
        const int i = pIndex[k];
        uint8_t au8Event[KVM_EVENT_SIZE];
        ssize_t n = read(g_usb_dev[i].s32Fd, au8Event, sizeof au8Event);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n != static_cast<ssize_t>(sizeof au8Event)) {
            // A short read leaves the stream of records out of step.
            printf("rc = %d, (%s)\n", static_cast<int>(n), n < 0 ? strerror(errno) : "short event");
            usb_close(i);
            box_sleep_ms(kReadFailSleepMs);
            continue;
        }
        stat_count(L.astStat[STAT_LOCAL_READ], static_cast<int>(n), "[%s] %dsec %dtimes,sum %d:read kvm usb uc %d\n",
                   static_cast<int>(n));
        if (L.ctx->unOnLocalData.pfnKvm == nullptr) continue;
        memset(L.au8Usb, 0, sizeof L.au8Usb);
        uint32_t u32Len = KVM_EVENT_SIZE;
        L.ctx->unOnLocalData.pfnKvm(i, au8Event, L.au8Usb, &u32Len);
        if (u32Len == 0) continue;
        if (u32Len > sizeof L.au8Usb) u32Len = sizeof L.au8Usb;
        int s32Ret = safe_write(L.s32Sock, L.au8Usb, static_cast<int>(u32Len));
        if (s32Ret < 0) {
            printf("[%s]kvm usb send tcp fail!%d\n", kLoop, s32Ret);
            return SOIP2_EXIT;
        }
        stat_count(L.astStat[STAT_LOCAL_TO_NET], s32Ret, "[%s] %dsec %dtimes,sum %d:kvm usb send tcp uc %d\n",
                   s32Ret);
    }
    return SOIP2_GO_ON;
}

// Bytes from the serial port or the board link (descriptor `fd` when the
// wait began): how many, or -1 to end.
int port_read(Soip2Loop& L, int fd)
{
    ssize_t n = local_read(L.ctx, fd, L.au8Local, sizeof L.au8Local);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n <= 0) {
        // A ready port that gives nothing has hung up.
        const char* pWhy = n < 0 ? strerror(errno) : "end of file";
        printf("uart fd %d read failed! (%s)\n", fd, pWhy);
        TCP_ERR(kLoop, "uart read failed! (%s)\n", pWhy);
        return -1;
    }
    if (L.ctx->u32Type == SOIP2_TUNNEL_UART)
        stat_count(L.astStat[STAT_LOCAL_READ], static_cast<int>(n), "[%s] %dsec %dtimes,sum %d:read uart fd %d uc %d\n",
                   fd, static_cast<int>(n));
    else
        stat_count(L.astStat[STAT_LOCAL_READ], static_cast<int>(n), "[%s] %dsec %dtimes,sum %d:read ir uc %d\n",
                   static_cast<int>(n));
    return static_cast<int>(n);
}

// What the encoder sent, to the local side as it is.
Soip2Pass net_side(Soip2Loop& L)
{
    Soip2ClientCtx* ctx = L.ctx;
    ssize_t n = recv(L.s32Sock, L.au8Net, sizeof L.au8Net, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return SOIP2_GO_ON;
    if (n <= 0) {
        printf("socketfd type %u read sc %d\n", ctx->u32Type, static_cast<int>(n));
        TCP_ERR(kLoop, "socket read failed! (%s)\n", n < 0 ? strerror(errno) : "end of stream");
        return SOIP2_EXIT;
    }
    const int s32N = static_cast<int>(n);
    stat_count(L.astStat[STAT_NET_READ], s32N, kNetReadLine[ctx->u32Type], s32N);
    switch (ctx->u32Type) {
    case SOIP2_TUNNEL_IR:
        if (ctx->unOnNetData.pfnIr) ctx->unOnNetData.pfnIr(L.au8Net, static_cast<uint32_t>(n));
        break;
    case SOIP2_TUNNEL_KVM:
        if (ctx->unOnNetData.pfnKvm) ctx->unOnNetData.pfnKvm(L.au8Net[0]);
        printf("[%s]tcp write kvm usb\n", kLoop);
        break;
    default: {
        const int fd = ctx->ps32LocalFd->load();
        int s32Ret = safe_write(fd, L.au8Net, s32N);
        if (s32Ret < 0) {
            printf("[%s]tcp write uart fd %d fail!%d\n", kLoop, fd, s32Ret);
            return SOIP2_EXIT;
        }
        stat_count(L.astStat[STAT_NET_TO_LOCAL], s32Ret, "[%s] %dsec %dtimes,sum %d:tcp write uart fd %d sc %d\n",
                   fd, s32Ret);
        break;
    }
    }
    return SOIP2_GO_ON;
}

// Serial or board-link bytes of this pass towards the encoder.
Soip2Pass local_out(Soip2Loop& L, int s32Count)
{
    Soip2ClientCtx* ctx = L.ctx;
    if (ctx->u32Type == SOIP2_TUNNEL_IR) {
        // The IR callback frames the bytes and sends them itself.
        if (ctx->unOnLocalData.pfnIr) ctx->unOnLocalData.pfnIr(L.s32Sock, L.au8Local, static_cast<uint32_t>(s32Count));
        return SOIP2_GO_ON;
    }
    if (ctx->unOnLocalData.pfnUart == nullptr) return SOIP2_GO_ON;
    ctx->unOnLocalData.pfnUart(L.au8Local, static_cast<uint32_t>(s32Count), ctx->ps32LocalFd);
    int s32Ret = safe_write(L.s32Sock, L.au8Local, s32Count);
    if (s32Ret < 0) {
        printf("[%s]uart send  tcp fail!%d\n", kLoop, s32Ret);
        return SOIP2_EXIT;
    }
    stat_count(L.astStat[STAT_LOCAL_TO_NET], s32Ret, "[%s] %dsec %dtimes,sum %d:uart send tcp uc %d\n", s32Ret);
    return SOIP2_GO_ON;
}

Soip2Pass soip2_client_pass(Soip2Loop& L)
{
    Soip2ClientCtx* ctx = L.ctx;
    if (L.pbValid->load() == 0 || g_bRun == 0) {
        printf("*pbValid %u\n", L.pbValid->load());
        return SOIP2_EXIT;
    }
    if (L.pbNetChange->load() != 0) {
        printf("%s: net change,type %u\n", kLoop, ctx->u32Type);
        L.pbNetChange->store(0);
        return SOIP2_EXIT;
    }
    if (guest_holds_port(ctx)) {
        box_sleep_ms(kGuestSleepMs);
        return SOIP2_GO_ON;
    }
    if (ctx->bResetPending.exchange(0) != 0 && ctx->pfnOnReset != nullptr) ctx->pfnOnReset();

    pollfd fds[1 + KVM_USB_DEV_COUNT];
    int aIndex[1 + KVM_USB_DEV_COUNT];
    int s32Count = 0;
    fds[s32Count++] = pollfd{L.s32Sock, POLLIN, 0};
    const bool bUsb = ctx->u32Type == SOIP2_TUNNEL_KVM;
    if (bUsb) {
        usb_poll_set(fds, aIndex, &s32Count);
    } else if (ctx->ps32LocalFd != nullptr) {
        const int fd = ctx->ps32LocalFd->load();
        if (fd >= 0) fds[s32Count++] = pollfd{fd, POLLIN, 0};
    }
    int s32Ret = poll(fds, static_cast<nfds_t>(s32Count), L.s32WaitMs);
    if (s32Ret < 0 && errno != EINTR) {
        printf("*pbValid %u\n", L.pbValid->load());
        return SOIP2_EXIT;
    }
    if (s32Ret <= 0) return SOIP2_GO_ON;

    int s32Local = 0;
    if (bUsb) {
        if (usb_local(L, fds + 1, aIndex + 1, s32Count - 1) == SOIP2_EXIT) return SOIP2_EXIT;
    } else if (s32Count > 1 && ready(fds[1])) {
        s32Local = port_read(L, fds[1].fd);
        if (s32Local < 0) return SOIP2_EXIT;
    }
    if (ready(fds[0]) && net_side(L) == SOIP2_EXIT) return SOIP2_EXIT;
    if (s32Local > 0 && local_out(L, s32Local) == SOIP2_EXIT) return SOIP2_EXIT;
    return SOIP2_GO_ON;
}

}  // namespace

void Tcpclient_SetGuestMode(const std::atomic<int>* pbGuestMode, std::mutex* pPortMutex)
{
    g_pbGuestMode = pbGuestMode;
    g_pPortMutex = pPortMutex;
}

int soip2_client_loop(Soip2ClientCtx* ctx, int s32Sock, std::atomic<uint32_t>* pbValid,
                      std::atomic<uint32_t>* pbNetChange, int s32WaitMs)
{
    if (ctx == nullptr || pbValid == nullptr || pbNetChange == nullptr || ctx->u32Type > SOIP2_TUNNEL_KVM) return -1;
    if (ctx->u32Type != SOIP2_TUNNEL_KVM && ctx->ps32LocalFd == nullptr) return -1;
    auto L = std::make_unique<Soip2Loop>();
    L->ctx = ctx;
    L->s32Sock = s32Sock;
    L->pbValid = pbValid;
    L->pbNetChange = pbNetChange;
    L->s32WaitMs = s32WaitMs;
    const uint64_t u64Now = box_now_ms();
    for (Soip2Stat& s : L->astStat) s = Soip2Stat{0, 0, u64Now};
    while (soip2_client_pass(*L) == SOIP2_GO_ON) {
    }
    return 0;
}

int soip2_Uart_Local_Process(Soip2ClientCtx* ctx, int s32WaitMs)
{
    if (ctx == nullptr || ctx->ps32LocalFd == nullptr) return 0;
    const int fd = ctx->ps32LocalFd->load();
    if (fd < 0) return 0;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, s32WaitMs) <= 0) return 0;
    uint8_t au8Buf[kIoSize];
    ssize_t n = local_read(ctx, fd, au8Buf, sizeof au8Buf);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        const int s32Err = errno;
        TCP_ERR("soip2_Uart_Local_Process", "uart read failed! (%s)\n", strerror(s32Err));
        return s32Err;
    }
    if (n <= 0) {
        printf("[%s]uart read uc %d\n", "soip2_Uart_Local_Process", static_cast<int>(n));
        return 0;
    }
    // A full read has no terminator: print by length.
    printf("[%s]uart read uc %d ub %.*s\n", "soip2_Uart_Local_Process", static_cast<int>(n), static_cast<int>(n),
           reinterpret_cast<const char*>(au8Buf));
    if (ctx->unOnLocalData.pfnUart == nullptr) return 0;
    return ctx->unOnLocalData.pfnUart(au8Buf, static_cast<uint32_t>(n), ctx->ps32LocalFd);
}
