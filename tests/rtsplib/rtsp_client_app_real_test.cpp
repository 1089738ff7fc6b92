// Live streams over UDP unicast and interleaved TCP from the real RTSP peer
// (tools/rtsp-server) to the core's callbacks: the stream matrix decoded by
// libavcodec, 100 stops and starts, the server killed mid-stream, and the
// probe program.
#include "stream_matrix.h"

#include <cstdio>
#include <sstream>

using namespace stream_matrix;

namespace {

// The first sixteen rows are eight stream names, once over UDP and once over TCP. Four more repeat
// h264-aac with basic and digest on both transports, and the last two are UDP streams whose names
// have no audio part.
const Row kRows[] = {
    {"udp_h264_aac", "h264-aac", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h264agg_pcmu", "h264agg-pcmu", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h264_pcma", "h264-pcma", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h264_pcm", "h264-pcm", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h265_aac44", "h265-aac44", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h265agg_pcmu", "h265agg-pcmu", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h265_pcma", "h265-pcma", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h265_pcm", "h265-pcm", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"tcp_h264_aac", "h264-aac", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"tcp_h264agg_pcmu", "h264agg-pcmu", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"tcp_h264_pcma", "h264-pcma", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"tcp_h264_pcm", "h264-pcm", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"tcp_h265_aac44", "h265-aac44", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"tcp_h265agg_pcmu", "h265agg-pcmu", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"tcp_h265_pcma", "h265-pcma", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"tcp_h265_pcm", "h265-pcm", RTSP_CLIENT_TRANSPORT_TCP, "none"},
    {"udp_h264_aac_basic", "h264-aac", RTSP_CLIENT_TRANSPORT_UDP, "basic"},
    {"udp_h264_aac_digest", "h264-aac", RTSP_CLIENT_TRANSPORT_UDP, "digest"},
    {"tcp_h264_aac_basic", "h264-aac", RTSP_CLIENT_TRANSPORT_TCP, "basic"},
    {"tcp_h264_aac_digest", "h264-aac", RTSP_CLIENT_TRANSPORT_TCP, "digest"},
    {"udp_h264_alone", "h264", RTSP_CLIENT_TRANSPORT_UDP, "none"},
    {"udp_h265_alone", "h265", RTSP_CLIENT_TRANSPORT_UDP, "none"},
};

class StreamMatrix : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(StreamMatrix, PlaysAndDecodes)
{
    // A non-null reason skips the test. GTEST_SKIP returns from the body, so playRow is not
    // reached on a machine that cannot run the row.
    if (const char* why = notHere(GetParam().transport, true)) GTEST_SKIP() << why;
    playRow(GetParam());
}

// ValuesIn copies the array into the suite. gtest needs the names from rowName to be unique and
// made of letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Rows, StreamMatrix, ::testing::ValuesIn(kRows), rowName);

TEST(RtspClientAppCycles, StopAndStartAHundredTimes)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_UDP, false)) GTEST_SKIP() << why;
    RealRtspServer server(serverArgs("h264-aac", "none"));
    ASSERT_TRUE(server.ok()) << server.output();
    // A stream that plays throughout keeps the shared media playing: each
    // cycle's PLAY then joins it instead of restarting the server's
    // pipeline, which a loaded machine can stretch past the reply wait.
    const RTSP_CLIENT_STREAM_FUNC_S none{};
    // The anchor is started before the first usage snapshot and stopped after the last comparison.
    // Its sockets and threads are thus in both counts and cancel out. Its callback table is all
    // zero, so a start must also work with no callback set.
    void* anchor = nullptr;
    ASSERT_EQ(0, RTSPCLIENT_LiveStreamStart(&anchor, server.url("/h264-aac").c_str(), RTSP_CLIENT_TRANSPORT_UDP, 1500,
                                            &none));
    StreamRecorder rec;
    rec.setCountOnly(true);
    const Usage before;
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        // Even cycles use UDP and odd ones TCP, fifty of each, so a leak in either transport adds
        // up over the run.
        const int transport = i % 2 ? RTSP_CLIENT_TRANSPORT_TCP : RTSP_CLIENT_TRANSPORT_UDP;
        // The reset comes before the start, so that the single stream information expected below
        // belongs to this cycle alone.
        rec.reset();
        void* handle = nullptr;
        ASSERT_TRUE(startAndSee(server, rec, transport, &handle, 1, 1)) << server.output();
        EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
        rec.seal();
        EXPECT_TRUE(rec.states().empty());
        EXPECT_EQ(1, rec.infoCount());
    }
    // The pause leaves time for a callback that outlived its Stop to arrive before late() is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0u, rec.late());
    const Usage after;
    EXPECT_EQ(before.fds, after.fds);
    EXPECT_EQ(before.threads, process_threads_back_to(before.threads));
    EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(anchor));
}

TEST(RtspClientAppServerKilled, Udp)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_UDP, false)) GTEST_SKIP() << why;
    killServer(RTSP_CLIENT_TRANSPORT_UDP, 2500);
}

TEST(RtspClientAppServerKilled, Tcp)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_TCP, false)) GTEST_SKIP() << why;
    killServer(RTSP_CLIENT_TRANSPORT_TCP, 11000);
}

// What a newcomer runs: the stream information, then per second at least
// 25 video units and about 47 AAC frames, and no state code.
TEST(RtspProbe, PrintsTheStreamArriving)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_TCP, false)) GTEST_SKIP() << why;
    RealRtspServer server(serverArgs("h264-aac", "none"));
    ASSERT_TRUE(server.ok()) << server.output();
    // The trailing 3 is the number of per-second lines expected at the end of the test. Error
    // output is thrown away, so only standard output is searched.
    const std::string cmd = std::string(BOX_BINARY_DIR) + "/rtsp_probe " + server.url("/h264-aac") + " tcp 3 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // pclose gives the wait status, so 0 means that the probe exited with code 0 and was not ended
    // by a signal.
    EXPECT_EQ(0, pclose(p));
    EXPECT_NE(std::string::npos, out.find("stream: video payload 96 (1920x1080 at 30), audio code 105 at 48000 Hz"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("state ")) << out;
    std::istringstream lines(out);
    std::string line;
    int seconds = 0;
    while (std::getline(lines, line)) {
        int s;
        unsigned units, keys, audio;
        // Only lines that convert all four numbers count. "1 s: 30 video units, 1 key units, 47
        // audio frames" gives 4, while the "stream:" line gives 0 and is passed over.
        if (sscanf(line.c_str(), "%d s: %u video units, %u key units, %u audio frames", &s, &units, &keys, &audio) != 4)
            continue;
        seconds++;
        EXPECT_GE(units, 25u) << line;
        EXPECT_GE(keys, 1u) << line;
        // An AAC frame holds 1024 samples, so 48000 / 1024 is about 46.9 frames a second. The
        // range of 40 to 60 leaves room for frames that fall on the other side of a second's edge.
        EXPECT_GE(audio, 40u) << line;
        EXPECT_LE(audio, 60u) << line;
    }
    // Without this count, output in which no line matched would pass the loop with nothing
    // checked.
    EXPECT_EQ(3, seconds) << out;
}
