// The real "gsvstart" thread on the simulated chip while the core's calls
// come from another thread, as the OSD and misc threads make them. Also run
// under ThreadSanitizer by tools/test.
#include "chip_fixture.h"

#include "hdmichip/kapi.h"
#include "platform/box_clock.h"

#include <chrono>
#include <thread>

namespace {
class ChipThreadTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        box_clock_test(true, 1000);
        ChipSimSource src;
        src.b5V = src.bSignal = true;
        chip_sim_set_source(src);
        chip_sim_set_display(0, chip_display());
        ASSERT_EQ(Gsv2002Init(), 0);
    }
    void TearDown() override
    {
        Gsv2002Stop();
        ChipTest::TearDown();
    }
};

TEST_F(ChipThreadTest, TmdsAndFollowModeCallsAgainstTheRunningThread)
{
    ASSERT_EQ(Gsv2002Start(), 0);
    std::thread core([] {
        for (int i = 0; i < 1000; ++i) {
            if (i % 2 == 0) GsvSetTmdsClose(4);
            else GsvSetTmdsOpen(4);
            GsvSetHdcpStart();
            GsvSetRemoteHdcpVersion(static_cast<uint8_t>(i & 1));
            GsvSetTxHdcpFollowMode(4, static_cast<uint8_t>(i % 5));
            GsvTxSinkInfo info;
            GsvGetTxVideoSinkMsg(4, &info);
        }
        GsvSetTmdsClose(4);
    });
    core.join();
    // The thread goes on (restarts and HDCP passes included); TMDS stays off.
    GsvSetSystemStart();
    for (int i = 0; i < 200; ++i) {
        ASSERT_FALSE(chip_sim_tx_tmds(0)) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Gsv2002Stop(), 0);
    EXPECT_FALSE(chip_sim_tx_tmds(0));
}
}  // namespace
