// The stream client against servers that behave as standard RTSP servers
// do: a session that ends after a few silent seconds (kept open by
// keep-alives over UDP and TCP, OPTIONS where GET_PARAMETER is refused), and
// H.265 whose parameter sets travel only in the description.
#include "stream_matrix.h"

#include <algorithm>

using namespace stream_matrix;

namespace {

// Request lines of one method.
std::vector<std::string> linesOf(const RealRtspServer& server, const std::string& method)
{
    std::vector<std::string> out;
    for (const std::string& l : server.requests())
        if (l.rfind("request " + method + " ", 0) == 0) out.push_back(l);
    return out;
}

bool expired(const RealRtspServer& server) { return server.output().find("expired session") != std::string::npos; }

// Waits up to `ms` until `pictures` pictures (first slices) have come after
// the first H.265 VPS: however slowly a loaded machine delivers them.
bool waitPicturesAfterVps(StreamRecorder& rec, size_t pictures, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const std::vector<RecordedUnit> units = rec.video();
        size_t n = 0;
        bool seen = false;
        for (const RecordedUnit& u : units) {
            seen = seen || rawType(u) == 32;
            if (seen && vcl(u) && firstSlice(u)) n++;
        }
        if (n >= pictures) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

struct KeepAliveRow {
    const char* name;
    int transport;
    bool refuseGetParameter;
};

class KeepAlive : public ::testing::TestWithParam<KeepAliveRow> {};

} // namespace

// A server whose sessions end after 4 silent seconds: 15 s of play keep
// flowing, the server never lets the session expire, and a keep-alive goes
// out about every 2 s (OPTIONS once GET_PARAMETER was refused).
TEST_P(KeepAlive, FifteenSecondsPastAFourSecondTimeout)
{
    const KeepAliveRow& row = GetParam();
    if (const char* why = notHere(row.transport, false)) GTEST_SKIP() << why;
    std::vector<std::string> args = {"--session-timeout", "4", "--stream", "h264"};
    if (row.refuseGetParameter) args.push_back("--refuse-get-parameter");
    RealRtspServer server(args);
    ASSERT_TRUE(server.ok()) << server.output();
    StreamRecorder rec;
    rec.setCountOnly(true);
    const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
    void* handle = nullptr;
    ASSERT_EQ(0, RTSPCLIENT_LiveStreamStart(&handle, server.url("/h264").c_str(), row.transport, 1500, &funcs));
    ASSERT_TRUE(rec.waitVideo(10, 5000));
    // Units still arrive in each of the last seconds.
    size_t before = rec.videoCount();
    for (int s = 0; s < 15; s++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const size_t now = rec.videoCount();
        if (s >= 5) {
            EXPECT_GT(now, before) << "no unit in second " << s;
        }
        before = now;
    }
    EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
    rec.seal();
    for (const RecordedState& s : rec.states()) ADD_FAILURE() << "onState " << s.code;
    EXPECT_FALSE(expired(server)) << server.output();

    const size_t gets = linesOf(server, "GET_PARAMETER").size();
    const size_t options = linesOf(server, "OPTIONS").size();
    if (row.refuseGetParameter) {
        EXPECT_EQ(1u, gets);
        EXPECT_GE(options, 5u);
    } else {
        EXPECT_GE(gets, 5u);
        EXPECT_LE(gets, 9u);
        EXPECT_EQ(0u, options);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, KeepAlive,
                         ::testing::Values(KeepAliveRow{"udp", RTSP_CLIENT_TRANSPORT_UDP, false},
                                           KeepAliveRow{"tcp", RTSP_CLIENT_TRANSPORT_TCP, false},
                                           KeepAliveRow{"udp_refused", RTSP_CLIENT_TRANSPORT_UDP, true},
                                           KeepAliveRow{"tcp_refused", RTSP_CLIENT_TRANSPORT_TCP, true}),
                         [](const ::testing::TestParamInfo<KeepAliveRow>& i) { return std::string(i.param.name); });

// Without a timeout in the Session header nothing is sent during play.
TEST(KeepAliveNone, NoTimeoutNoRequest)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_UDP, false)) GTEST_SKIP() << why;
    // GStreamer's server names the timeout unless it is its default of 60 s.
    RealRtspServer server({"--session-timeout", "60", "--stream", "h264"});
    ASSERT_TRUE(server.ok()) << server.output();
    StreamRecorder rec;
    rec.setCountOnly(true);
    const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
    void* handle = nullptr;
    ASSERT_EQ(0, RTSPCLIENT_LiveStreamStart(&handle, server.url("/h264").c_str(), RTSP_CLIENT_TRANSPORT_UDP, 1500,
                                            &funcs));
    ASSERT_TRUE(rec.waitVideo(10, 5000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
    EXPECT_TRUE(linesOf(server, "GET_PARAMETER").empty());
    EXPECT_TRUE(linesOf(server, "OPTIONS").empty());
}

// H.265 whose sets come only in the description, key frames CRA: the first
// units at the core are the description's VPS, SPS and PPS, then the IRAP
// unit, and what follows decodes.
TEST(H265SetsFromDescription, InjectedInFrontOfTheFirstIrap)
{
    for (int transport : {RTSP_CLIENT_TRANSPORT_UDP, RTSP_CLIENT_TRANSPORT_TCP}) {
        SCOPED_TRACE(transport);
        if (const char* why = notHere(transport, true)) GTEST_SKIP() << why;
        StreamRecorder rec;
        const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
        void* handle = nullptr;
        std::unique_ptr<RealRtspServer> server;
        ASSERT_NO_FATAL_FAILURE(
            startOnNewServer({"--stream", "h265sdp"}, "/h265sdp", transport, Place{}, rec, funcs, &handle, &server));
        const bool bPictures = waitPicturesAfterVps(rec, 40, 60000);
        EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
        rec.seal();
        ASSERT_TRUE(bPictures) << rec.video().size() << " units";

        const std::vector<RecordedUnit> units = rec.video();
        size_t vps = 0;
        while (vps < units.size() && rawType(units[vps]) != 32) vps++;
        ASSERT_LT(vps + 3, units.size());
        // Nothing before the sets a decoder could start at.
        for (size_t i = 0; i < vps; i++) EXPECT_FALSE(rawType(units[i]) >= 16 && rawType(units[i]) <= 21);
        const int want[] = {32, 33, 34};
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(want[k], rawType(units[vps + k]));
            EXPECT_EQ(uint32_t(want[k]), units[vps + k].type);
            EXPECT_TRUE(units[vps + k].injected);
            EXPECT_EQ(0u, units[vps + k].key);
            EXPECT_EQ(units[vps + 3].pts, units[vps + k].pts);
        }
        const int irap = rawType(units[vps + 3]);
        EXPECT_TRUE(irap >= 16 && irap <= 21) << irap;
        // Injected once: no set after it, from the description or the stream.
        for (size_t i = vps + 3; i < units.size(); i++) {
            EXPECT_FALSE(units[i].injected);
            EXPECT_FALSE(rawType(units[i]) >= 32 && rawType(units[i]) <= 34) << "unit " << i;
        }
        AvUnits window;
        for (size_t i = vps; i < units.size(); i++) window.push_back(units[i].data);
        const AvVideoResult v = av_decode_video(98, window);
        EXPECT_EQ(0, v.errors);
        EXPECT_GE(v.pictures, 40);
        EXPECT_EQ(320, v.width);
    }
}

// VLC as the server (unicast UDP): its absolute control URLs, its sets only
// in the description for H.265, and its 60 s session timeout (the long rows
// run by hand: bench/vlc-interop).
TEST(VlcServer, H264AacOverUdp)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_UDP, true)) GTEST_SKIP() << why;
    if (const char* why = vlcMissing()) GTEST_SKIP() << why;
    playVlc("h264", RTSP_CLIENT_TRANSPORT_UDP, 4);
}

TEST(VlcServer, H265AacOverUdp)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_UDP, true)) GTEST_SKIP() << why;
    if (const char* why = vlcMissing()) GTEST_SKIP() << why;
    playVlc("h265", RTSP_CLIENT_TRANSPORT_UDP, 4);
}
