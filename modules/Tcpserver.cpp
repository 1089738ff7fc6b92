// Framed TCP server: the listener, the select loop of "TcpSrvThread" over
// every client, per-client frame readers filled across passes (no client
// waits on another), whole frames to the one callback, bounded answers.
// client_list, the descriptor set and the readers belong to the thread; the
// lifecycle calls run on one outside thread. Also the listening-socket set-up
// and the guest server's connection helpers (on the guest server's thread).
#include "modules/Tcpserver.h"

#include "modules/Tcpclient.h"
#include "modules/tcp_socket.h"
#include "platform/box_clock.h"
#include "platform/box_net.h"
#include "platform/box_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

uint32_t client_list[TCP_MAX_CLIENTS];

namespace {

constexpr int kSelectMs = 1000;
// A frame that gets no byte for this long has lost its sender.
constexpr uint64_t kFrameStallMs = 1000;
// Reads of one client in one pass, so a fast sender cannot hold the loop.
constexpr int kReadsPerPass = 8;

struct TcpClientState {
    TcpFrameReader stReader;
    uint64_t u64LastByteMs;
};

fd_set master_fd;
int fdmax = -1;
int listener_fd = -1;
int g_port = 0;
std::atomic<int> g_running{0};
std::atomic<int> g_boundPort{0};
std::thread g_TcpserverId;
std::atomic<TcpserverProc> g_TcpserverProc{nullptr};
std::atomic<TcpserverGoneProc> g_TcpserverGone{nullptr};
// Kept for the descriptor once allocated, and only reset on removal: a
// callback that removes its own client still reads its payload.
std::unique_ptr<TcpClientState> g_clients[TCP_MAX_CLIENTS];

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Accepts one client: its descriptor and address, or -1. A descriptor beyond
// the set and the address tables is closed at once.
int accept_client(int s32Listener, const char* pName, uint32_t* pu32Addr)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(s32Listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        TCP_ERR(pName, "client-accept() error!\n");
        return -1;
    }
    if (fd >= TCP_MAX_CLIENTS) {
        TCP_ERR(pName, "client socket %d is beyond the %d descriptors of the set, closed\n", fd, TCP_MAX_CLIENTS);
        close(fd);
        return -1;
    }
    *pu32Addr = peer.sin_addr.s_addr;
    return fd;
}

// Whatever the callback tied to this client ends before the number can
// belong to another.
void client_gone(int fd)
{
    if (TcpserverGoneProc pfn = g_TcpserverGone.load()) pfn(fd);
}

void remove_connection(int fd)
{
    client_gone(fd);
    if (fd == fdmax) fdmax--;
    FD_CLR(fd, &master_fd);
    client_list[fd] = 0;
    if (g_clients[fd]) tcp_frame_reset(&g_clients[fd]->stReader);
    close(fd);
}

bool is_client(int fd) { return fd != listener_fd && FD_ISSET(fd, &master_fd) && client_list[fd] != 0; }

void new_connection()
{
    uint32_t u32Addr = 0;
    int fd = accept_client(listener_fd, "new_connection", &u32Addr);
    if (fd < 0) return;
    // One connection per address: the newer one wins.
    for (int i = 0; i <= fdmax; ++i)
        if (is_client(i) && client_list[i] == u32Addr) remove_connection(i);
    set_nonblock(fd);
    client_list[fd] = u32Addr;
    if (!g_clients[fd]) g_clients[fd] = std::make_unique<TcpClientState>();
    tcp_frame_reset(&g_clients[fd]->stReader);
    FD_SET(fd, &master_fd);
    if (fd > fdmax) fdmax = fd;
    printf("new client connection on socket %d! (%s)\n", fd, strerror(errno));
}

// Reads what the client has sent, up to one whole frame, which goes to the
// callback.
void serve_client(int fd)
{
    TcpClientState& c = *g_clients[fd];
    for (int s32Read = 0; s32Read < kReadsPerPass; ++s32Read) {
        uint32_t u32Want = 0;
        uint8_t* pRoom = tcp_frame_prepare(&c.stReader, &u32Want);
        ssize_t n = recv(fd, pRoom, u32Want, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            TCP_ERR("ThreadProc", "socket read failed! (%d)(%s)\n", errno, strerror(errno));
            remove_connection(fd);
            return;
        }
        c.u64LastByteMs = box_now_ms();
        switch (tcp_frame_commit(&c.stReader, static_cast<uint32_t>(n))) {
        case TCP_FRAME_MORE:
            break;
        case TCP_FRAME_CLOSE:
            TCP_ERR("ThreadProc", "socket %d: no frame marker, the stream is out of step; closed\n", fd);
            remove_connection(fd);
            return;
        case TCP_FRAME_READY: {
            const TcpFrame f = tcp_frame_get(&c.stReader);
            if (TcpserverProc pfn = g_TcpserverProc.load()) pfn(fd, f.u8Cmd, f.pu8Data, f.u32Len);
            return;
        }
        }
    }
}

// Closes clients silent in mid-frame; the time until the next such check.
int drop_stalled()
{
    const uint64_t u64Now = box_now_ms();
    uint64_t u64Wait = kSelectMs;
    for (int fd = 0; fd <= fdmax; ++fd) {
        if (!is_client(fd) || !tcp_frame_open(&g_clients[fd]->stReader)) continue;
        const uint64_t u64Idle = u64Now - g_clients[fd]->u64LastByteMs;
        if (u64Idle >= kFrameStallMs) {
            TCP_ERR("ThreadProc", "socket %d: no byte for %d ms in a frame; closed\n", fd,
                    static_cast<int>(kFrameStallMs));
            remove_connection(fd);
        } else if (kFrameStallMs - u64Idle < u64Wait) {
            u64Wait = kFrameStallMs - u64Idle;
        }
    }
    return static_cast<int>(u64Wait);
}

void close_all()
{
    for (int fd = 0; fd <= fdmax; ++fd) {
        if (!FD_ISSET(fd, &master_fd)) continue;
        if (is_client(fd)) client_gone(fd);
        close(fd);
    }
    FD_ZERO(&master_fd);
    memset(client_list, 0, sizeof client_list);
    for (auto& c : g_clients) c.reset();
    fdmax = -1;
    listener_fd = -1;
}

void ThreadProc()
{
    int s32WaitMs = kSelectMs;
    while (g_running) {
        fd_set rd = master_fd;
        timeval tv{s32WaitMs / 1000, (s32WaitMs % 1000) * 1000};
        int s32Ret = select(fdmax + 1, &rd, nullptr, nullptr, &tv);
        if (s32Ret < 0 && errno != EINTR) {
            TCP_ERR("ThreadProc", "Client-select() error lol!\n");
            break;
        }
        for (int fd = 0; s32Ret > 0 && fd <= fdmax; ++fd) {
            if (!FD_ISSET(fd, &rd)) continue;
            if (fd == listener_fd)
                new_connection();
            else if (is_client(fd))
                serve_client(fd);
        }
        s32WaitMs = drop_stalled();
    }
    close_all();
}

}  // namespace

int Tcpserver_init()
{
    if (!g_running) g_port = 0;
    g_TcpserverProc = nullptr;
    g_TcpserverGone = nullptr;
    return 0;
}

int Tcpserver_deInit() { return 0; }

int Tcpserver_registerCallback(TcpserverProc pfnProc)
{
    g_TcpserverProc = pfnProc;
    return 0;
}

int Tcpserver_registerGoneCallback(TcpserverGoneProc pfnGone)
{
    g_TcpserverGone = pfnGone;
    return 0;
}

int Tcpserver_start(int s32Port)
{
    if (g_running) return 0;
    int fd = host_start_listen(s32Port);
    if (fd < 0) return -1;
    if (fd >= TCP_MAX_CLIENTS) {
        TCP_ERR("Tcpserver_start", "listener %d is beyond the descriptor set\n", fd);
        close(fd);
        return -1;
    }
    set_nonblock(fd);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);

    FD_ZERO(&master_fd);
    memset(client_list, 0, sizeof client_list);
    FD_SET(fd, &master_fd);
    fdmax = fd;
    listener_fd = fd;
    g_port = s32Port;
    g_running = 1;
    if (box_thread_start(g_TcpserverId, "TcpSrvThread", ThreadProc) != 0) {
        printf("Telnet: telnet_starting.......err!\n");
        g_running = 0;
        close_all();
        return -1;
    }
    g_boundPort = ntohs(local.sin_port);
    return 0;
}

int Tcpserver_stop()
{
    if (g_running.exchange(0)) {
        // Wakes the thread's select at once (the listener turns readable and
        // accept fails), so that the box's shut-down does not wait it out.
        if (listener_fd >= 0) shutdown(listener_fd, SHUT_RD);
        box_thread_join(g_TcpserverId);
        g_boundPort = 0;
    }
    return 0;
}

int Tcpserver_boundPort() { return g_boundPort; }

int Tcpserver_send(int s32Fd, const void* pBuf, int s32Len)
{
    if (safe_write(s32Fd, pBuf, s32Len) < 0) {
        TCP_ERR("do_send_out", "socket write failed! (%s), remove connection..\n", strerror(errno));
        if (s32Fd >= 0 && s32Fd < TCP_MAX_CLIENTS && is_client(s32Fd)) remove_connection(s32Fd);
        return -1;
    }
    return 0;
}

int Tcpserver_sendall(const void* pBuf, int s32Len)
{
    for (int fd = 0; fd <= fdmax; ++fd) {
        if (!is_client(fd) || safe_write(fd, pBuf, s32Len) >= 0) continue;
        TCP_ERR("do_broadcast", "socket write failed! (%s), remove connection..\n", strerror(errno));
        remove_connection(fd);
    }
    return 0;
}

int host_start_listen(int s32Port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TCP_ERR("host_start_listen", "Error on create TCP socket %d\n", fd);
        return fd;
    }
    tcp_set_opt(fd, SOL_SOCKET, SO_REUSEADDR, 1, "SetReuseaddr", "SO_REUSEADDR");
    tcp_link_options(fd);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(s32Port));
    // A development machine keeps the box's server ports on loopback.
    local.sin_addr.s_addr = htonl(box_net_real() ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        TCP_ERR("host_start_listen", "Error on bind %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, 1024) < 0) {
        TCP_ERR("host_start_listen", "error listen %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int new_connection_2(int s32Listener, int s32FdMax, fd_set* pSet, uint32_t* pu32Table)
{
    uint32_t u32Addr = 0;
    int fd = accept_client(s32Listener, "new_connection_2", &u32Addr);
    if (fd < 0) return -1;
    for (int i = 0; i <= s32FdMax && i < TCP_MAX_CLIENTS; ++i)
        if (i != fd && pu32Table[i] == u32Addr) remove_connection_2(i, s32FdMax, pSet, pu32Table);
    pu32Table[fd] = u32Addr;
    return fd;
}

void remove_connection_2(int s32Fd, int, fd_set* pSet, uint32_t* pu32Table)
{
    if (s32Fd < 0 || s32Fd >= TCP_MAX_CLIENTS) return;
    FD_CLR(s32Fd, pSet);
    pu32Table[s32Fd] = 0;
    close(s32Fd);
}

int do_send_out_2(int s32Len, const void* pBuf, int s32Fd, int s32FdMax, fd_set* pSet, uint32_t* pu32Table)
{
    if (safe_write(s32Fd, pBuf, s32Len) >= 0) return 1;
    TCP_ERR("do_send_out_2", "socket write failed! (%s), remove connection..\n", strerror(errno));
    remove_connection_2(s32Fd, s32FdMax, pSet, pu32Table);
    return 0;
}
