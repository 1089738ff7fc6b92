// The actions, the event policy, the routing update and the HDCP follow
// logic on the board's port model over the simulated chip, with driver
// operations replaced where a test needs to see or steer them.
#include "chip_fixture.h"

#include "hdmichip/kapi.h"
#include "hdmichip/kernel_status_update.h"
#include "platform/box_clock.h"

namespace {
// Puts the port records of the modelled board into a chosen state, calls one handler on them, then
// checks the records, the logged lines and the simulated chip's pins. The handlers cover HDCP need
// and reporting, hot plug, routing, colour depth, events and source packets. The tests work on the
// global port table and, in some cases, on replaced entries of the driver operation table.
// Initialisation must come before a test's own seeding, and the line logs are emptied after it.
// Expected values are often worked out beside the call, from a small table or a copy of the rule,
// with a label naming the failing combination.
class ChipActionsTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        box_clock_test(true, 1000);
        ASSERT_EQ(Gsv2002Init(), 0);
        // Cleared only after Gsv2002Init, so that line counts and back() see nothing but what the
        // test itself causes.
        chip_dbg_lines().clear();
        chip_event_lines().clear();
    }
    AvPort* rx() { return &g_Gsv2K2Ports[0]; }
    // The slot in the table is not the port number: slot 1 logs as port 4 and slot 2 as port 5,
    // which is why the expected texts below speak of ports 4 and 5.
    AvPort* txa() { return &g_Gsv2K2Ports[1]; }
    AvPort* txb() { return &g_Gsv2K2Ports[2]; }
    AvPort* audio() { return &g_Gsv2K2Ports[3]; }
    AvRxStatus& r() { return *rx()->pstRxStatus; }
    // Transmitter A's record only; a test that needs transmitter B's goes through txb().
    AvTxHdcp& h() { return *txa()->pstTxHdcp; }
};

// Runs event 11 over 6 modes, 2 source states and 4 running versions, 48 cases. In mode 0 with an
// HDCP source and version 1 running, the need becomes 3 and is already met, so nothing stays
// pending.
TEST_F(ChipActionsTest, HdcpNeedByModeNetworkSourceAndRunningVersion)
{
    // Need by follow mode, for a network source without and with HDCP; 7
    // marks a need left as it was.
    const uint32_t kNeed[6][2] = {{0, 3}, {0, 3}, {0, 0}, {3, 3}, {5, 5}, {7, 7}};
    StdoutCapture quiet;
    for (uint8_t mode = 0; mode < 6; ++mode)
        for (uint8_t net = 0; net < 2; ++net)
            for (uint8_t running = 0; running < 4; ++running) {
                h().u8FollowMode = mode;
                // Seeded again in each case, since a need left over from the case before would
                // hide a mode that does not write it.
                h().u32HdcpNeed = 7;
                h().u32HdcpRequested = 0;
                h().u8RunningVersion = running;
                rx()->pstRxHdcp->u8NetworkSourceHdcp = net;
                // Raised beforehand so that both outcomes show: the event lowers it when the
                // needed version already runs and must leave it at 1 otherwise.
                g_bGsvHdcpStart = 1;
                EXPECT_EQ(AvHandleEvent(txa(), 11, 0, 0), 0);
                const uint32_t need = kNeed[mode][net];
                // Version 1 meets need 3 and version 2 meets need 5. A need of 0 never counts as
                // met here: mode 2 with version 0 still expects a pending update.
                const bool bRuns = (running == 1 && need == 3) || (running == 2 && need == 5);
                const std::string at = std::to_string(mode) + "/" + std::to_string(net) + "/" + std::to_string(running);
                EXPECT_EQ(h().u32HdcpNeed, need) << at;
                EXPECT_EQ(h().u32HdcpRequested, 1u) << at;
                EXPECT_EQ(h().u8UpdatePending, bRuns ? 0 : 1) << at;
                EXPECT_EQ(g_bGsvHdcpStart, bRuns ? 0 : 1) << at;
                EXPECT_EQ(chip_dbg_lines().back(), "mode=" + std::to_string(mode) + " hdcpneed=" + std::to_string(need) +
                                                       " hdcprunning=" + std::to_string(running) +
                                                       " update=" + std::to_string(bRuns ? 0 : 1))
                    << at;
            }
    // Following the source needs a source.
    ClearVideoFromPort(txa());
    // With a source, mode 0 and a network source without HDCP would give need 0, as in the table's
    // first row; the 5 that survives shows that the need was not touched.
    h().u8FollowMode = 0;
    h().u32HdcpNeed = 5;
    rx()->pstRxHdcp->u8NetworkSourceHdcp = 0;
    AvHandleEvent(txa(), 11, 0, 0);
    EXPECT_EQ(h().u32HdcpNeed, 5u);
}

TEST_F(ChipActionsTest, SyncReportsEachRunningStateOnce)
{
    // Static because the lambdas below capture nothing and can still reach it. It outlives one run
    // of the test, hence the clear.
    static std::vector<std::string> s_calls;
    s_calls.clear();
    g_stAvUapi.AvUapiTxEncryptSink = [](AvPort* p) {
        s_calls.push_back("encrypt " + std::to_string(p->u32Index));
        return 0;
    };
    g_stAvUapi.AvUapiTxDecryptSink = [](AvPort* p) {
        s_calls.push_back("decrypt " + std::to_string(p->u32Index));
        return 0;
    };
    // With transmitter B detached the recorded calls can only concern transmitter A, so they read
    // "4" throughout.
    ClearVideoFromPort(txb());
    // Raises or drops the path from the receiver to transmitter A. Only the transmitter's plug
    // state differs between the two; the receiver stays stable and the link stage stays at 20.
    auto chain = [&](bool bUp) {
        *rx()->pu8PlugRxState = PlugRxStable;
        *txa()->pu8PlugTxState = bUp ? PlugTxStable : PlugTxTransmitVideo;
        txa()->pstTxStatus->u8LinkStage = 20;
    };
    chain(true);
    r().u8IsInputEncrypted = 1;
    h().u8FollowMode = 3;
    // HDCP 1.4: once per authentication.
    for (int auth = 0; auth < 2; ++auth) {
        h().u8Hdcp1p4Running = 1;
        // The first round sets both flags, the second only the running one, so either form must
        // count as a new authentication.
        h().u8Hdcp1p4CipherSet = auth == 0;
        // The version is still 1 from the first round, yet a second line is expected: the report
        // follows the flags, not a change of version.
        if (auth == 1) { EXPECT_EQ(h().u8RunningVersion, 1); }
        g_bGsvHdcpStart = 1;
        for (int i = 0; i < 3; ++i) KfunSimpleHdcpSync(rx());
        EXPECT_EQ(chip_dbg_count("===hdcp14===running"), static_cast<size_t>(auth + 1));
        EXPECT_EQ(g_bGsvHdcpStart, 0);
        // The sync consumes the flags, which is why the second and third calls of a round add no
        // line.
        EXPECT_EQ(h().u8Hdcp1p4Running + h().u8Hdcp1p4CipherSet, 0);
    }
    // Two rounds of three syncs give six calls: the sink operation is repeated on each sync, while
    // the report is not.
    EXPECT_EQ(s_calls, std::vector<std::string>(6, "encrypt 4"));
    h().u8Hdcp2p2Authenticated = h().u8Hdcp2p2CipherSet = 1;
    KfunSimpleHdcpSync(rx());
    KfunSimpleHdcpSync(rx());
    EXPECT_EQ(chip_dbg_count("===hdcp22===running"), 1u);
    EXPECT_EQ(h().u8RunningVersion, 2);
    // No HDCP wanted, a clear input: once until the chain drops.
    r().u8IsInputEncrypted = 0;
    txa()->pstTxStatus->u8HdmiMode = 1;
    h().u8CipherOn = 1;
    h().u8FollowMode = 2;
    s_calls.clear();
    for (int i = 0; i < 3; ++i) KfunSimpleHdcpSync(rx());
    EXPECT_EQ(chip_dbg_count("===hdcpnone===running"), 1u);
    EXPECT_EQ(h().u8RunningVersion, 0);
    // Again one operation per sync, three in all, against a single logged line.
    EXPECT_EQ(s_calls, std::vector<std::string>(3, "decrypt 4"));
    chain(false);
    // A sync has to run while the chain is down, or the drop goes unnoticed and the state is not
    // reported a second time.
    KfunSimpleHdcpSync(rx());
    chain(true);
    KfunSimpleHdcpSync(rx());
    EXPECT_EQ(chip_dbg_count("===hdcpnone===running"), 2u);
    // Following a source without HDCP is no HDCP too.
    h().u8FollowMode = 0;
    // In mode 0 a network source with HDCP means need 3, so the same drop and rise adds no "none"
    // line and the count stays at 2.
    rx()->pstRxHdcp->u8NetworkSourceHdcp = 1;
    chain(false);
    KfunSimpleHdcpSync(rx());
    chain(true);
    KfunSimpleHdcpSync(rx());
    EXPECT_EQ(chip_dbg_count("===hdcpnone===running"), 2u);
}

TEST_F(ChipActionsTest, VarInitsKeepTheFollowModeAndTheNetworkSource)
{
    AvRxHdcp& rh = *rx()->pstRxHdcp;
    rh.u32Mode = 1;
    rh.u8NetworkSourceHdcp = 1;
    // Non-zero seeds; the fields are unsigned, so their sum below is 0 only if each one was reset.
    rh.u8ExpectedKsvCount = rh.u8EncryptedSinkCount = rh.u8FurtherCount = rh.u8HdcpStatus = 3;
    h().u8FollowMode = 4;
    h().u8CipherOn = h().u8Authenticated = 1;
    txa()->pstTxStatus->u32HpdState = 1;
    KfunRxVarInit(rx());
    KfunPtVarInit(txa());
    EXPECT_EQ(rh.u32Mode, 1u);
    EXPECT_EQ(rh.u8NetworkSourceHdcp, 1);
    EXPECT_EQ(rh.u8ExpectedKsvCount + rh.u8EncryptedSinkCount + rh.u8FurtherCount + rh.u8HdcpStatus, 0);
    EXPECT_EQ(h().u8FollowMode, 4);
    EXPECT_EQ(h().u8CipherOn + h().u8Authenticated, 0);
    // 3 is neither of the versions 1 and 2 nor the 0 of no HDCP, so after a reset no need counts
    // as already met.
    EXPECT_EQ(h().u8RunningVersion, 3);
    // Follow mode 4 gives need 5 whatever the network source, so this value also proves that the
    // mode survived the reset.
    EXPECT_EQ(h().u32HdcpNeed, 5u) << "event 11 at the end";
    EXPECT_EQ(txa()->pstTxStatus->u32HpdState, 0u);
    EXPECT_EQ(chip_dbg_count("Port 0: HDCP Reset to REC Mode"), 1u);
}

TEST_F(ChipActionsTest, HotPlugManagement)
{
    for (uint32_t hpd : {0u, 1u, 2u, 3u, 5u})
        for (uint32_t edid : {0u, 4u, 5u})
            for (uint8_t delay : {14, 15})
                for (bool bLeaf : {false, true}) {
                    ClearAudioFromPort(audio());
                    if (bLeaf) AvApiConnectPort(rx(), audio(), 1);
                    // Neither transmitter may count as an output here, so that the audio port
                    // alone decides the bLeaf cases.
                    txa()->pstTxStatus->u32EdidState = 0;
                    txb()->pstTxStatus->u32EdidState = 0;
                    // Takes the simulated pin low before the record is overwritten, so a high pin
                    // afterwards is the work of KfunManageHpa.
                    KfunPrHpdDown(rx());
                    r().u32HpdState = hpd;
                    r().u32EdidState = edid;
                    r().u8LockDelay = delay;
                    KfunManageHpa(rx());
                    // The expected result, step by step. State 5 always ends at 0 in this call,
                    // even with an output and a full delay; state 0 with EDID state 4, delay 15
                    // and an output rises to 1 and moves the EDID state to 5.
                    uint32_t want = hpd == 5 ? 0 : hpd;
                    uint32_t wantEdid = edid;
                    if (edid != 4 && edid != 5) {
                        if (want == 1 || want == 2) want = 0;
                        // Must follow the line above: the other way round, a 3 turned into 1 would
                        // at once be turned into 0.
                        if (want == 3) want = 1;
                    } else if (want == 0 && hpd != 5 && delay >= 15 && bLeaf) {
                        want = 1;
                        wantEdid = 5;
                    }
                    const std::string at = std::to_string(hpd) + "/" + std::to_string(edid) + "/" +
                                           std::to_string(delay) + "/" + std::to_string(bLeaf);
                    EXPECT_EQ(r().u32HpdState, want) << at;
                    EXPECT_EQ(r().u32EdidState, wantEdid) << at;
                    if (want == 0) { EXPECT_FALSE(chip_sim_rx_hpd()) << at; }
                    // States 1 and 2 were only written into the record and never drove the pin, so
                    // its high level is checked only where the call itself raised it.
                    if (hpd != 1 && hpd != 2 && want == 1) { EXPECT_TRUE(chip_sim_rx_hpd()) << at; }
                }
    // A transmitter with a valid EDID is an output too.
    ClearAudioFromPort(audio());
    KfunPrHpdDown(rx());
    r().u32EdidState = 5;
    r().u8LockDelay = 15;
    txb()->pstTxStatus->u32EdidState = 5;
    KfunManageHpa(rx());
    EXPECT_EQ(r().u32HpdState, 1u);
}

TEST_F(ChipActionsTest, EncryptedInputThatNeverLocksPulsesTheHotPlugOnce)
{
    // The replaced operation reports zeros, so the detection never sees HDCP progress on the
    // encrypted input.
    g_stAvUapi.AvUapiRxGetHdcpStatus = [](AvPort*, uint8_t* s) {
        s[0] = s[1] = 0;
        return 0;
    };
    rx()->pstRxHdcp->u32Mode = 1;
    r().u32EdidState = 5;
    KfunPrHpdUp(rx());
    r().u8IsInputEncrypted = 1;
    r().u8EqDone = 1;
    r().u8InputLocked = 0;
    // Taken after the hot plug was raised, so that first rise is not counted as a pulse.
    const uint32_t u32Pulses = chip_sim_rx_hpd_pulses();
    for (int pass = 1; pass <= 10; ++pass) {
        KfunHdcpDetectSource(rx());
        // Nine passes are tolerated; the tenth asks for the pulse with state 5, which the next
        // KfunManageHpa turns into a low line.
        EXPECT_EQ(r().u32HpdState, pass == 10 ? 5u : 1u) << pass;
    }
    KfunManageHpa(rx());
    EXPECT_FALSE(chip_sim_rx_hpd());
    // Stands in for time passing: as the hot-plug test shows, a delay of 14 keeps the line low and
    // 15 lets it rise.
    for (uint8_t delay = 0; delay <= 15; ++delay) {
        r().u8LockDelay = delay;
        KfunManageHpa(rx());
    }
    EXPECT_TRUE(chip_sim_rx_hpd());
    EXPECT_EQ(chip_sim_rx_hpd_pulses(), u32Pulses + 1);
}

TEST_F(ChipActionsTest, RoutingUpdate)
{
    AvDevice other = g_Gsv2K2Device;
    other.u32Type = 2;
    EXPECT_EQ(AvPortConnectUpdate(&other), -4);
    ClearVideoFromPort(txb());
    txb()->pstTxStatus->u32EdidState = 4;
    txb()->pstTxStatus->u32HpdState = 1;
    // The receiver is locked here so that the EDID state is the only obstacle; the next step swaps
    // the two. The update returns 0 even when it routes nothing.
    r().u8InputLocked = 1;
    EXPECT_EQ(AvPortConnectUpdate(&g_Gsv2K2Device), 0);
    EXPECT_EQ(txb()->pstVideoFrom, nullptr) << "its sink's EDID is not ready";
    txb()->pstTxStatus->u32EdidState = 5;
    r().u8InputLocked = 0;
    EXPECT_EQ(AvPortConnectUpdate(&g_Gsv2K2Device), 0);
    EXPECT_EQ(txb()->pstVideoFrom, nullptr) << "the receiver is not locked";
    r().u8InputLocked = 1;
    // Transmitter A is made ready as well, and the single "New Route" line shows that only B gains
    // a route.
    txa()->pstTxStatus->u32EdidState = 5;
    txa()->pstTxStatus->u32HpdState = 1;
    EXPECT_EQ(AvPortConnectUpdate(&g_Gsv2K2Device), 0);
    EXPECT_EQ(txb()->pstVideoFrom, rx());
    EXPECT_EQ(chip_dbg_count("New Route: "), 1u);
    EXPECT_EQ(chip_dbg_count("New Route: Rx1-Tx2"), 1u);
    // Routed: the next update changes nothing.
    AvPortConnectUpdate(&g_Gsv2K2Device);
    EXPECT_EQ(chip_dbg_count("New Route: "), 1u);
    EXPECT_EQ(AvPortRoutingMap(rx(), txa(), &g_Gsv2K2Ports[4], &g_Gsv2K2Ports[5]), 1);
}

TEST_F(ChipActionsTest, ColourDepthHeldToTheSink)
{
    struct Row {
        uint32_t depth, mask;
        uint16_t clock;
        uint32_t space, want;
    };
    // Depth 36 needs bit 26 and depth 30 bit 27. Above a clock of 275 they also need bit 6 or bit
    // 7, and in colour space 3 bit 3 or bit 2 on top. So 36 at 276 in space 3 with bits 26 and 6
    // falls to 24, and adding bit 3 keeps 36.
    const uint32_t b26 = 1u << 26, b27 = 1u << 27, b6 = 1u << 6, b7 = 1u << 7, b3 = 1u << 3, b2 = 1u << 2;
    const Row rows[] = {
        {36, 0, 148, 0, 24},           {36, b26, 275, 3, 36},          {36, b26, 276, 0, 24},
        {36, b26 | b6, 276, 0, 36},    {36, b26 | b6, 276, 3, 24},     {36, b26 | b6 | b3, 276, 3, 36},
        {30, b26, 148, 0, 24},         {30, b27, 275, 3, 30},          {30, b27, 276, 0, 24},
        {30, b27 | b7, 276, 0, 30},    {30, b27 | b7, 276, 3, 24},     {30, b27 | b7 | b2, 276, 3, 30},
        {24, 0, 600, 3, 24},
    };
    for (const Row& w : rows) {
        rx()->pstVideo->u32DeepColor = w.depth;
        rx()->pstVideo->u16PixelClock = w.clock;
        rx()->pstVideo->u32ColorSpace = w.space;
        txa()->pstTxStatus->u32CapabilityMask = w.mask;
        KfunTxSetColorDepth(rx(), txa());
        EXPECT_EQ(txa()->pstVideo->u32DeepColor, w.want) << w.depth << " " << w.mask << " " << w.clock << " " << w.space;
    }
    EXPECT_EQ(chip_dbg_lines().back(), "Tx Port 4: Color Depth = 24");
}

TEST_F(ChipActionsTest, EventPolicy)
{
    txa()->pstTxStatus->u8DefaultEdid = 1;
    EXPECT_EQ(AvHandleEvent(txa(), 5, 0, 0), 0);
    EXPECT_EQ(txa()->pstTxStatus->u8DefaultEdid, 0);
    rx()->pstRxHdcp->u32Mode = 0;
    AvHandleEvent(rx(), 10, 0, 0);
    EXPECT_EQ(rx()->pstRxHdcp->u32Mode, 1u);
    txa()->pstTxStatus->u32CapabilityMask = 0;
    AvHandleEvent(txa(), 13, 0, 0);
    EXPECT_EQ(txa()->pstTxStatus->u32CapabilityMask, 0xFFFFFFFFu);
    // 12: the pass-through only while the receiver's EDID is not written.
    r().u32EdidState = 5;
    // The pass-through writes lines, so an empty log proves that it did not run.
    chip_dbg_lines().clear();
    AvHandleEvent(rx(), 12, 0, 0);
    EXPECT_TRUE(chip_dbg_lines().empty());
    r().u32EdidState = 0;
    AvHandleEvent(rx(), 12, 0, 0);
    EXPECT_EQ(r().u32EdidState, 5u);
    EXPECT_FALSE(chip_dbg_lines().empty());
    // 15: transmitter A's new EDID makes the receiver rebuild its own.
    AvHandleEvent(txb(), 15, 0, 0);
    // The same event from transmitter B leaves the receiver's EDID state at 5; only A's moves it
    // to 4.
    EXPECT_EQ(r().u32EdidState, 5u);
    AvHandleEvent(txa(), 15, 0, 0);
    EXPECT_EQ(r().u32EdidState, 4u);
    EXPECT_EQ(AvHandleEvent(txa(), 16, 0, 0), -3);
    EXPECT_EQ(AvHandleEvent(txa(), 0xFFFFFFFFu, 0, 0), -3);
}

TEST_F(ChipActionsTest, RecordsFromSourcePackets)
{
    // The second argument selects the packet kind: 0 AVI, 1 audio, 9 vendor, 10 channel status.
    // Kind 11 is refused with -4 at the end.
    AvPacket avi{};
    avi[4] = 0x40;  // Y = 2
    avi[7] = 16;
    KfunUpdatePortFromPacket(rx(), 0, avi);
    EXPECT_EQ(rx()->pstVideo->u32Vic, 16u);
    EXPECT_EQ(rx()->pstVideo->u32AspectRatio, 2u);
    EXPECT_EQ(rx()->pstVideo->u32InColorimetry, 66u);
    for (uint8_t vic : {0, 255}) {
        avi[7] = vic;
        KfunUpdatePortFromPacket(rx(), 0, avi);
    }
    EXPECT_EQ(rx()->pstVideo->u32AspectRatio, 0u) << "VIC 255 is past the table";
    AvPacket vendor{};
    // The top three bits carry the format: 1 means an HDMI VIC follows in the next byte, 2 a 3D
    // structure.
    vendor[7] = 1 << 5;
    for (const auto& [hdmiVic, vic] : std::vector<std::pair<uint8_t, uint32_t>>{{1, 95}, {2, 94}, {3, 93}, {4, 98}}) {
        vendor[8] = hdmiVic;
        KfunUpdatePortFromPacket(rx(), 9, vendor);
        EXPECT_EQ(rx()->pstVideo->u32Vic, vic);
    }
    vendor[7] = 2 << 5;
    vendor[8] = 0xFF;
    KfunUpdatePortFromPacket(rx(), 9, vendor);
    EXPECT_EQ(rx()->pstVideo->u8Is3D, 1);
    // Channel allocation out of the table, IEC code not in it.
    AvAudioInfo& a = *rx()->pstAudio;
    a.u8ChannelCount = 6;
    a.u32SampleRate = 2;
    AvPacket aif{};
    // 0xFF lies past the allocation table and must leave the count of 6 alone; allocation 0 then
    // sets it to 2.
    aif[7] = 0xFF;
    KfunUpdatePortFromPacket(rx(), 1, aif);
    EXPECT_EQ(a.u8ChannelCount, 6);
    aif[7] = 0;
    KfunUpdatePortFromPacket(rx(), 1, aif);
    EXPECT_EQ(a.u8ChannelCount, 2);
    AvPacket cs{};
    cs[3] = 0x05;
    KfunUpdatePortFromPacket(rx(), 10, cs);
    EXPECT_EQ(a.u32SampleRate, 8u);
    EXPECT_EQ(chip_dbg_count("Port0: Audio From Stream Detected"), 1u);
    // The same packet again: the stream line must still have been logged only once.
    KfunUpdatePortFromPacket(rx(), 10, cs);
    cs[3] = 0x00;
    KfunUpdatePortFromPacket(rx(), 10, cs);
    EXPECT_EQ(a.u32SampleRate, 1u);
    EXPECT_EQ(chip_dbg_count("Port0: 44KHz Detected"), 1u);
    EXPECT_EQ(chip_dbg_count("Port0: Audio From Stream Detected"), 1u);
    // Layout 12, coding 0: the type by the sample size.
    a.u8Layout = 12;
    aif[5] = 3;
    KfunUpdatePortFromPacket(rx(), 1, aif);
    EXPECT_EQ(a.u32AudioType, 9u);
    EXPECT_EQ(KfunUpdatePortFromPacket(rx(), 11, aif), -4);
}

// The source's AV mute reaches the display through the AV-mute interrupt,
// and with the deep colour through a general-control change.
TEST_F(ChipActionsTest, SourceAvMuteAndGeneralControlReachTheTransmitters)
{
    ChipSimSource src = chip_sim_source();
    src.b5V = src.bSignal = src.bAvMute = true;
    src.u8DeepColor = 30;
    chip_sim_set_source(src);
    Gsv2k2EnableRxHpa(rx());
    r().u8InputValid = 1;
    // With all capability bits set, the sink does not hold the depth of 30 back to 24.
    txa()->pstTxStatus->u32CapabilityMask = 0xFFFFFFFF;
    // The interrupt: the source's mute differs from the receiver's record.
    chip_sim_raise_event(0x03, 0x50, 0x01);
    rx()->pstVideo->u8AvMute = 0;
    txa()->pstVideo->u8AvMute = 0;
    KfunRxVideoManage(rx());
    EXPECT_EQ(txa()->pstVideo->u8AvMute, 1);
    EXPECT_TRUE(chip_sim_tx_av_mute(0));
    EXPECT_EQ(chip_dbg_count("from Intpt.AvMute-->"), 2u) << "both transmitters";
    // A general-control change pending: mute and deep colour come with it.
    txa()->pstVideo->u8AvMute = 0;
    txa()->pstVideo->u32DeepColor = 24;
    // Writes the cleared mute to the chip too, so the muted state read back below can only come
    // from the second path.
    AvUapiTxSetAvMute(txa());
    // Marks the packet as present and as changed; both words carry the same bit.
    rx()->pstVideo->u16PacketBits |= 0x0080;
    r().u16VideoPacketChange |= 0x0080;
    KfunRxVideoManage(rx());
    EXPECT_EQ(chip_dbg_count("from Intpt.GcValid-->"), 2u);
    EXPECT_EQ(txa()->pstVideo->u8AvMute, 1);
    EXPECT_TRUE(chip_sim_tx_av_mute(0));
    EXPECT_EQ(txa()->pstVideo->u32DeepColor, 30u);
}

// The content update finds a change of the source's HDMI mode by reading
// it: transmitters without an EDID yet take it, and of those with one only
// port 4 stores it; each change is reported once.
TEST_F(ChipActionsTest, AChangeOfTheSourcesHdmiModeReachesTheTransmitters)
{
    ChipSimSource src = chip_sim_source();
    src.b5V = src.bSignal = true;
    chip_sim_set_source(src);
    Gsv2k2EnableRxHpa(rx());
    r().u8InputValid = 1;
    // The record disagrees with the HDMI source, so the first update has a change to find.
    r().u8HdmiMode = 0;
    txa()->pstTxStatus->u32EdidState = 5;
    txb()->pstTxStatus->u32EdidState = 5;
    txa()->pstTxStatus->u8HdmiMode = txb()->pstTxStatus->u8HdmiMode = 0;
    KfunRxVideoManage(rx());
    EXPECT_EQ(r().u8HdmiMode, 1);
    EXPECT_EQ(chip_dbg_count("++++++Port(0) Get Rx Port DVI/HDMI(1) Mode"), 1u);
    EXPECT_EQ(chip_dbg_count("++++++Port(4) Get Tx Port DVI/HDMI(1) Mode"), 1u);
    EXPECT_EQ(chip_dbg_count("++++++Port(5) Get Tx Port DVI/HDMI(1) Mode"), 1u);
    EXPECT_EQ(txa()->pstTxStatus->u8HdmiMode, 1);
    EXPECT_EQ(txb()->pstTxStatus->u8HdmiMode, 0) << "only port 4 stores it";
    KfunRxVideoManage(rx());
    EXPECT_EQ(chip_dbg_count("++++++Port(0) Get Rx Port DVI/HDMI"), 1u) << "no change, no line";
    // Back to DVI: a transmitter without an EDID takes the mode.
    src.bHdmi = false;
    chip_sim_set_source(src);
    txb()->pstTxStatus->u32EdidState = 0;
    // Seeded opposite to the new mode, so the 0 below shows that B, now without an EDID, takes it.
    txb()->pstTxStatus->u8HdmiMode = 1;
    KfunRxVideoManage(rx());
    EXPECT_EQ(chip_dbg_count("++++++Port(0) Get Rx Port DVI/HDMI(0) Mode"), 1u);
    EXPECT_EQ(txb()->pstTxStatus->u8HdmiMode, 0);
    EXPECT_EQ(txa()->pstTxStatus->u8HdmiMode, 0);
}

TEST_F(ChipActionsTest, DviInputGivesTheTransmitterRgbAndTheDefaultFormat)
{
    r().u8HdmiMode = 0;
    rx()->pstVideo->u32ColorSpace = 2;
    txa()->pstVideo->u32ColorSpace = 2;
    // The transmitter's own mode stays HDMI, so the switch from colour space 2 to 0 comes from the
    // receiver's DVI input.
    txa()->pstTxStatus->u8HdmiMode = 1;
    KfunTxVideoManage(txa());
    EXPECT_EQ(txa()->pstVideo->u32ColorSpace, 0u);
    EXPECT_EQ(txa()->pstVideo->u32InColorimetry, 128u);
}
}  // namespace
