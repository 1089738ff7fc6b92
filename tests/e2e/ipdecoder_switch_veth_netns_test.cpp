// The box's stream thread stops waiting the moment something changes: a
// source change, a transport change or the shut-down ends the wait for an
// encoder that never answers "stream get" and the wait for an RTSP server
// that drips its reply a byte a second. End to end inside tools/netns-run
// --veth: the box binary, scripted encoders and a good one on the peer end,
// the dripping server beside the box; the call log shows the first unit.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/sim_encoder.h"
#include "e2e/veth_box_test.h"
#include "rtsp_script_server.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/box_net.h"

using e2e::peer_netns;
using e2e::SimEncoder;
using e2e::spawn;
using e2e::wait_exit;
using Clock = std::chrono::steady_clock;

namespace {

// From tools/ctl's return (its request left at most 0.3 s before), against
// what held the thread before: the new encoder's first unit comes before the
// 3 s answer wait (or the 10 s reply wait) of the old one could have ended,
// and a wait is cut, or the box has stopped, before the 3 s answer wait
// would have ended on its own.
constexpr int kPlayBoundMs = 3000;
constexpr int kCutBoundMs = 3000;

int64_t msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

enum Wait { SILENT_ENCODER, DRIPPING_SERVER };
enum Trigger { SOURCE_CHANGE, TRANSPORT_CHANGE, SHUTDOWN };

struct Row {
    const char* name;
    Wait wait;
    Trigger trigger;
};

class IpdecoderSwitchTest : public e2e::VethBoxTest, public ::testing::WithParamInterface<Row> {
protected:
};

} // namespace

TEST_P(IpdecoderSwitchTest, AChangeEndsTheWaitAtOnce)
{
    const Row& row = GetParam();
    // The dripping server answers DESCRIBE a byte each half second: each
    // read comes in time, so only the 10 s limit of the exchange ends it.
    RtspScriptServer drip;
    ASSERT_TRUE(drip.ok());
    RtspScriptServer::Step slow;
    for (char c : RtspScriptServer::reply(200, "Content-Type: application/sdp\r\n", "v=0\r\n"))
        slow.segments.push_back({std::string(1, c), 500});
    drip.script({slow, slow, slow});
    drip.start();
    // Encoder 20 never answers; encoder 21 names the dripping server.
    const std::string script =
        "{\"targets\": {\"20\": {\"mode\": \"silent\"}, \"21\": {\"stream\": [{\"id\": 21, \"status\": \"true\", "
        "\"width\": \"320\", \"height\": \"240\", \"vsync\": \"12\", \"async\": \"48000\", \"url\": \"" +
        drip.url("/drip") + "\", \"hdcp\": 0, \"rtspmip\": \"\"}]}}}";
    writeFile("/encoders.json", script);
    const int waitId = row.wait == SILENT_ENCODER ? 20 : 21;
    writeFile("/etc/app.ini", "[matrixattr]\nvideomatrixid = " + std::to_string(waitId) + "\n");

    SimEncoder scripted(m_root, 99, {"--script", m_root + "/encoders.json", "--video", "none"});
    SimEncoder good(m_root, 12, {"--video", "h264", "--size", "320x240"});
    ASSERT_TRUE(scripted.waitReady(60)) << scripted.output();
    ASSERT_TRUE(good.waitReady(60)) << good.output();

    m_box = spawn(m_root, m_root + "/ipdecoder.log", "eth0");
    ASSERT_GT(m_box, 0);
    // In the wait: the request is out (the silent encoder's first "stream
    // get" goes at start; the dripping server has the DESCRIBE).
    bool waiting = false;
    for (int i = 0; i < 400 && !waiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waiting = row.wait == SILENT_ENCODER ? boxLog().find("\"stream get\"") != std::string::npos
                                             : drip.waitRequests(1, 0);
    }
    ASSERT_TRUE(waiting) << boxLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    switch (row.trigger) {
    case SOURCE_CHANGE: {
        matrixSet(12);
        const Clock::time_point t0 = Clock::now();
        bool played = false;
        while (!played && msSince(t0) < 10000) {
            played = streamUnits() > 0;
            if (!played) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(played) << boxLog();
        EXPECT_LE(msSince(t0), kPlayBoundMs) << boxLog();
        break;
    }
    case TRANSPORT_CHANGE: {
        // The wait (or the pause after it) ends and the box asks again: the
        // encoder once more, or the server with a new connection.
        const std::string asked = "\"stream get\"";
        auto count = [&] {
            const std::string log = boxLog();
            size_t n = 0;
            for (size_t at = log.find(asked); at != std::string::npos; at = log.find(asked, at + 1)) n++;
            return n;
        };
        const size_t before = count();
        ctl("config set video transport protocol", "{\"protocol\": 2}");
        const Clock::time_point t0 = Clock::now();
        bool again = false;
        while (!again && msSince(t0) < 10000) {
            again = row.wait == SILENT_ENCODER ? count() > before
                                               : boxLog().find("reply wait cut short") != std::string::npos;
            if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(again) << boxLog();
        EXPECT_LE(msSince(t0), kCutBoundMs) << boxLog();
        break;
    }
    case SHUTDOWN: {
        const Clock::time_point t0 = Clock::now();
        kill(m_box, SIGTERM);
        EXPECT_GE(wait_exit(m_box, 10), 0);
        m_box = -1;
        EXPECT_LE(msSince(t0), kCutBoundMs);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, IpdecoderSwitchTest,
                         ::testing::Values(Row{"silent_source", SILENT_ENCODER, SOURCE_CHANGE},
                                           Row{"silent_transport", SILENT_ENCODER, TRANSPORT_CHANGE},
                                           Row{"silent_shutdown", SILENT_ENCODER, SHUTDOWN},
                                           Row{"drip_source", DRIPPING_SERVER, SOURCE_CHANGE},
                                           Row{"drip_transport", DRIPPING_SERVER, TRANSPORT_CHANGE},
                                           Row{"drip_shutdown", DRIPPING_SERVER, SHUTDOWN}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });
