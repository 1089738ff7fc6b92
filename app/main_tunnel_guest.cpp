// The serial guest server ("UartGuestSrv"): a TCP guest on port 6752 takes
// over the user RS-232 port (one guest per address, the newest wins); its
// bytes go to the port, the port's bytes go to it and to the RS-232 handler.
// While it holds the port the serial tunnel and the local reader stand
// aside (g_bGuestMode, raised under the port's mutex before the guest's
// first read, so no tunnel read is under way by then). The port's
// descriptor is read on every pass, since the serial tunnel's thread may
// have reopened the port in between.
#include "app/main_tunnel.h"

#include "app/app_up.h"
#include "app/main_server.h"
#include "app/main_rs232.h"
#include "modules/Tcpserver.h"
#include "modules/tcp_socket.h"
#include "platform/box_thread.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

MainUartServer stUartServer;

namespace {

constexpr const char* kName = "do_soip2_guest_host";
constexpr int kSockReadSize = 4096;

std::thread s_thread;
std::atomic<int> s_bRun{0};
// Wakes the server's wait when it must stop.
int s_as32Wake[2] = {-1, -1};

struct GuestHost {
    MainUartServer* pstServer;
    int s32Listener = -1;
    fd_set stClients;  // the guests
    int s32FdMax = -1;
    int s32Last = -1;  // the most recently accepted guest, who gets the port's bytes
    uint32_t au32Addr[TCP_MAX_CLIENTS] = {};
    bool bPortIn = false;  // the port is in the set (guest mode)
};

int port_fd(const GuestHost& g) { return g.pstServer->ps32Fd != nullptr ? g.pstServer->ps32Fd->load() : -1; }

bool any_guest(const GuestHost& g)
{
    for (int fd = 0; fd <= g.s32FdMax; ++fd)
        if (FD_ISSET(fd, &g.stClients)) return true;
    return false;
}

// After a guest went: the port stays handed over while another guest holds it.
void guest_gone(GuestHost& g, int s32Fd)
{
    if (s32Fd == g.s32Last) {
        g.s32Last = -1;
        for (int fd = 0; fd <= g.s32FdMax; ++fd)
            if (FD_ISSET(fd, &g.stClients)) g.s32Last = fd;
    }
    if (any_guest(g)) return;
    g_bGuestMode = 0;
    if (g.bPortIn) printf("[%s]soip2 uartfd %d removed..\n", kName, port_fd(g));
    g.bPortIn = false;
}

void accept_guest(GuestHost& g)
{
    const int fd = new_connection_2(g.s32Listener, g.s32FdMax, &g.stClients, g.au32Addr);
    if (fd < 0) return;
    {
        // Under the mutex the tunnel reads under: once it is set, none is
        // under way and none starts, so the port is the guest's alone.
        std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
        g_bGuestMode = 1;
    }
    if (!g.bPortIn) printf("[%s]soip2 uartfd %d add..\n", kName, port_fd(g));
    g.bPortIn = true;
    FD_SET(fd, &g.stClients);
    if (fd > g.s32FdMax) g.s32FdMax = fd;
    g.s32Last = fd;
    printf("[%s]soip2 new client connection on socket %d! (%s)\n", kName, fd, strerror(errno));
}

// The port's bytes: to the RS-232 handler and to the newest guest. False
// when the port failed (the server ends).
bool port_ready(GuestHost& g, int s32Port)
{
    // At most what the RS-232 handler takes in one delivery.
    uint8_t au8Buf[MAIN_UART_BUF_SIZE];
    ssize_t n;
    {
        std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
        // A restart since the wait began: the old descriptor is gone.
        if (port_fd(g) != s32Port) return true;
        n = read(s32Port, au8Buf, sizeof au8Buf);
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        TCP_ERR(kName, "host uart read failed! (%s)", strerror(errno));
        return false;
    }
    if (n <= 0) return true;
    printf("[%s]uart fd %d, uc %d ub %.*s\n", kName, s32Port, static_cast<int>(n), static_cast<int>(n),
           reinterpret_cast<const char*>(au8Buf));
    if (g.pstServer->pfnData != nullptr) g.pstServer->pfnData(au8Buf, static_cast<uint32_t>(n), g.pstServer->ps32Fd);
    if (g.s32Last >= 0) {
        const int fd = g.s32Last;
        if (!do_send_out_2(static_cast<int>(n), au8Buf, fd, g.s32FdMax, &g.stClients, g.au32Addr)) guest_gone(g, fd);
    }
    return true;
}

void guest_ready(GuestHost& g, int s32Fd)
{
    std::vector<uint8_t> buf(kSockReadSize);
    ssize_t n = read(s32Fd, buf.data(), buf.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // End of stream or a failed socket: the guest has gone.
        TCP_ERR(kName, "socket read failed! (%d)(%s)", n < 0 ? errno : 0, n < 0 ? strerror(errno) : "closed");
        remove_connection_2(s32Fd, g.s32FdMax, &g.stClients, g.au32Addr);
        guest_gone(g, s32Fd);
        return;
    }
    printf("[%s]tcp(uart) read %d %.*s\n", kName, static_cast<int>(n), static_cast<int>(n),
           reinterpret_cast<const char*>(buf.data()));
    std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
    const int s32Port = port_fd(g);
    if (s32Port < 0 || block_write(s32Port, buf.data(), static_cast<int>(n)) < 0)
        TCP_ERR(kName, "host UART write failed! (%s)", strerror(errno));
}

}  // namespace

void do_soip2_guest_host(MainUartServer* pstServer)
{
    auto g = std::make_unique<GuestHost>();
    g->pstServer = pstServer;
    FD_ZERO(&g->stClients);
    printf("%s: type %d port %u\n", kName, 0, pstServer->u32Port);
    g->s32Listener = host_start_listen(static_cast<int>(pstServer->u32Port));
    if (g->s32Listener < 0 || g->s32Listener >= TCP_MAX_CLIENTS) {
        printf("start listen fail\n");
        if (g->s32Listener >= 0) close(g->s32Listener);
        return;
    }
    printf("[%s]uart fd %d listener_fd %d\n", kName, port_fd(*g), g->s32Listener);
    while (g_bRun && s_bRun) {
        fd_set rd = g->stClients;
        FD_SET(g->s32Listener, &rd);
        int s32Max = std::max(g->s32FdMax, g->s32Listener);
        const int s32Port = port_fd(*g);
        const bool bPort = g_bGuestMode && g->bPortIn && s32Port >= 0 && s32Port < TCP_MAX_CLIENTS;
        if (bPort) {
            FD_SET(s32Port, &rd);
            s32Max = std::max(s32Max, s32Port);
        }
        if (s_as32Wake[0] >= 0 && s_as32Wake[0] < TCP_MAX_CLIENTS) {
            FD_SET(s_as32Wake[0], &rd);
            s32Max = std::max(s32Max, s_as32Wake[0]);
        }
        timeval tv{1, 0};
        const int s32Ret = select(s32Max + 1, &rd, nullptr, nullptr, &tv);
        if (s32Ret < 0 && errno == EINTR) continue;
        if (s32Ret < 0) {
            TCP_ERR(kName, "Client-select() error lol!");
            break;
        }
        if (s32Ret == 0) continue;
        if (FD_ISSET(g->s32Listener, &rd)) accept_guest(*g);
        if (bPort && FD_ISSET(s32Port, &rd) && !port_ready(*g, s32Port)) break;
        for (int fd = 0; fd <= g->s32FdMax; ++fd)
            if (FD_ISSET(fd, &rd) && FD_ISSET(fd, &g->stClients) && fd != s32Port) guest_ready(*g, fd);
    }
    for (int fd = 0; fd <= g->s32FdMax; ++fd)
        if (FD_ISSET(fd, &g->stClients)) remove_connection_2(fd, g->s32FdMax, &g->stClients, g->au32Addr);
    close(g->s32Listener);
    g_bGuestMode = 0;
}

int MAIN_UartGuestTcpServer_Start(const std::atomic<int32_t>* ps32Fd)
{
    stUartServer = MainUartServer{ps32Fd, MAIN_UART_GUEST_PORT, MAIN_Uart_Cb, MAIN_Uart_Restart};
    if (s_as32Wake[0] < 0 && pipe2(s_as32Wake, O_CLOEXEC | O_NONBLOCK) != 0) s_as32Wake[0] = s_as32Wake[1] = -1;
    int s32Ret = box_thread_start_flagged(s_thread, s_bRun, "UartGuestSrv", [] { do_soip2_guest_host(&stUartServer); });
    if (s32Ret != 0) printf("pthread_create err! s32Ret=%#x\n", s32Ret);
    return s32Ret;
}

void MAIN_UartGuestTcpServer_Stop()
{
    s_bRun = 0;
    if (s_as32Wake[1] >= 0 && write(s_as32Wake[1], "", 1) < 0) {
        // A full pipe has woken the server already.
    }
    box_thread_stop_flagged(s_thread, s_bRun);
    for (int& fd : s_as32Wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}
