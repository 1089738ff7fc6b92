// The service cycle of "gsvstart" on the test clock, with its calls
// scripted: hot-plug edges, the restart rule and the HDCP pass.
#include "chip_fixture.h"

#include "platform/box_clock.h"

namespace {
// One scripted run: per cycle the hot-plug level and whether PlugRx and
// PlugTx are both stable; the HDCP logic clears its request at every pass
// from pass `clearAt` on (0: never).
struct CycleScript {
    std::vector<uint8_t> levels;
    std::vector<bool> stable;
    int clearAt = 1;
};
struct Seen {
    std::vector<int> passes, routes;
    std::vector<uint8_t> restart, hdcp;
    std::vector<uint64_t> passAt;  // clock of each pass
};

CycleScript g_script;
size_t g_cycle;
int g_passes, g_routes;
Seen g_seen;

Seen run(const CycleScript& s)
{
    g_script = s;
    g_passes = g_routes = 0;
    g_seen = Seen{};
    g_stGsvCycle.TxHpdLevel = [] { return g_script.levels[g_cycle]; };
    g_stGsvCycle.PlugRxState = [] { return static_cast<uint8_t>(g_script.stable[g_cycle] ? 9 : 4); };
    g_stGsvCycle.PlugTxState = [] { return static_cast<uint8_t>(g_script.stable[g_cycle] ? 10 : 3); };
    g_stGsvCycle.Update = [] {
        ++g_passes;
        g_seen.passAt.push_back(box_now_ms());
        if (g_script.clearAt > 0 && g_passes >= g_script.clearAt) g_bGsvHdcpStart = 0;
        return 0;
    };
    g_stGsvCycle.ConnectUpdate = [](AvDevice*) {
        ++g_routes;
        return 0;
    };
    for (g_cycle = 0; g_cycle < s.levels.size(); ++g_cycle) {
        const int p0 = g_passes, r0 = g_routes;
        GsvServiceCycle();
        g_seen.passes.push_back(g_passes - p0);
        g_seen.routes.push_back(g_routes - r0);
        g_seen.restart.push_back(g_bGsvRestart);
        g_seen.hdcp.push_back(g_bGsvHdcpStart);
    }
    return g_seen;
}

struct CycleRow {
    const char* name;
    CycleScript script;
    uint8_t restart0;
    std::vector<int> passes;
    std::vector<uint8_t> restart;
};

TEST_F(ChipTest, ServiceCycleFollowsTheHotPlugAndTheRestartRule)
{
    const CycleRow rows[] = {
        {"rising edge: restart and HDCP passes", {{0, 1}, {false, false}, 0}, 0, {0, 2}, {0, 1}},
        {"falling edge: one pass, then nothing", {{1, 0, 0, 0}, {true, true, true, true}, 2}, 0, {2, 1, 0, 0},
         {1, 1, 1, 1}},
        {"not, not, stable ends the restart", {{1, 1, 1}, {false, false, true}, 1}, 0, {2, 2, 0}, {1, 1, 0}},
        {"stable throughout keeps passing", {{1, 1, 1}, {true, true, true}, 1}, 0, {2, 2, 2}, {1, 1, 1}},
        {"restart at level 0 waits for the display", {{0, 0, 1}, {false, false, false}, 1}, 1, {0, 0, 2},
         {1, 1, 1}},
    };
    for (const CycleRow& r : rows) {
        hdmichip_test_reset();
        box_clock_test(true, 5000);
        g_bGsvRestart = r.restart0;
        const Seen s = run(r.script);
        EXPECT_EQ(s.passes, r.passes) << r.name;
        EXPECT_EQ(s.routes, r.passes) << r.name << ": a routing update after every pass";
        EXPECT_EQ(s.restart, r.restart) << r.name;
    }
}

TEST_F(ChipTest, TheHdcpPassRepeatsEachCycleUntilCleared)
{
    box_clock_test(true, 5000);
    // Restart ends in cycle 2; the HDCP logic is done at the fourth pass.
    const Seen s = run({{1, 1, 1, 1, 1}, {false, true, true, true, true}, 4});
    EXPECT_EQ(s.passes, (std::vector<int>{2, 1, 1, 0, 0}));
    EXPECT_EQ(s.hdcp, (std::vector<uint8_t>{1, 1, 0, 0, 0}));
    // The HDCP pass of cycle 2 comes 20 ms into the cycle.
    ASSERT_EQ(s.passAt.size(), 4u);
    EXPECT_EQ(s.passAt[2] - s.passAt[1], 100u + 20u);
}
}  // namespace
