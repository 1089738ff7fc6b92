// The core's calls into the chip: TMDS on/off, HDCP follow mode, the sink
// snapshot, the stack lock against the service cycle, and the thread.
#include "chip_fixture.h"

#include "platform/box_clock.h"

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {
// The recording table goes in after the base set-up and starts with an empty call log and no fill
// hook, so a callback left by an earlier test cannot run here.
class ChipCallsTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        UapiRecorder::install();
    }
    // Zeroed for each test, but the ports point at these records only once the test calls
    // install(); a test can therefore also exercise the time before the ports have records.
    ChipTestRecords m_rec;
};

// The forced-off flag in the transmitter record decides whether a call reaches the driver: a close
// with the flag set and an open with it clear are both silent. The flag is kept per port, so port
// 5 still mutes after port 4 was reopened.
TEST_F(ChipCallsTest, TmdsCloseMutesOnceAndOpenUndoesOnlyAClose)
{
    m_rec.install();
    GsvSetTmdsOpen(4);
    EXPECT_TRUE(UapiRecorder::calls().empty()) << "already on";
    GsvSetTmdsClose(4);
    GsvSetTmdsClose(4);
    EXPECT_EQ(UapiRecorder::calls(), std::vector<std::string>{"AvUapiTxMuteTmds(4,1)"});
    EXPECT_EQ(m_rec.astTx[0].u8TmdsForcedOff, 1);
    GsvSetTmdsOpen(4);
    EXPECT_EQ(UapiRecorder::calls().back(), "AvUapiTxMuteTmds(4,0)");
    EXPECT_EQ(m_rec.astTx[0].u8TmdsForcedOff, 0);
    GsvSetTmdsClose(5);
    EXPECT_EQ(UapiRecorder::calls().back(), "AvUapiTxMuteTmds(5,1)");
    // Port 3 is not a transmitter, so the count stays at the three calls made so far: (4,1), (4,0)
    // and (5,1).
    GsvSetTmdsClose(3);
    EXPECT_EQ(UapiRecorder::calls().size(), 3u);
}

TEST_F(ChipCallsTest, ReopeningAProtectedOutputAsksForTheCiphersBack)
{
    m_rec.install();
    for (uint32_t need : {3u, 0u}) {
        // Cleared in each round, or the request raised for need 3 would still stand when need 0 is
        // checked.
        g_bGsvHdcpStart = 0;
        m_rec.astTxHdcp[0].u32HdcpNeed = need;
        GsvSetTmdsClose(4);
        GsvSetTmdsOpen(4);
        EXPECT_EQ(g_bGsvHdcpStart, need != 0 ? 1 : 0) << need;
    }
}

TEST_F(ChipCallsTest, FollowModeOnlyForTheTransmitters)
{
    m_rec.install();
    // A port that is no transmitter must leave the record of port 4 alone and raise no event; the
    // accepted call below does both.
    EXPECT_EQ(GsvSetTxHdcpFollowMode(3, 4), 3);
    EXPECT_EQ(m_rec.astTxHdcp[0].u8FollowMode, 0);
    EXPECT_TRUE(chip_event_lines().empty());
    StdoutCapture quiet;
    EXPECT_EQ(GsvSetTxHdcpFollowMode(4, 4), 0);
    EXPECT_EQ(m_rec.astTxHdcp[0].u8FollowMode, 4);
    EXPECT_EQ(chip_event_lines(), std::vector<std::string>{"AvHandleEvent(Port4, 11, 0, 0)"});
    GsvSetRemoteHdcpVersion(1);
    EXPECT_EQ(m_rec.stRxHdcp.u8NetworkSourceHdcp, 1);
}

TEST_F(ChipCallsTest, SinkSnapshotFollowsTheHotPlug)
{
    GsvTxSinkInfo info{};
    // 7 is a marker: if the snapshot wrote anything without records, it would be lost.
    info.u32HpdState = 7;
    GsvGetTxVideoSinkMsg(4, &info);
    EXPECT_EQ(info.u32HpdState, 7u) << "no records before the chip is up: untouched";
    GsvSetTmdsClose(4);
    GsvSetTxHdcpFollowMode(4, 2);
    GsvSetRemoteHdcpVersion(1);
    EXPECT_TRUE(UapiRecorder::calls().empty());

    m_rec.install();
    m_rec.astTx[0].u32HpdState = 1;
    m_rec.astTx[0].u8HdmiMode = 1;
    m_rec.astTx[0].u8VideoOk = 1;
    // Format, clock and sample rate get different values, so a field copied to the wrong place
    // shows.
    m_rec.astVideo[0].u32Vic = 16;
    m_rec.astVideo[0].u16PixelClock = 148;
    m_rec.astAudio[0].u32SampleRate = 2;
    GsvGetTxVideoSinkMsg(4, &info);
    EXPECT_EQ(info.u32HpdState, 1u);
    EXPECT_EQ(info.u8HdmiMode, 1);
    EXPECT_EQ(info.au8TxBytes[1], 1) << "video ok is the second byte after the sink-HDMI byte";
    EXPECT_EQ(info.au8Vic[0], 16);
    EXPECT_EQ(info.u16PixelFreq, 148);
    EXPECT_EQ(info.u32SampleFreq, 2u);
    // Only the hot plug changes between the two reads, which shows that the snapshot is taken from
    // the records at each call.
    m_rec.astTx[0].u32HpdState = 0;
    GsvGetTxVideoSinkMsg(4, &info);
    EXPECT_EQ(info.u32HpdState, 0u);
    info.u32HpdState = 9;
    GsvGetTxVideoSinkMsg(6, &info);
    EXPECT_EQ(info.u32HpdState, 9u);
}

// Two threads meet at the stack lock. The service cycle holds it inside the routing update, the
// close arrives and has to wait, and the order list shows which of them finished first.
TEST_F(ChipCallsTest, ACloseDuringTheRoutingUpdateWaitsForIt)
{
    m_rec.install();
    box_clock_test(true, 1000);
    // Static because the hooks below are lambdas without captures; they are reset by hand, as
    // statics keep their values when the test is repeated in one process.
    static std::atomic<int> s_entered;
    static std::atomic<int> s_waiting;
    static std::mutex s_orderMutex;
    static std::vector<std::string> s_order;
    s_entered = s_waiting = 0;
    s_order.clear();
    static uint8_t s_level;
    s_level = 1;
    // A wait for an outcome, bounded so that a close that does not wait
    // shows as the wrong order rather than a hang.
    static const auto wait_for = [](const std::atomic<int>& flag) {
        // At most 10000 sleeps of 1 ms, so about ten seconds before the test goes on regardless.
        for (int i = 0; i < 10000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Runs when a caller finds the stack lock taken; setting the flag is what lets the routing
    // update finish.
    g_pfnGsvStackWait = [] { s_waiting = 1; };
    g_stGsvCycle.TxHpdLevel = [] { return s_level; };
    g_stGsvCycle.Update = [] { return 0; };
    // The routing update holds on until the close is seen waiting for it.
    g_stGsvCycle.ConnectUpdate = [](AvDevice*) {
        // Only the cycle at level 0 blocks. The first cycle runs on the main thread before the
        // closing thread exists, so waiting there would use up the whole bound.
        if (s_level == 0) {
            s_entered = 1;
            wait_for(s_waiting);
            std::lock_guard<std::mutex> lock(s_orderMutex);
            s_order.push_back("routing done");
        }
        return 0;
    };
    // Runs inside each recorded port call, so "mute" enters the list at the moment the driver is
    // reached, and an unexpected further call would show as an extra entry.
    UapiRecorder::fill() = [](AvPort*) {
        std::lock_guard<std::mutex> lock(s_orderMutex);
        s_order.push_back("mute");
    };
    // Leaves level 1 as the last level seen, which makes the 0 of the next cycle a falling edge.
    GsvServiceCycle();  // level 1
    s_level = 0;
    std::thread cycle([] { GsvServiceCycle(); });  // falling edge: pass and routing
    // The close may start only once the cycle is inside the routing update; earlier it could take
    // the lock first.
    wait_for(s_entered);
    std::thread osd([] { GsvSetTmdsClose(4); });
    cycle.join();
    osd.join();
    g_pfnGsvStackWait = nullptr;
    // The right order alone could be luck of scheduling; this shows that the close really met a
    // held lock.
    EXPECT_EQ(s_waiting, 1);
    EXPECT_EQ(s_order, (std::vector<std::string>{"routing done", "mute"}));
}

TEST_F(ChipCallsTest, TheServiceThreadStartsOnceAfterInitAndStops)
{
    box_clock_test(true, 1000);
    // Starting needs a finished init, while stopping with no thread running succeeds.
    EXPECT_EQ(Gsv2002Start(), -1);
    EXPECT_EQ(Gsv2002Stop(), 0);
    {
        StdoutCapture quiet;
        ASSERT_EQ(Gsv2002Init(), 0);
    }
    static std::mutex s_m;
    static std::string s_name;
    static std::atomic<int> s_cycles;
    s_cycles = 0;
    // The cycle asks for the level on its own thread, so this hook can both count cycles and read
    // the name of the thread it runs on.
    g_stGsvCycle.TxHpdLevel = [] {
        // PR_GET_NAME writes up to 16 bytes, the terminating zero included.
        char name[16] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        std::lock_guard<std::mutex> lock(s_m);
        s_name = name;
        ++s_cycles;
        return uint8_t{0};
    };
    ASSERT_EQ(Gsv2002Start(), 0);
    EXPECT_EQ(Gsv2002Start(), 0) << "no second thread";
    while (s_cycles < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Gsv2002Stop(), 0);
    const int n = s_cycles;
    // Time for a thread that had outlived the stop to raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s_cycles, n) << "joined: no cycle after the stop";
    // Read without the mutex, since the joined thread can no longer write it.
    EXPECT_EQ(s_name, "gsvstart");
    EXPECT_EQ(g_bGsvStartFlag, 0);
}
}  // namespace
