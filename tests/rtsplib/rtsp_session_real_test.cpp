// RTSP client session against the real peer (tools/rtsp-server, an H.264 +
// AAC mount): open, play and close over UDP and TCP without authentication,
// with Basic and with Digest; a wrong password; interleaved RTP in step.
#include "rtsp_real_server.h"
#include "rtsp_session_harness.h"

#include "rtsplib/src/rtsp/source/rtsp-framer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

namespace {

// Two UDP port pairs held open for the test, so the server's RTP lands in
// sockets of ours and no fixed port is assumed.
struct UdpPorts {
    // Holds either eight open sockets or none; the destructor closes them.
    std::vector<int> fds;
    // Stays 0 if no attempt found eight free ports, so a test must check it before use.
    uint16_t base = 0;
    UdpPorts()
    {
        // A port found by the probe can be taken, or have a taken neighbour, by the time the range
        // is bound. Another attempt then starts from a new port.
        for (int attempt = 0; attempt < 50 && !base; attempt++) {
            const int probe = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            // The port is still 0 here, so the system picks a free one and getsockname() reads it
            // back. The probe is closed afterwards because the loop below binds that same port
            // again.
            bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
            close(probe);
            // Clearing the lowest bit makes the base even, as an RTP port should be: 40001 becomes
            // 40000.
            const uint16_t b = static_cast<uint16_t>(ntohs(a.sin_port) & ~1u);
            // Near the top of the range p would wrap. With b at 65528 the limit b + 8 is 65536,
            // which a 16-bit p never reaches, and the loop would not end by its condition.
            if (b > 65000) continue;
            std::vector<int> got;
            // Covers b to b + 7. The harness asks for b and b + 1, then b + 4 and b + 5.
            for (uint16_t p = b; p < b + 8; p++) {
                const int fd = socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in s{};
                s.sin_family = AF_INET;
                s.sin_port = htons(p);
                s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
                    close(fd);
                    break;
                }
                got.push_back(fd);
            }
            if (got.size() == 8) {
                fds = got;
                base = b;
            } else {
                // A partial range is of no use, so its sockets are given back before the next
                // attempt.
                for (int fd : got) close(fd);
            }
        }
    }
    ~UdpPorts()
    {
        for (int fd : fds) close(fd);
    }
};

std::vector<std::string> serverArgs(const std::string& auth, const std::string& password = "s3cret")
{
    std::vector<std::string> args = {"--auth", auth, "--user", "admin", "--password", password};
    const auto mount = RealRtspServer::h264AacMount();
    args.insert(args.end(), mount.begin(), mount.end());
    return args;
}

// Counts the lines that contain the text, not how often it occurs. " DESCRIBE " matches both
// "request DESCRIBE" and "refused DESCRIBE" lines.
size_t count(const std::vector<std::string>& lines, const std::string& what)
{
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(what) != std::string::npos;
    return n;
}

} // namespace

class RtspSessionReal : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(RtspSessionReal, OpenPlayClose)
{
    const std::string auth = std::get<0>(GetParam());
    const int mode = std::get<1>(GetParam());
    RealRtspServer server(serverArgs(auth));
    ASSERT_TRUE(server.ok()) << server.output();
    UdpPorts ports;
    ASSERT_NE(0, ports.base);
    SessionHarness h(mode, "admin", "s3cret");
    // Must be set before open(), because rtpport() reads it while the SETUPs are made.
    h.udpBase = ports.base;
    ASSERT_EQ(0, h.open(server.url("/test"))) << server.output();
    ASSERT_EQ(2u, h.media.size());
    // The description lists video then audio: audio is set up first.
    EXPECT_EQ(RTSP_MEDIA_AUDIO, h.media[0].kind);
    EXPECT_EQ(RTSP_PAYLOAD_MPEG4_GENERIC, h.media[0].payload);
    EXPECT_EQ(48000u, h.media[0].clock_rate);
    EXPECT_EQ(RTSP_MEDIA_VIDEO, h.media[1].kind);
    EXPECT_EQ(RTSP_PAYLOAD_H264, h.media[1].payload);
    EXPECT_EQ(90000u, h.media[1].clock_rate);
    // The comma separates the two parameter sets, so it shows that the value was not cut after the
    // first.
    EXPECT_NE(std::string::npos, std::string(h.media[1].sprop).find(','));
    for (const RtspMediaSetupInfo& m : h.media) {
        EXPECT_EQ(mode == MODE_TCP ? 2 : 1, m.transport);
        if (mode == MODE_UDP) {
            EXPECT_NE(0, m.server_rtp_port);
        }
    }
    ASSERT_EQ(0, h.play());
    EXPECT_EQ(1, h.playCalls);
    EXPECT_EQ(0, h.close());
    EXPECT_EQ(1, h.teardownCalls);
    EXPECT_TRUE(h.errors.empty());
    // The credentials are asked for once and used again for the rest of the session.
    EXPECT_EQ(auth == "none" ? 0 : 1, h.authCalls);

    // The server checks every request: with credentials only the first
    // DESCRIBE is refused, and every step reached it.
    ASSERT_TRUE(server.waitRequest("request TEARDOWN", 2000)) << server.output();
    const auto lines = server.requests();
    EXPECT_EQ(auth == "none" ? 0u : 1u, count(lines, "refused ")) << server.output();
    EXPECT_EQ(auth == "none" ? 1u : 2u, count(lines, " DESCRIBE "));
    EXPECT_EQ(2u, count(lines, "request SETUP"));
    EXPECT_EQ(1u, count(lines, "request PLAY"));
    EXPECT_EQ(1u, count(lines, "request TEARDOWN"));
}

INSTANTIATE_TEST_SUITE_P(AuthAndTransport, RtspSessionReal,
                         ::testing::Combine(::testing::Values("none", "basic", "digest"),
                                            ::testing::Values(MODE_UDP, MODE_TCP)),
                         [](const auto& info) {
                             // Gives names such as "digestTcp". The test framework needs each of
                             // them to be unique.
                             return std::get<0>(info.param) + (std::get<1>(info.param) == MODE_TCP ? "Tcp" : "Udp");
                         });

TEST(RtspSessionRealAuth, WrongPasswordFailsAfterTwoDescribes)
{
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        RealRtspServer server(serverArgs(auth));
        ASSERT_TRUE(server.ok()) << server.output();
        SessionHarness h(MODE_TCP, "admin", "wrong");
        // The result is -1 and not -2: the connection itself works and DESCRIBE fails.
        EXPECT_EQ(-1, h.open(server.url("/test")));
        EXPECT_EQ(std::vector<int>{RTSP_ERROR_DESCRIBE}, h.errors);
        ASSERT_TRUE(server.waitRequest("refused DESCRIBE", 2000)) << server.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a third would show by now
        EXPECT_LE(count(server.requests(), " DESCRIBE "), 2u) << server.output();
        EXPECT_EQ(0u, count(server.requests(), "request SETUP"));
    }
}

TEST(RtspSessionRealTcp, InterleavedFramesStayInStepThenTeardown)
{
    RealRtspServer server(serverArgs("digest"));
    ASSERT_TRUE(server.ok()) << server.output();
    SessionHarness h(MODE_TCP, "admin", "s3cret");
    ASSERT_EQ(0, h.open(server.url("/test")));
    ASSERT_EQ(0, h.play());
    // Maps each channel to true for RTP and false for RTCP. The loop uses it both to recognise a
    // channel and to choose which frames have a sequence number to follow.
    std::map<int, bool> negotiated;
    for (const RtspMediaSetupInfo& m : h.media) {
        negotiated[m.interleaved1] = true;  // RTP
        negotiated[m.interleaved2] = false; // RTCP
    }

    // What a TCP receiver would do: read through the framer for 1 s.
    RtspFramer* framer = h.framer();
    // Called again for the same server on the open transport, this yields the socket on which the
    // stream goes on.
    const int sock = rtsp_client_connect(h.transport, server.url("/test").c_str());
    std::map<int, int> lastSeq, frames;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The framer is emptied before the socket is read, as it may already hold frames that came
    // along with the PLAY reply.
    while (std::chrono::steady_clock::now() < end) {
        RtspFrame f;
        const int item = framer->next(&f);
        if (item == RTSP_FRAMER_FRAME) {
            ASSERT_TRUE(negotiated.count(f.channel)) << int(f.channel);
            ASSERT_GE(f.length, 2u);
            EXPECT_EQ(2, f.data[0] >> 6); // RTP and RTCP version 2
            if (negotiated[f.channel]) {
                ASSERT_GE(f.length, 12u);
                // The sequence number is big-endian: bytes 0x12 0x34 give 4660. The mask below
                // lets 65535 be followed by 0, and the first frame of a channel has nothing to be
                // compared with.
                const int seq = (f.data[2] << 8) | f.data[3];
                if (lastSeq.count(f.channel)) {
                    EXPECT_EQ((lastSeq[f.channel] + 1) & 0xFFFF, seq);
                }
                lastSeq[f.channel] = seq;
                frames[f.channel]++;
            }
            continue;
        }
        ASSERT_EQ(RTSP_FRAMER_MORE, item) << "no reply is due while playing";
        pollfd p{sock, POLLIN, 0};
        // The wait is kept to 50 ms so that the one-second limit is checked even when nothing
        // arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        // recv() writes straight into the framer's buffer, and commit() must be told the number of
        // bytes that really came, not the room asked for.
        uint8_t* room = framer->prepare(4096);
        const ssize_t n = recv(sock, room, 4096, 0);
        ASSERT_GT(n, 0);
        framer->commit(static_cast<size_t>(n));
    }
    // Only RTP frames are counted, so the two entries are the two media, not an RTP and RTCP pair.
    EXPECT_EQ(2u, frames.size()); // both media arrived
    for (const auto& [channel, n] : frames) EXPECT_GT(n, 5) << channel;
    // TEARDOWN reads on through the same framer, frames still flowing.
    EXPECT_EQ(0, h.close());
    EXPECT_EQ(1, h.teardownCalls);
    EXPECT_TRUE(h.errors.empty());
}
