// Framed TCP server: the listener, the select loop of "TcpSrvThread" over
// every client, per-client frame readers filled across passes (no client
// waits on another), whole frames to the one callback, bounded answers. A
// few clients at most, none silent for long, so that no peer can take the
// box's descriptors; a failed select reopens the listener. client_list, the
// descriptor set and the readers belong to the thread; the lifecycle calls
// run on one outside thread. Also the listening-socket set-up and the guest
// server's connection helpers (on the guest server's thread).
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

uint32_t client_list[TCP_MAX_CLIENTS];

namespace {

constexpr int kSelectMs = 1000;
// A frame that gets no byte for this long has lost its sender.
constexpr uint64_t kFrameStallMs = 1000;
// Reads of one client in one pass, so a fast sender cannot hold the loop.
constexpr int kReadsPerPass = 8;
// A failed accept leaves the listener out of the select for this long: the
// connection waits in the backlog, and the loop does not spin on it.
constexpr uint64_t kAcceptPauseMs = 200;
// After a select error, the pause before the listener is opened again.
constexpr int kRelistenMs = 1000;

struct TcpClientState {
    TcpFrameReader stReader;
    uint64_t u64LastByteMs;  // since the accept until the first byte
    bool bHeard;             // a byte came since the accept
};

// A condition that repeats (accepts failing, clients refused, the listener
// not reopening) is printed when it begins and when it ends, not each time.
struct Episode {
    unsigned u32Count = 0;
    // True for the first time of an episode.
    bool begin() { return u32Count++ == 0; }
    // The times of the episode that ends now, 0 when none was on.
    unsigned end()
    {
        const unsigned n = u32Count;
        u32Count = 0;
        return n;
    }
};

fd_set master_fd;
int fdmax = -1;
// Written by the thread under g_listenMutex; Tcpserver_stop shuts it down.
int listener_fd = -1;
int g_port = 0;
int g_s32Clients = 0;
uint64_t g_u64AcceptAfterMs = 0;  // the listener rests until then
Episode g_acceptFailing, g_refusing, g_relistening;
std::mutex g_listenMutex;
std::condition_variable g_stopCv;  // wakes the pause before a new listener
std::atomic<int> g_running{0};
std::atomic<int> g_boundPort{0};
std::thread g_TcpserverId;
std::atomic<TcpserverProc> g_TcpserverProc{nullptr};
std::atomic<TcpserverGoneProc> g_TcpserverGone{nullptr};
// Kept for the descriptor once allocated, and only reset on removal: a
// callback that removes its own client still reads its payload.
std::unique_ptr<TcpClientState> g_clients[TCP_MAX_CLIENTS];

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Accepts one client: its descriptor and address, or -1 (errno tells, -1
// with errno 0 for a descriptor beyond the set and the address tables, which
// is closed at once).
int accept_client(int s32Listener, const char* pName, uint32_t* pu32Addr)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(s32Listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (fd >= TCP_MAX_CLIENTS) {
        TCP_ERR(pName, "client socket %d is beyond the %d descriptors of the set, closed\n", fd, TCP_MAX_CLIENTS);
        close(fd);
        errno = 0;
        return -1;
    }
    *pu32Addr = peer.sin_addr.s_addr;
    return fd;
}

bool is_client(int fd) { return fd != listener_fd && FD_ISSET(fd, &master_fd) && client_list[fd] != 0; }

// Whatever the callback tied to this client ends before the number can
// belong to another.
void client_gone(int fd)
{
    if (TcpserverGoneProc pfn = g_TcpserverGone.load()) pfn(fd);
}

// The one way a client goes, whatever the reason.
void remove_connection(int fd)
{
    if (is_client(fd)) g_s32Clients--;
    client_gone(fd);
    if (fd == fdmax) fdmax--;
    FD_CLR(fd, &master_fd);
    client_list[fd] = 0;
    if (g_clients[fd]) tcp_frame_reset(&g_clients[fd]->stReader);
    close(fd);
    if (g_s32Clients < TCP_CLIENTS_HELD && g_refusing.u32Count != 0)
        printf("TcpSrvThread: a client place is free again (%u connections refused)\n", g_refusing.end());
}

void new_connection()
{
    uint32_t u32Addr = 0;
    int fd = accept_client(listener_fd, "new_connection", &u32Addr);
    if (fd < 0) {
        // errno 0: refused already; no run flag: the stop woke the loop.
        if (errno == 0 || !g_running) return;
        // Out of descriptors, most often: the next try waits a little.
        g_u64AcceptAfterMs = box_now_ms() + kAcceptPauseMs;
        if (g_acceptFailing.begin()) TCP_ERR("new_connection", "client-accept() error! (%s)\n", strerror(errno));
        return;
    }
    if (unsigned n = g_acceptFailing.end()) printf("TcpSrvThread: accept works again after %u failures\n", n);
    // One connection per address: the newer one wins.
    for (int i = 0; i <= fdmax; ++i)
        if (is_client(i) && client_list[i] == u32Addr) remove_connection(i);
    if (g_s32Clients >= TCP_CLIENTS_HELD) {
        if (g_refusing.begin())
            TCP_ERR("new_connection", "%d clients held: new connections are refused\n", TCP_CLIENTS_HELD);
        close(fd);
        return;
    }
    set_nonblock(fd);
    client_list[fd] = u32Addr;
    g_s32Clients++;
    if (!g_clients[fd]) g_clients[fd] = std::make_unique<TcpClientState>();
    tcp_frame_reset(&g_clients[fd]->stReader);
    g_clients[fd]->u64LastByteMs = box_now_ms();
    g_clients[fd]->bHeard = false;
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
        c.bHeard = true;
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

// Closes clients silent in mid-frame, or silent since they connected; the
// time until the next such check.
int drop_stalled()
{
    const uint64_t u64Now = box_now_ms();
    uint64_t u64Wait = kSelectMs;
    for (int fd = 0; fd <= fdmax; ++fd) {
        if (!is_client(fd)) continue;
        const TcpClientState& c = *g_clients[fd];
        uint64_t u64Limit = kFrameStallMs;
        const char* pWhat = "in a frame";
        if (!c.bHeard) {
            u64Limit = TCP_FIRST_BYTE_MS;
            pWhat = "since it connected";
        } else if (!tcp_frame_open(&c.stReader)) {
            continue;
        }
        const uint64_t u64Idle = u64Now - c.u64LastByteMs;
        if (u64Idle >= u64Limit) {
            TCP_ERR("ThreadProc", "socket %d: no byte for %d ms %s; closed\n", fd, static_cast<int>(u64Limit), pWhat);
            remove_connection(fd);
        } else if (u64Limit - u64Idle < u64Wait) {
            u64Wait = u64Limit - u64Idle;
        }
    }
    return static_cast<int>(u64Wait);
}

// Takes `fd` as the listener of an empty set.
void use_listener(int fd)
{
    std::lock_guard<std::mutex> lock(g_listenMutex);
    FD_ZERO(&master_fd);
    memset(client_list, 0, sizeof client_list);
    FD_SET(fd, &master_fd);
    fdmax = fd;
    listener_fd = fd;
    g_s32Clients = 0;
    g_u64AcceptAfterMs = 0;
    g_acceptFailing.end();
    g_refusing.end();
}

void close_all()
{
    for (int fd = 0; fd <= fdmax; ++fd)
        if (is_client(fd)) remove_connection(fd);
    std::lock_guard<std::mutex> lock(g_listenMutex);
    if (listener_fd >= 0) close(listener_fd);
    FD_ZERO(&master_fd);
    memset(client_list, 0, sizeof client_list);
    for (auto& c : g_clients) c.reset();
    fdmax = -1;
    listener_fd = -1;
    g_s32Clients = 0;
}

// After a select error: everything closed, then, after a pause, a new
// listener on the same port, until one opens or the server stops.
void relisten()
{
    close_all();
    const int s32Port = g_boundPort;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(g_listenMutex);
            if (g_stopCv.wait_for(lock, std::chrono::milliseconds(kRelistenMs), [] { return !g_running; })) return;
        }
        int fd = host_start_listen(s32Port);
        if (fd >= 0 && fd < TCP_MAX_CLIENTS) {
            set_nonblock(fd);
            use_listener(fd);
            printf("TcpSrvThread: listening on port %d again\n", s32Port);
            g_relistening.end();
            return;
        }
        if (fd >= 0) close(fd);
        if (g_relistening.begin()) TCP_ERR("ThreadProc", "port %d cannot be opened again yet\n", s32Port);
    }
}

void ThreadProc()
{
    int s32WaitMs = kSelectMs;
    while (g_running) {
        fd_set rd = master_fd;
        const uint64_t u64Now = box_now_ms();
        if (u64Now < g_u64AcceptAfterMs) {
            FD_CLR(listener_fd, &rd);
            s32WaitMs = std::min<int>(s32WaitMs, static_cast<int>(g_u64AcceptAfterMs - u64Now));
        }
        timeval tv{s32WaitMs / 1000, (s32WaitMs % 1000) * 1000};
        int s32Ret = select(fdmax + 1, &rd, nullptr, nullptr, &tv);
        if (s32Ret < 0 && errno != EINTR) {
            TCP_ERR("ThreadProc", "Client-select() error lol!\n");
            relisten();
            s32WaitMs = kSelectMs;
            continue;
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

    use_listener(fd);
    g_port = s32Port;
    g_boundPort = ntohs(local.sin_port);
    g_running = 1;
    if (box_thread_start(g_TcpserverId, "TcpSrvThread", ThreadProc) != 0) {
        printf("Telnet: telnet_starting.......err!\n");
        g_running = 0;
        g_boundPort = 0;
        close_all();
        return -1;
    }
    return 0;
}

int Tcpserver_stop()
{
    if (g_running.exchange(0)) {
        {
            // Wakes the thread's select at once (the listener turns readable
            // and accept fails), or its pause before a new listener, so that
            // the box's shut-down does not wait them out.
            std::lock_guard<std::mutex> lock(g_listenMutex);
            if (listener_fd >= 0) shutdown(listener_fd, SHUT_RD);
            g_stopCv.notify_all();
        }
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
    if (fd < 0) {
        if (errno != 0) TCP_ERR("new_connection_2", "client-accept() error!\n");
        return -1;
    }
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
