// Real churn: a small accept loop made only of the connection watcher and the
// timers serves wrk while 20 silent connections wait for their 200 ms timers.
// Runs natively only (a real client under emulation is too slow to judge).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "process_usage.h"
#include "webd_test_support.h"
#include "webserver/fdwatch.h"
#include "webserver/webd_clock.h"
#include "webserver/xtimers.h"

namespace {

// Drives the connection watcher and the timers together under load and checks that no connection,
// timer or descriptor is left over. One thread runs the server loop: it waits for descriptors,
// serves the ready ones, then runs the timers that are due. A connection ends either in service(),
// after a request or a close, or in its idle timer, and both ways go through finish(). The test
// thread meanwhile opens silent connections, runs wrk and reads the server's counters, which are
// atomic or behind a mutex.
constexpr long kIdleMs = 200;
const std::string kBody(4096, 'w');

// Created in acceptAll and deleted in finish. Both the watcher and the idle timer hold its raw
// pointer, so both must have let go of it before the delete.
struct Conn {
    int fd = -1;
    int peerPort = 0;
    std::string in;
    Timer* idle = nullptr;
};

class ChurnServer {
public:
    explicit ChurnServer(int listenFd) : m_listen(listenFd) {}

    void run()
    {
        s_self = this;
        fdwatch_get_nfiles();
        tmr_init();
        // acceptAll loops until accept fails, which would hang on a blocking socket.
        fcntl(m_listen, F_SETFL, O_NONBLOCK);
        // Null client data marks the listening socket; connections carry their Conn pointer.
        fdwatch_add_fd(m_listen, nullptr, 0);
        while (!m_stop) {
            struct timeval now;
            webd_now(&now);
            long to = tmr_mstimeout(&now);
            // Waits 20 ms at most, so stop() is noticed soon: 200 becomes 20, 7 stays 7 and a
            // negative value becomes 20.
            if (to < 0 || to > 20) to = 20;
            if (fdwatch(to) < 0) break;
            // Read again after the wait, so that new timers start from the present and tmr_run
            // sees the time that passed.
            webd_now(&now);
            // The end marker is FDW_END, not null, because null stands for the listener.
            for (void* cd; (cd = fdwatch_get_next_client_data()) != FDW_END;) {
                if (!cd) {
                    if (fdwatch_check_fd(m_listen)) acceptAll(&now);
                } else {
                    service(static_cast<Conn*>(cd));
                }
            }
            // Runs after the walk has ended: a timeout deletes its Conn, which the walk could
            // otherwise still hand out.
            tmr_run(&now);
        }
        // Connections still open are not freed here, so the test waits for open() to reach 0
        // before it stops the loop.
        fdwatch_del_fd(m_listen);
        tmr_term();
        fdwatch_term();
    }
    void stop() { m_stop = true; }
    std::set<int> timedOut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timedOut;
    }
    int served() const { return m_served; }
    int open() const { return m_open; }
    bool countsAddUp() const { return m_countsOk; }

private:
    void acceptAll(struct timeval* now)
    {
        // Takes all waiting connections in one go, until accept has no more to give.
        for (;;) {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            Conn* c = new Conn;
            c->fd = fd;
            c->peerPort = ntohs(a.sin_port);
            ClientData cd;
            cd.p = c;
            // The handle is kept so that service() can cancel the timer when the connection ends
            // first.
            c->idle = tmr_create(now, &ChurnServer::idleTimeout, cd, kIdleMs, 0);
            fdwatch_add_fd(fd, c, 0);
            ++m_open;
        }
    }

    void service(Conn* c)
    {
        char buf[4096];
        const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n > 0) {
            c->in.append(buf, static_cast<size_t>(n));
            // An incomplete request waits for more bytes. The timer is not restarted, so the 200
            // ms run from the accept to the end of the request headers.
            if (c->in.find("\r\n\r\n") == std::string::npos) return;
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) +
                                      "\r\nConnection: close\r\n\r\n" + kBody;
            // A fresh socket's send buffer holds the whole small reply.
            send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ++m_served;
        }
        // Must come before finish(), or the timer would later fire with a deleted Conn. A closed
        // peer or a read error also arrives here, without counting as served.
        tmr_cancel(c->idle);
        finish(c);
    }

    void finish(Conn* c)
    {
        // The watcher has to forget the descriptor before it is closed, since the next accept may
        // get the same number.
        fdwatch_del_fd(c->fd);
        close(c->fd);
        delete c;
        --m_open;
        const TmrCounts t = tmr_counts();
        // Each timer allocated is either active or on the free list, for example 84 = 20 + 64. One
        // mismatch clears the flag for good.
        if (t.alloc_count != t.active_count + t.free_count) m_countsOk = false;
    }

    // Called from tmr_run on the loop's thread. It does not cancel the timer, which has just
    // fired, and the port is saved before finish() deletes the Conn.
    static void idleTimeout(ClientData cd, struct timeval*)
    {
        Conn* c = static_cast<Conn*>(cd.p);
        {
            std::lock_guard<std::mutex> lock(s_self->m_mutex);
            s_self->m_timedOut.insert(c->peerPort);
        }
        s_self->finish(c);
    }

    // The timer callback is a plain function that finds its server here, so only one server can
    // run at a time.
    static ChurnServer* s_self;
    int m_listen;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::set<int> m_timedOut;
    std::atomic<int> m_served{0};
    std::atomic<int> m_open{0};
    std::atomic<bool> m_countsOk{true};
};
ChurnServer* ChurnServer::s_self = nullptr;

// The client's local port is the peer port the server sees, which lets the test match the two
// ends.
int localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(FdwatchChurn, WrkAndSilentConnectionsLeaveNothingBehind)
{
    if (webd_emulated()) GTEST_SKIP() << "real-peer tests run natively only";
    WebdLogCapture log;
    // Taken before any socket is opened, as the baseline for the descriptor count at the end.
    const Usage before;
    int port = 0;
    const int lfd = webd_listen_loopback(&port, 256);
    ASSERT_GE(lfd, 0);
    ChurnServer server(lfd);
    std::thread loop([&] { server.run(); });

    std::set<int> silentPorts;
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        const int fd = webd_connect_loopback(port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        silentPorts.insert(localPort(fd));
    }
    const std::string out = webd_run("timeout 30 wrk -t2 -c64 -d3s -H 'Connection: close' http://127.0.0.1:" +
                                     std::to_string(port) + "/");
    EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << out;
    EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;
    // wrk holds 64 connections and each reply closes its own, so more than 64 replies prove that
    // connections were replaced along the way.
    EXPECT_GT(server.served(), 64);

    // Each silent connection ends by its own timer: the server closes it.
    for (int fd : silent) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        char c;
        // Zero means an orderly end of stream; a reset or stray data would give another result.
        EXPECT_EQ(recv(fd, &c, 1, 0), 0);
        close(fd);
    }
    const std::set<int> timedOut = server.timedOut();
    for (int p : silentPorts) EXPECT_EQ(timedOut.count(p), 1u) << "silent connection from port " << p;

    // Allows up to 5 seconds (500 times 10 ms) for the loop's thread to finish the last
    // connections.
    for (int i = 0; i < 500 && server.open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.open(), 0);
    server.stop();
    loop.join();
    close(lfd);
    EXPECT_TRUE(server.countsAddUp());
    // Read after the join, when tmr_term has run: even the free list must be gone.
    const TmrCounts t = tmr_counts();
    EXPECT_EQ(t.alloc_count, 0);
    EXPECT_EQ(t.active_count, 0);
    EXPECT_EQ(log.count("bad fd"), 0u);
    EXPECT_EQ(Usage().fds, before.fds);
}

}  // namespace
