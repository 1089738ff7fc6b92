// Socket helpers over socketpairs and loopback TCP: waits, bounded reads,
// connect with a time-out and send-all without SIGPIPE.
#include "rtsplib/src/socket/include/sockutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <vector>

namespace {

// Runs each socket helper against a real peer in the same process and checks its return value,
// errno and, for the wait, the time taken. Pair supplies two connected stream sockets and closes
// what is still open at the end of the test; the connect test uses a TCP listener on loopback
// instead. Time-outs are in milliseconds: short where the test expects them to expire, long where
// data or an answer should come first.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd)); }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

// Does nothing, but has to be installed: the default action of SIGUSR1 ends the process, while a
// handler merely interrupts the system call.
void onSignal(int) {}

int64_t msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

TEST(SockUtil, SelectReadWaitsAndIsNotCutShortBySignals)
{
    Pair p;
    EXPECT_EQ(0, socket_select_read(p.fd[0], 10));
    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    EXPECT_EQ(1, socket_select_read(p.fd[0], 1000));
    char c;
    ASSERT_EQ(1, read(p.fd[0], &c, 1));

    // A signal without SA_RESTART arrives during the wait: it goes on to its end.
    struct sigaction sa{}, old{};
    sa.sa_handler = onSignal;
    sigaction(SIGUSR1, &sa, &old);
    // Starts at a value that none of the expected results has, so an unset result cannot pass.
    std::atomic<int> result{-2};
    std::atomic<int64_t> elapsed{0};
    std::atomic<int> waiting{0};
    std::thread waiter([&] {
        const auto t0 = std::chrono::steady_clock::now();
        waiting = 1;
        result = socket_select_read(p.fd[0], 300);
        elapsed = msSince(t0);
    });
    while (!waiting) std::this_thread::yield();
    // Five signals 20 ms apart take about 100 ms, so they fall well inside the 300 ms wait.
    for (int i = 0; i < 5; i++) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(0, result.load());
    EXPECT_GE(elapsed.load(), 290);
}

TEST(SockUtil, RecvAllByTime)
{
    Pair p;
    std::thread writer([&] {
        EXPECT_EQ(3, write(p.fd[1], "abc", 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(3, write(p.fd[1], "def", 3));
    });
    char buf[8] = {0};
    // The six bytes arrive in two parts with a pause between, so a single read that returned 3
    // would fail here.
    EXPECT_EQ(6, socket_recv_all_by_time(p.fd[0], buf, 6, 0, 2000));
    writer.join();
    EXPECT_STREQ("abcdef", buf);

    ASSERT_EQ(2, write(p.fd[1], "gh", 2));
    errno = 0;
    EXPECT_EQ(-1, socket_recv_all_by_time(p.fd[0], buf, 4, 0, 30));
    EXPECT_EQ(ETIMEDOUT, errno);

    close(p.fd[1]);
    // Marks the end as closed, so that the destructor does not close the same number twice.
    p.fd[1] = -1;
    EXPECT_EQ(0, socket_recv_all_by_time(p.fd[0], buf, 4, 0, 1000)) << "peer closed";
}

TEST(SockUtil, ConnectByTime)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free one; getsockname then writes the real port into the
    // same variable.
    sockaddr_in a = loopback(0);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Succeeds although nothing calls accept: the kernel completes the connection into the
    // listener's backlog.
    EXPECT_EQ(0, socket_connect_by_time(fd, reinterpret_cast<sockaddr*>(&a), sizeof a, 2000));
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << "left blocking";
    close(fd);

    // A port nobody listens on: the socket's own error is reported.
    const uint16_t port = ntohs(a.sin_port);
    close(listener);
    sockaddr_in gone = loopback(port);
    const int fd2 = socket(AF_INET, SOCK_STREAM, 0);
    errno = 0;
    EXPECT_EQ(-1, socket_connect_by_time(fd2, reinterpret_cast<sockaddr*>(&gone), sizeof gone, 2000));
    EXPECT_EQ(ECONNREFUSED, errno);
    close(fd2);
}

TEST(SockUtil, SendAllByTime)
{
    Pair p;
    // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
    std::vector<char> big(4 << 20, 'b');
    errno = 0;
    EXPECT_EQ(-1, socket_send_all_by_time(p.fd[0], big.data(), big.size(), 50)) << "nobody reads";
    EXPECT_EQ(ETIMEDOUT, errno);

    Pair q;
    EXPECT_EQ(5, socket_send_all_by_time(q.fd[0], "hello", 5, 1000));
    close(q.fd[1]);
    q.fd[1] = -1;
    errno = 0;
    EXPECT_EQ(-1, socket_send_all_by_time(q.fd[0], "again", 5, 1000));
    EXPECT_EQ(EPIPE, errno);
}
