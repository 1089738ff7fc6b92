// The whole chip stack on the simulated chip with the real driver and the
// test clock: Gsv2002Init, then the service cycle of "gsvstart" again and
// again, as the box runs it. The SoC drives the receiver (5 V and a signal);
// a display comes and goes on transmitter A. Each test names its bound on
// cycles.
#include "chip_fixture.h"

#include "hdmichip/av_edid_manage.h"
#include "hdmichip/kapi.h"
#include "platform/box_clock.h"

#include <algorithm>
#include <functional>

namespace {
constexpr uint8_t kTxAPhy = 0x60;

// Passes run, and the receiver's hot plug after each.
int g_passes = 0;
std::vector<bool> g_hpdAfterPass;
int counting_pass()
{
    ++g_passes;
    const int r = AvApiUpdate();
    g_hpdAfterPass.push_back(chip_sim_rx_hpd());
    return r;
}

class ChipBringUpTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        box_clock_test(true, 1000);
        ChipSimSource src;
        src.b5V = src.bSignal = true;
        chip_sim_set_source(src);
        ASSERT_EQ(Gsv2002Init(), 0);
        g_passes = 0;
        g_stGsvCycle.Update = counting_pass;
    }
    // Cycles until the condition holds: how many it took, or 0 when it did
    // not hold within the bound.
    int cycles_until(const std::function<bool()>& done, int max)
    {
        for (int i = 1; i <= max; ++i) {
            GsvServiceCycle();
            if (done()) return i;
        }
        return 0;
    }
    uint8_t plugrx() { return *g_Gsv2K2Ports[0].pu8PlugRxState; }
    uint8_t plugtx() { return *g_Gsv2K2Ports[1].pu8PlugTxState; }
    AvTxHdcp& hdcp() { return *g_Gsv2K2Ports[1].pstTxHdcp; }
    bool chain_up() { return plugrx() == PlugRxStable && plugtx() == PlugTxStable; }
    // A display plugged into transmitter A, up to the running chain.
    void bring_up(const ChipSimDisplay& d, int max = 80)
    {
        chip_sim_set_display(0, d);
        ASSERT_GT(cycles_until([&] { return chain_up() && !g_bGsvRestart; }, max), 0)
            << "PlugRx " << int{plugrx()} << " PlugTx " << int{plugtx()};
    }
    uint32_t sink_field6()
    {
        GsvTxSinkInfo info{};
        GsvGetTxVideoSinkMsg(4, &info);
        return info.u32HpdState;
    }
};

// The display's EDID with another product code (checksum kept valid).
std::vector<uint8_t> other_display()
{
    std::vector<uint8_t> e = chip_display().edid;
    e[10] ^= 0x55;
    e[127] = static_cast<uint8_t>(e[127] - (e[10] - (e[10] ^ 0x55)));
    return e;
}

TEST_F(ChipBringUpTest, HotPlugOfAnHdmiDisplay)
{
    bring_up(chip_display(), 80);
    EXPECT_TRUE(chip_sim_rx_hpd());
    const std::vector<uint8_t> soc = chip_sim_rx_soc_edid();
    ASSERT_EQ(soc.size(), 256u);
    EXPECT_EQ(edid_decode(m_root, soc, "-P"), "1.1.0.0\n");
    const std::string all = edid_decode(m_root, soc, "");
    EXPECT_EQ(all.find("(should be"), std::string::npos) << all;
    EXPECT_EQ(chip_sim_peek(kTxAPhy, 0xF2), 0xFF);
    EXPECT_TRUE(chip_sim_tx_tmds(0));
    EXPECT_FALSE(chip_sim_tx_av_mute(0));
    EXPECT_EQ(sink_field6(), 1u);
    EXPECT_EQ(g_bGsvRestart, 0);
    // The source's AVI (VIC 16) reaches the display with 16:9.
    const ChipSimTxAvi avi = chip_sim_tx_avi(0);
    EXPECT_TRUE(avi.bSent);
    EXPECT_EQ(avi.u8Vic, 16);
    EXPECT_EQ(avi.u8Aspect, 2);
    EXPECT_EQ(chip_dbg_count("Port0: PlugRxStable"), 1u);
    EXPECT_GE(chip_dbg_count("Port4: PlugTxStable"), 1u);
}

// The source's audio, one kind after the other while the chain runs: the
// receiver routes its type (audio register 0x01: enable bits 3..2, one-bit
// audio bit 4; PCM also sets register 0x03 bit 7) and the display gets the
// sample packets with their packet-type code, the InfoFrame and the
// channel status with its sampling frequency.
TEST_F(ChipBringUpTest, SourceAudioReachesTheReceiverAndTheDisplay)
{
    struct Row {
        const char* name;
        uint8_t kind;
        uint8_t rx01;  // audio register 0x01 bits 4..1
        uint8_t code;  // the display's packet-type code
        uint8_t freq;  // channel-status sampling frequency
        uint32_t type; // the audio type transmitter A's record takes over
    };
    const Row rows[] = {
        {"PCM", 0, 0x0C, 0, 2, 1},
        {"HBR", 1, 0x0C, 4, 9, 9},
        {"one-bit audio", 2, 0x1C, 2, 2, 7},
    };
    bring_up(chip_display(), 80);
    for (const Row& r : rows) {
        ChipSimSource src = chip_sim_source();
        src.bAudio = true;
        src.u8AudioKind = r.kind;
        chip_sim_set_source(src);
        const int n = cycles_until(
            [&] {
                const ChipSimTxAudio a = chip_sim_tx_audio(0);
                return (chip_sim_peek(0x22, 0x01) & 0x1E) == r.rx01 && a.bSamples && a.u8Code == r.code;
            },
            40);
        ASSERT_GT(n, 0) << r.name << ": receiver 0x01 = " << int{chip_sim_peek(0x22, 0x01)} << ", display code "
                        << int{chip_sim_tx_audio(0).u8Code};
        const ChipSimTxAudio a = chip_sim_tx_audio(0);
        EXPECT_TRUE(a.bInfoFrame) << r.name;
        EXPECT_TRUE(a.bChannelStatus) << r.name;
        EXPECT_EQ(a.u8Frequency, r.freq) << r.name;
        EXPECT_EQ(g_Gsv2K2Ports[1].pstAudio->u32AudioType, r.type) << r.name;
        if (r.kind == 0) { EXPECT_EQ(chip_sim_peek(0x22, 0x03) & 0x80, 0x80); }
        EXPECT_TRUE(chip_sim_tx_tmds(0)) << r.name;
    }
    EXPECT_EQ(chip_dbg_count("Port0: 48KHz Detected"), 2u);
    EXPECT_EQ(chip_dbg_count("Port0: HBR Detected"), 1u);
}

TEST_F(ChipBringUpTest, UnplugAndPlugAgain)
{
    bring_up(chip_display(), 80);
    // Unplug: one pass, then nothing.
    ChipSimDisplay d = chip_display();
    d.bConnected = false;
    chip_sim_set_display(0, d);
    g_passes = 0;
    for (int i = 0; i < 10; ++i) GsvServiceCycle();
    EXPECT_EQ(g_passes, 1);
    EXPECT_EQ(plugtx(), PlugTxReset);
    EXPECT_EQ(sink_field6(), 0u);
    // The same display again: the SoC's EDID memory is not written.
    const uint32_t u32Writes = chip_sim_rx_edid_writes();
    bring_up(chip_display(), 80);
    EXPECT_EQ(chip_sim_rx_edid_writes(), u32Writes);
    // Another display: the hot plug stays low for 15 passes or more while
    // the memory is rewritten, then rises again.
    d.bConnected = false;
    chip_sim_set_display(0, d);
    for (int i = 0; i < 3; ++i) GsvServiceCycle();
    ChipSimDisplay other = chip_display();
    other.edid = other_display();
    chip_sim_set_display(0, other);
    g_hpdAfterPass.clear();
    ASSERT_GT(cycles_until([&] { return chain_up() && !g_bGsvRestart; }, 100), 0);
    // The longest run of passes with the line low, which must end high.
    size_t run = 0, longest = 0;
    for (bool bHigh : g_hpdAfterPass) {
        run = bHigh ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 15u);
    EXPECT_TRUE(chip_sim_rx_hpd());
    EXPECT_GT(chip_sim_rx_edid_writes(), u32Writes);
    EXPECT_EQ(chip_sim_rx_soc_edid()[10], other.edid[10]);
}

// The misc thread's order: request, source HDCP, follow mode.
void follow(uint8_t u8Source, uint8_t u8Mode)
{
    GsvSetHdcpStart();
    GsvSetRemoteHdcpVersion(u8Source);
    GsvSetTxHdcpFollowMode(4, u8Mode);
}

TEST_F(ChipBringUpTest, HdcpFollowModes)
{
    bring_up(chip_display(2), 80);
    follow(1, 0);
    ASSERT_GT(cycles_until([] { return g_bGsvHdcpStart == 0; }, 40), 0);
    ChipSimTxHdcp s = chip_sim_tx_hdcp(0);
    EXPECT_TRUE(s.bEngine && s.bCipher1p4 && !s.bEngine2p2);
    EXPECT_EQ(chip_dbg_count("===hdcp14===running"), 1u);

    follow(1, 4);
    ASSERT_GT(cycles_until([] { return g_bGsvHdcpStart == 0; }, 40), 0);
    s = chip_sim_tx_hdcp(0);
    EXPECT_TRUE(s.bEngine2p2 && s.bCipher2p2);
    EXPECT_EQ(chip_dbg_count("===hdcp22===running"), 1u);

    follow(1, 2);
    ASSERT_GT(cycles_until([] { return g_bGsvHdcpStart == 0; }, 40), 0);
    for (int i = 0; i < 5; ++i) GsvServiceCycle();
    s = chip_sim_tx_hdcp(0);
    EXPECT_FALSE(s.bCipher1p4 || s.bCipher2p2);
    EXPECT_EQ(chip_dbg_count("===hdcpnone===running"), 1u);
}

TEST_F(ChipBringUpTest, FailingAuthenticationCountsErrors)
{
    ChipSimDisplay d = chip_display(1);
    d.bAuthFails = true;
    bring_up(d, 80);
    follow(0, 3);
    // Every error is counted, up to 255 and no further; blank and audio mute
    // follow the error of each poll. Bound: 2000 cycles.
    uint8_t u8Last = 0;
    bool bBlankSeen = false;
    int atMax = 0;
    for (int i = 0; i < 2000 && atMax < 20; ++i) {
        GsvServiceCycle();
        const uint8_t u8Count = hdcp().u8ErrorCount;
        ASSERT_GE(u8Count, u8Last) << i;
        u8Last = u8Count;
        atMax += u8Count == 255;
        const AvPort& a = g_Gsv2K2Ports[1];
        EXPECT_EQ(a.pstAudio->u8AudioMute, a.pstVideo->u8BlankOutput) << i;
        EXPECT_EQ(chip_sim_tx_blank(0), a.pstVideo->u8BlankOutput == 1) << i;
        bBlankSeen = bBlankSeen || a.pstVideo->u8BlankOutput == 1;
    }
    EXPECT_EQ(atMax, 20) << "the count stays at 255";
    EXPECT_TRUE(bBlankSeen);
    EXPECT_EQ(chip_dbg_count("===hdcp14===running") + chip_dbg_count("===hdcp22===running"), 0u);
    EXPECT_EQ(g_bGsvHdcpStart, 1) << "the request stays";
}

TEST_F(ChipBringUpTest, TmdsCloseHoldsThroughRestartsAndOpenBringsTheCipherBack)
{
    bring_up(chip_display(1), 80);
    follow(0, 3);
    ASSERT_GT(cycles_until([] { return g_bGsvHdcpStart == 0; }, 40), 0);
    GsvSetTmdsClose(4);
    EXPECT_EQ(chip_sim_peek(kTxAPhy, 0xF2), 0x70);
    ChipSimTxHdcp s = chip_sim_tx_hdcp(0);
    EXPECT_FALSE(s.bCipher1p4 || s.bCipher2p2);
    for (int i = 0; i < 50; ++i) {
        if (i % 10 == 0) GsvSetSystemStart();
        GsvServiceCycle();
        ASSERT_EQ(chip_sim_peek(kTxAPhy, 0xF2) & 0x80, 0) << i;
    }
    GsvSetTmdsOpen(4);
    EXPECT_EQ(chip_sim_peek(kTxAPhy, 0xF2), 0xFF);
    ASSERT_GT(cycles_until([] { return chip_sim_tx_hdcp(0).bCipher1p4; }, 40), 0);
}

TEST_F(ChipBringUpTest, BadEdidChecksumFallsBackToTheDefaultEdid)
{
    ChipSimDisplay d = chip_display();
    d.edid[127] ^= 0x01;
    chip_sim_set_display(0, d);
    bool bTransmit = false;
    ASSERT_GT(cycles_until(
                  [&] {
                      bTransmit = bTransmit || plugtx() == PlugTxTransmitVideo;
                      return bTransmit && chain_up();
                  },
                  150),
              0);
    EXPECT_EQ(chip_dbg_count("Read Edid Failure,count 5,deal!"), 1u);
    const AvTxStatus& t = *g_Gsv2K2Ports[1].pstTxStatus;
    EXPECT_EQ(t.u8DefaultEdid, 1);
    EXPECT_EQ(t.u32CapabilityMask, 0xFFFFFFFFu);
    EXPECT_EQ(t.u8HdmiMode, 1);
    EXPECT_TRUE(chip_sim_tx_tmds(0));
    EXPECT_TRUE(chip_sim_rx_hpd());
}

// Transfers and opens of the bus at each gap between the port steps of a
// pass.
std::vector<std::pair<uint32_t, uint32_t>> g_atGap;
void note_gap(uint32_t) { g_atGap.emplace_back(chip_sim_transfers(), chip_sim_opens()); }

TEST_F(ChipBringUpTest, APortStepAgainstASilentDisplayKeepsTheBusOpen)
{
    // A display that never answers the HDCP 2.2 version read: each of the
    // 15 reads polls the DDC status 255 times, all in transmitter A's step.
    chip_sim_set_display(0, chip_display(0));
    int passes = 0;
    while (plugtx() != PlugTxHpdAntiDither && passes++ < 20) AvApiUpdate();
    ASSERT_EQ(plugtx(), PlugTxHpdAntiDither);
    g_atGap.clear();
    g_pfnAvApiGap = note_gap;
    AvApiUpdate();
    ASSERT_GE(g_atGap.size(), 2u);
    // Port 0 steps first, transmitter A second.
    const uint32_t transfers = g_atGap[1].first - g_atGap[0].first, opens = g_atGap[1].second - g_atGap[0].second;
    EXPECT_GE(transfers, 15u * 255) << "the reads and polls are all made";
    EXPECT_EQ(opens, 0u) << "the bus opened before stays open";
    EXPECT_EQ(chip_dbg_count("------>get tx hdcp version is ff"), 1u);
    EXPECT_EQ(g_Gsv2K2Ports[1].pstTxStatus->u8SinkHdcpVersion, 0);
}

TEST_F(ChipBringUpTest, NacksOnAStatusRegisterThenRecovery)
{
    bring_up(chip_display(), 80);
    chip_sim_nack_register(kTxAPhy, 0xF1, true);
    GsvSetSystemStart();
    for (int i = 0; i < 5; ++i) GsvServiceCycle();
    chip_sim_nack_register(kTxAPhy, 0xF1, false);
    GsvSetSystemStart();
    ASSERT_GT(cycles_until([&] { return chain_up() && !g_bGsvRestart; }, 80), 0);
    EXPECT_TRUE(chip_sim_tx_tmds(0));
}
}  // namespace
