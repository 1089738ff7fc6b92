// RTP port pairs and the one-port bind: an even port with its partner, both
// really bound, and a bounded search when no socket can be had.
#include "rtsplib/src/rtsp/source/rtp-socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

// Checks the port search against what the kernel reports: boundPort() reads back the port a
// descriptor really holds, in host byte order, or 0 on failure. The exhaustion test lowers the
// descriptor limit in forked children, so the test process keeps its own. The settings test moves
// the shared port range and puts it back to 30000 for the tests that follow.
uint16_t boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

} // namespace

TEST(RtpSocket, EvenPortWithItsPartnerBound)
{
    for (int i = 0; i < 20; i++) {
        int rtp[2] = {-1, -1};
        uint16_t port[2] = {0, 0};
        ASSERT_EQ(0, rtp_socket_create(nullptr, rtp, port));
        EXPECT_EQ(0, port[0] % 2);
        EXPECT_GE(port[0], 30000);
        // The highest even port that leaves its odd partner, 59999, inside the range.
        EXPECT_LE(port[0], 59998);
        EXPECT_EQ(port[0] + 1, port[1]);
        EXPECT_EQ(port[0], boundPort(rtp[0]));
        EXPECT_EQ(port[1], boundPort(rtp[1]));
        int size = 0;
        socklen_t len = sizeof size;
        ASSERT_EQ(0, getsockopt(rtp[0], SOL_SOCKET, SO_RCVBUF, &size, &len));
        EXPECT_GT(size, 200000);
        rtp_socket_close(rtp);
        EXPECT_EQ(-1, rtp[0]);
        EXPECT_EQ(-1, rtp[1]);
    }
    EXPECT_EQ(-1, socket_udp_bind("::1", 0)); // IPv4 only
    EXPECT_EQ(-1, socket_udp_bind("300.1.1.1", 0));
}

TEST(RtpSocket, GivesUpWhenNoSocketCanBeHad)
{
    // Without a free descriptor, and with room for one socket but not two.
    for (int spare = 0; spare < 2; spare++) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // dup returns the lowest free number, and closing it frees it again. The limit is one
            // above the highest number allowed: with lowest at 3, a limit of 3 allows no new
            // descriptor and 4 allows just one.
            const int lowest = dup(0);
            close(lowest);
            rlimit lim{};
            getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = static_cast<rlim_t>(lowest + spare);
            setrlimit(RLIMIT_NOFILE, &lim);
            const auto t0 = std::chrono::steady_clock::now();
            int rtp[2] = {-1, -1};
            uint16_t port[2] = {0, 0};
            const int rc = rtp_socket_create("127.0.0.1", rtp, port);
            const bool quick = std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2);
            // _exit leaves at once, so the child does not run the rest of the test program. The
            // verdict travels in the exit status.
            _exit(rc == -1 && quick ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "spare " << spare;
    }
}

TEST(RtpSocket, PortAndMulticastSettings)
{
    uint16_t port[2] = {0, 0};
    // An odd start is refused, since RTP takes the even port of a pair.
    EXPECT_EQ(-1, rtp_socket_set_port_range(30001));
    ASSERT_EQ(0, rtp_socket_set_port_range(40000));
    rtp_socket_get_port_range(port);
    EXPECT_EQ(40000, port[0]);
    EXPECT_EQ(40001, port[1]);
    // Each call hands out the next pair, so the second one starts two ports higher.
    rtp_socket_get_port_range(port);
    EXPECT_EQ(40002, port[0]);
    ASSERT_EQ(0, rtp_socket_set_port_range(30000));
    char ip[46];
    int num = 0;
    rtp_socket_get_multicast_range(ip, &num);
    EXPECT_STREQ("228.255.255.255", ip);
    EXPECT_EQ(250, num);
}
