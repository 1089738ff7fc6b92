// The three tunnel client threads ("UartTcpClient", "IrTcpClient",
// "KvmTcpClient"): each follows its matrix ID, asks the encoder's address
// with "ip get", connects to its port and runs the tunnel loop, then starts
// over. The serial one also owns the local RS-232 reader ("UartLocal"), which
// hands typed bytes to the RS-232 handler while no peer or guest holds the
// port, and the port's restart after a parameter change.
#include "app/main_tunnel.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "app/main_stream.h"
#include "app/main_rs232.h"
#include "modules/kvm_server.h"
#include "platform/box_clock.h"
#include "platform/box_thread.h"
#include "protocol/Protocolclient_cancel.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

std::atomic<int> g_bLocalUart{0};
std::atomic<int> g_bGuestMode{0};

namespace {

constexpr int kGetipTimeoutMs = 3000;
constexpr uint32_t kRetryMs = 1000;
constexpr uint32_t kIdleMs = 100;
constexpr uint32_t kPassMs = 10;
constexpr int kStepMs = 10;

// One client thread: its context, its thread and its run flag.
struct TunnelThread {
    Soip2ClientCtx* pCtx;
    const char* pName;
    std::thread th;
    std::atomic<int> bRun{0};
};

TunnelThread s_astTunnel[3] = {
    {&g_stUartTcpClient, "UartTcpClient", {}, {}},
    {&g_stIrTcpClient, "IrTcpClient", {}, {}},
    {&g_stKvmTcpClient, "KvmTcpClient", {}, {}},
};

std::thread s_localThread;
// The local reader's own run flag: g_bLocalUart falls only once the reader
// has ended, so nobody else reads the port before then.
std::atomic<int> s_bLocalRun{0};

MainTunnelSeams& seams()
{
    static MainTunnelSeams s = MAIN_Tunnel_RealSeams();
    return s;
}

bool running(const Soip2ClientCtx* ctx) { return g_bRun && s_astTunnel[ctx->u32Type].bRun; }

// A guest has the port and the serial thread's local reader has yet to be
// stopped: whatever that thread waits for gives way.
bool guest_waits(const Soip2ClientCtx* ctx)
{
    return ctx->u32Type == SOIP2_TUNNEL_UART && g_bGuestMode != 0 && s_localThread.joinable();
}

// Sleeps `ms` in short steps, so that a stop or a guest is seen at once.
void wait_ms(const Soip2ClientCtx* ctx, uint32_t ms)
{
    for (uint32_t t = 0; t < ms && running(ctx) && !guest_waits(ctx); t += kStepMs) box_sleep_ms(kStepMs);
}

void local_reader_start(Soip2ClientCtx* ctx)
{
    if (s_localThread.joinable()) return;
    g_bLocalUart = 1;
    int s32Ret =
        box_thread_start_flagged(s_localThread, s_bLocalRun, "UartLocal", [ctx] { soip2_Uart_Local_Thread(ctx); });
    if (s32Ret != 0) {
        g_bLocalUart = 0;
        printf("pthread_create err! s32Ret=%#x\n", s32Ret);
    }
}

void local_reader_stop()
{
    box_thread_stop_flagged(s_localThread, s_bLocalRun);
    g_bLocalUart = 0;
}

// The context of this tunnel thread, for its look-up's cancel check.
thread_local const Soip2ClientCtx* t_pCtx = nullptr;

// A look-up gives way to a stop, a re-pointing, a guest taking the serial
// port and the stream thread's own request, which waits for the shared
// client.
bool lookup_cancel()
{
    return !running(t_pCtx) || t_pCtx->bValid == 0 || guest_waits(t_pCtx) || g_bStreamAsking != 0;
}

bool no_peer(const char* pId) { return strcmp(pId, "000000000000") == 0 || strcmp(pId, "0") == 0; }

// The tunnel's context as the table of the tunnels has it; the peer ID from
// the configuration.
void fill_ctx(Soip2ClientCtx& ctx, uint32_t u32Type, const std::atomic<int32_t>* ps32Fd, const char (&azId)[32],
              uint32_t u32Port)
{
    char azCopy[32];
    {
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        snprintf(azCopy, sizeof azCopy, "%.31s", azId);
    }
    std::lock_guard<std::mutex> lock(ctx.mutex);
    ctx.u32Type = u32Type;
    ctx.ps32LocalFd = ps32Fd;
    memset(ctx.azId, 0, sizeof ctx.azId);
    snprintf(ctx.azId, sizeof ctx.azId, "%s", azCopy);
    ctx.u32Port = u32Port;
    ctx.bValid = 0;
    ctx.bResetPending = 0;
    ctx.pfnOnReset = nullptr;
    ctx.unOnLocalData.pfnUart = nullptr;
    ctx.unOnNetData.pfnIr = nullptr;
}

int client_start(Soip2ClientCtx& ctx, const char* pStarter)
{
    printf("%s\n", pStarter);
    TunnelThread& t = s_astTunnel[ctx.u32Type];
    int s32Ret = box_thread_start_flagged(t.th, t.bRun, t.pName, [&ctx] { do_soip2_client(&ctx); });
    if (s32Ret != 0) printf("pthread_create err! s32Ret=%#x\n", s32Ret);
    return s32Ret;
}

void client_stop(uint32_t u32Type)
{
    TunnelThread& t = s_astTunnel[u32Type];
    if (!t.th.joinable()) return;
    t.bRun = 0;
    {
        // The loop of a connected tunnel ends on its valid flag, which the
        // thread sets only under this mutex while it runs.
        std::lock_guard<std::mutex> lock(t.pCtx->mutex);
        t.pCtx->bValid = 0;
    }
    box_thread_join(t.th);
    if (u32Type == SOIP2_TUNNEL_UART) local_reader_stop();
}

// Serial only, each pass: the guest's turn, the port's restart with the
// reader stopped, the reader. False while a guest holds the port.
bool serial_port_turn(Soip2ClientCtx* ctx)
{
    if (g_bGuestMode) {
        local_reader_stop();
        return false;
    }
    if (ctx->bResetPending.exchange(0) != 0 && ctx->pfnOnReset != nullptr) {
        local_reader_stop();
        ctx->pfnOnReset();
    }
    local_reader_start(ctx);
    return true;
}

}  // namespace

MainTunnelSeams MAIN_Tunnel_RealSeams()
{
    MainTunnelSeams s;
    s.getip = [](const char* pId, int s32TimeoutMs, char* pIp, size_t ipSize, int* ps32Id) {
        ProtocolServerConfig& c = g_stMainServerAttr.stNetServer.stProtocolClient;
        if (!c.bStarted || c.hHandle == nullptr) return -1;
        return Protocol_client_getip(static_cast<ProtocolClient*>(c.hHandle), pId, s32TimeoutMs, pIp, ipSize, ps32Id);
    };
    return s;
}

void MAIN_Tunnel_SetSeams(const MainTunnelSeams& stSeams) { seams() = stSeams; }

void soip2_Uart_Local_Thread(Soip2ClientCtx* ctx)
{
    while (s_bLocalRun && g_bRun) {
        // Without a port, with its far end hung up, or with a guest holding
        // it until the tunnel thread stops us, there is nothing to wait on:
        // wait as a read would, instead of spinning.
        pollfd p{ctx->ps32LocalFd != nullptr ? ctx->ps32LocalFd->load() : -1, POLLIN, 0};
        if (p.fd < 0 || g_bGuestMode != 0 ||
            (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)) {
            for (int t = 0; t < SOIP2_LOCAL_WAIT_MS && s_bLocalRun; t += kStepMs) box_sleep_ms(kStepMs);
            continue;
        }
        soip2_Uart_Local_Process(ctx);
    }
}

void do_soip2_client(Soip2ClientCtx* ctx)
{
    const uint32_t u32Type = ctx->u32Type;
    std::atomic<uint32_t>& bNetChange = g_stMainServerAttr.au32NetChange[u32Type];
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        printf("%s: type %u azId %s\n", __func__, u32Type, ctx->azId);
    }
    bNetChange = 0;
    t_pCtx = ctx;
    Protocol_client_set_cancel(lookup_cancel);
    while (running(ctx)) {
        if (bNetChange.exchange(0) != 0) printf("%s: net change,type %u\n", __func__, u32Type);
        if (!g_bEnIPLive[u32Type]) {
            wait_ms(ctx, kPassMs);
            continue;
        }
        if (u32Type == SOIP2_TUNNEL_UART && !serial_port_turn(ctx)) {
            wait_ms(ctx, kPassMs);
            continue;
        }
        char azId[32];
        {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            snprintf(azId, sizeof azId, "%.31s", ctx->azId);
            if (!no_peer(azId) && running(ctx)) ctx->bValid = 1;
        }
        if (no_peer(azId)) {
            wait_ms(ctx, kIdleMs);
            continue;
        }
        // A "failure" answer writes nothing: both outputs start empty.
        char azIp[32] = {0};
        int s32Id = 0;
        if (seams().getip(azId, kGetipTimeoutMs, azIp, sizeof azIp, &s32Id) != 0 || azIp[0] == '\0') {
            wait_ms(ctx, kRetryMs);
            continue;
        }
        if (strlen(azId) <= 3 && strcmp(azId, "All") != 0 && atoi(azId) != s32Id) {
            printf("%s: request id %s return %d\n", __func__, azId, s32Id);
            wait_ms(ctx, kPassMs);
            continue;
        }
        if (u32Type == SOIP2_TUNNEL_UART) local_reader_stop();
        const int s32Sock = connect_to_host(azIp, static_cast<int>(ctx->u32Port));
        printf("ret %d type %u\n", s32Sock, u32Type);
        if (s32Sock < 0) {
            wait_ms(ctx, kRetryMs);
            continue;
        }
        soip2_client_loop(ctx, s32Sock, &ctx->bValid, &bNetChange);
        printf("client exit type %u\n", u32Type);
        close(s32Sock);
    }
}

int MAIN_UartTcpClient_start(const std::atomic<int32_t>* ps32Fd)
{
    Soip2ClientCtx& c = g_stUartTcpClient;
    fill_ctx(c, SOIP2_TUNNEL_UART, ps32Fd, g_stConfigAttr.azSerialMatrixId, 7888);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.pfnOnReset = MAIN_Uart_Restart;
        c.unOnLocalData.pfnUart = MAIN_Uart_Cb;
    }
    Tcpclient_SetGuestMode(&g_bGuestMode, &MAIN_Uart_Mutex());
    return client_start(c, __func__);
}

int MAIN_IrTcpClient_start(const std::atomic<int32_t>* ps32Fd)
{
    Soip2ClientCtx& c = g_stIrTcpClient;
    fill_ctx(c, SOIP2_TUNNEL_IR, ps32Fd, g_stConfigAttr.azIrMatrixId, 7889);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.unOnLocalData.pfnIr = MAIN_Ir_ProcessData;
        c.unOnNetData.pfnIr = Main_IrSend_Func;
    }
    return client_start(c, __func__);
}

int MAIN_KvmTcpClient_start()
{
    Soip2ClientCtx& c = g_stKvmTcpClient;
    fill_ctx(c, SOIP2_TUNNEL_KVM, nullptr, g_stConfigAttr.azUsbMatrixId, 7890);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.unOnLocalData.pfnKvm = Kvm_Process_UsbData;
        c.unOnNetData.pfnKvm = Kvm_SetKeyBoard_Led;
    }
    return client_start(c, __func__);
}

void MAIN_UartTcpClient_stop() { client_stop(SOIP2_TUNNEL_UART); }
void MAIN_IrTcpClient_stop() { client_stop(SOIP2_TUNNEL_IR); }
void MAIN_KvmTcpClient_stop() { client_stop(SOIP2_TUNNEL_KVM); }
