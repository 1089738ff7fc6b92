// The port state machines on the simulated chip: one step from a start state
// with chosen status fields, the state it goes to and the records it changes;
// the state-change lines of the pass.
#include "chip_fixture.h"

#include "hdmichip/kapi.h"
#include "hdmichip/kapi_debug_info.h"
#include "hdmichip/kernel_fsm.h"
#include "platform/box_clock.h"

namespace {
// These tests run the real bring-up on the simulated chip, so the ports and records are those of
// the stack. A test writes status fields and a state cell, runs one step and reads the outcome.
class ChipFsmTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        // The test clock is set before the init, so the bring-up already runs on it.
        box_clock_test(true, 1000);
        // A fatal failure here also skips the test body, which would otherwise go through records
        // that may not be attached.
        ASSERT_EQ(Gsv2002Init(), 0);
        // Drops what the bring-up printed and raised, so tests see only their own lines and
        // events.
        chip_dbg_lines().clear();
        chip_event_lines().clear();
    }
    AvPort* rx() { return &g_Gsv2K2Ports[0]; }
    AvPort* txa() { return &g_Gsv2K2Ports[1]; }
    // References into the live records: what a test writes here is what the state machine reads in
    // its next step.
    AvRxStatus& r() { return *rx()->pstRxStatus; }
    AvTxStatus& t() { return *txa()->pstTxStatus; }
    AvTxHdcp& h() { return *txa()->pstTxHdcp; }
};

// Marks a result the row does not compare. This is why the expected fields are int although the
// records are unsigned.
constexpr int kAny = -1;

// PlugRx: (start, 5 V, reset, EDID state, hot plug, PLL lock, input valid)
// -> (next, hot plug, input valid, EDID state).
struct PlugRxRow {
    const char* name;
    uint8_t start;
    uint8_t in5V, reset;
    uint32_t edid, hpd;
    uint8_t pll, valid;
    uint8_t next;
    int hpdAfter, validAfter, edidAfter;
};

// Most rows make several conditions true at once, so they fix which one wins. In the first row 5 V
// is missing and a reset is requested: the machine goes to PlugRxPullDownHpd, so the missing 5 V
// is tested first.
TEST_F(ChipFsmTest, PlugRxRowsInOrder)
{
    // A reset request also drops the hot plug and sends the EDID state from 5 to 0, so the EDID
    // has to be provided again. Leaving Stable clears input valid. Cell values outside the named
    // states, such as 0 and 200, act like Stable.
    const PlugRxRow rows[] = {
        {"Detect: no 5 V before the reset request", PlugRxDetect, 0, 1, 5, 1, 1, 0, PlugRxPullDownHpd, 0, kAny, 5},
        {"Detect: reset request", PlugRxDetect, 1, 1, 5, 1, 1, 0, PlugRxReset, 0, 0, 0},
        {"Detect: EDID not ready", PlugRxDetect, 1, 0, 4, 1, 1, 0, PlugRxPullDownHpd, 0, kAny, 4},
        {"Detect: plugged and locked", PlugRxDetect, 1, 0, 5, 1, 1, 0, PlugRxPlugged, 1, kAny, 5},
        {"InfoUpdate: locked", PlugRxInfoUpdate, 1, 0, 5, 1, 1, 0, PlugRxStable, 1, 1, 5},
        {"InfoUpdate: lost", PlugRxInfoUpdate, 1, 0, 5, 1, 0, 0, PlugRxDetect, 1, 0, 5},
        {"Stable: reset request", PlugRxStable, 1, 1, 5, 1, 1, 1, PlugRxReset, 0, 0, 0},
        {"Stable: hot plug 5", PlugRxStable, 1, 0, 5, 5, 1, 1, PlugRxDetect, 0, 0, 5},
        {"Stable: hot plug 2", PlugRxStable, 1, 0, 5, 2, 1, 1, PlugRxDetect, 2, 0, 5},
        {"Stable: high and locked stays", PlugRxStable, 1, 0, 5, 1, 1, 1, PlugRxStable, 1, 1, 5},
        {"Stable: high, no lock", PlugRxStable, 1, 0, 5, 1, 0, 1, PlugRxDetect, 1, 0, 5},
        {"Stable: 5 V gone", PlugRxStable, 0, 0, 5, 1, 1, 1, PlugRxPullDownHpd, 0, 0, 5},
        {"state 0 takes the Stable rows", 0, 1, 1, 5, 1, 1, 1, PlugRxReset, 0, 0, 0},
        {"state 200 takes the Stable rows", 200, 1, 0, 4, 1, 1, 1, PlugRxPullDownHpd, 0, 0, 4},
        {"Reset: request held", PlugRxReset, 1, 1, 0, 0, 0, 0, PlugRxReset, 0, kAny, 0},
        {"Reset: released", PlugRxReset, 1, 0, 0, 0, 0, 0, PlugRxPullDownHpd, 0, kAny, kAny},
        {"Plugged: waits for the input lock", PlugRxPlugged, 1, 0, 5, 1, 1, 0, PlugRxPlugged, 1, kAny, 5},
        {"InputLock: no PLL lock before the input lock", PlugRxInputLock, 1, 0, 5, 1, 0, 0, PlugRxDetect, 1, kAny, 5},
        {"InputLock: PLL lock, input not locked", PlugRxInputLock, 1, 0, 5, 1, 1, 0, PlugRxPlugged, 1, kAny, 5},
    };
    for (const PlugRxRow& w : rows) {
        *rx()->pu8PlugRxState = w.start;
        // Every input is written for each row, because the records are shared and the step before
        // has changed them.
        r().u8Input5V = w.in5V;
        r().u8Reset = w.reset;
        r().u32EdidState = w.edid;
        r().u32HpdState = w.hpd;
        r().u8PllLock = w.pll;
        r().u8InputValid = w.valid;
        // No row starts with a locked input or a part-run lock delay, so PlugRxPlugged has to keep
        // waiting.
        r().u8InputLocked = 0;
        r().u8LockDelay = 0;
        // Exactly one step per row; the outcome is the direct successor and not the end of a
        // chain.
        AvFsmFunPlugRxFsm(rx());
        EXPECT_EQ(*rx()->pu8PlugRxState, w.next) << w.name;
        if (w.hpdAfter != kAny) { EXPECT_EQ(r().u32HpdState, static_cast<uint32_t>(w.hpdAfter)) << w.name; }
        if (w.validAfter != kAny) { EXPECT_EQ(r().u8InputValid, w.validAfter) << w.name; }
        if (w.edidAfter != kAny) { EXPECT_EQ(r().u32EdidState, static_cast<uint32_t>(w.edidAfter)) << w.name; }
    }
}

// Receiver: (start, reset, no signal, unstable, locked) -> next.
TEST_F(ChipFsmTest, ReceiverRowsInOrder)
{
    struct Row {
        const char* name;
        // Start state, the four status flags the step looks at, and the state expected after it.
        uint8_t start, reset, noSignal, unstable, locked, next;
    };
    // Order matters here too. In Freerun with a reset pending, a returned signal wins and leads to
    // RxDetect; without a signal the reset wins. When lock is lost in Receiving, the no-signal
    // flag chooses between RxFreerun and RxReset.
    const Row rows[] = {
        {"Default", RxDefault, 0, 0, 0, 0, RxReset},
        {"Detect: reset", RxDetect, 1, 1, 1, 1, RxReset},
        {"Detect: no signal", RxDetect, 0, 1, 0, 0, RxFreerun},
        {"Detect: locked", RxDetect, 0, 0, 0, 1, RxReceiving},
        {"Freerun: signal back first", RxFreerun, 1, 0, 0, 0, RxDetect},
        {"Freerun: reset", RxFreerun, 1, 1, 0, 0, RxReset},
        {"Freerun: locked while no signal", RxFreerun, 0, 1, 0, 1, RxReceiving},
        {"Receiving: unstable", RxReceiving, 0, 0, 1, 1, RxFreerun},
        {"Receiving: lost, signal", RxReceiving, 0, 0, 0, 0, RxReset},
        {"Receiving: lost, no signal", RxReceiving, 0, 1, 0, 0, RxFreerun},
        {"Reset: released", RxReset, 0, 0, 0, 0, RxDetect},
        {"state 0 takes the Reset rows", 0, 1, 0, 0, 0, 0},
    };
    for (const Row& w : rows) {
        *rx()->pu8ReceiverState = w.start;
        // All four flags are set anew, so no row depends on the one before it.
        r().u8Reset = w.reset;
        r().u8NoSignal = w.noSignal;
        r().u8Unstable = w.unstable;
        r().u8InputLocked = w.locked;
        AvFsmFunReceiverFsm(rx());
        EXPECT_EQ(*rx()->pu8ReceiverState, w.next) << w.name;
    }
}

// PlugTx: (start, hot plug, video ok, link stage, cipher on, authenticated)
// -> (next, hot plug, AV mute); EDID state and HDCP 2.2 running where a row
// needs them.
struct PlugTxRow {
    const char* name;
    uint8_t start;
    uint32_t hpd;
    uint8_t videoOk, link, cipher, auth;
    uint8_t next;
    int hpdAfter, muteAfter;
    // The last two fields have defaults, so only a row that needs another value names them; to set
    // run2p2 a row must give edid as well.
    uint32_t edid = 5;
    uint8_t run2p2 = 0;
};

TEST_F(ChipFsmTest, PlugTxRowsInOrder)
{
    // Three patterns run through the rows. Each step into PlugTxStable lifts the AV mute, and no
    // other row does. A hot plug of 2 is taken back to 1 and restarts from PlugTxVideoUnlocked. A
    // hot plug of 0 ends in PlugTxReset from any state that had a sink.
    const PlugTxRow rows[] = {
        {"Hdcp: authenticated", PlugTxHdcp, 1, 1, 12, 1, 1, PlugTxStable, 1, 0},
        {"Hdcp: HDCP 2.2 running", PlugTxHdcp, 1, 1, 12, 1, 0, PlugTxStable, 1, 0, 5, 1},
        {"Hdcp: waiting", PlugTxHdcp, 1, 1, 12, 1, 0, PlugTxHdcp, 1, 1},
        {"Hdcp: video lost", PlugTxHdcp, 1, 0, 12, 1, 0, PlugTxVideoUnlocked, 1, 1},
        {"Hdcp: re-plug", PlugTxHdcp, 2, 1, 12, 1, 0, PlugTxVideoUnlocked, 1, 1},
        {"Hdcp: gone", PlugTxHdcp, 0, 1, 12, 1, 0, PlugTxReset, 0, 1},
        {"Stable: video lost", PlugTxStable, 1, 0, 21, 0, 0, PlugTxVideoUnlocked, 1, 1},
        {"Stable: re-plug", PlugTxStable, 2, 1, 21, 0, 0, PlugTxVideoUnlocked, 1, 1},
        {"Stable: gone", PlugTxStable, 0, 1, 21, 0, 0, PlugTxReset, 0, 1},
        {"TransmitVideo: stage 10 with the cipher", PlugTxTransmitVideo, 1, 1, 10, 1, 0, PlugTxHdcp, 1, 1},
        {"TransmitVideo: stage 10 without", PlugTxTransmitVideo, 1, 1, 10, 0, 0, PlugTxStable, 1, 0},
        {"TransmitVideo: stage 9 waits", PlugTxTransmitVideo, 1, 1, 8, 0, 0, PlugTxTransmitVideo, 1, 1},
        {"TransmitVideo: video lost", PlugTxTransmitVideo, 1, 0, 3, 0, 0, PlugTxVideoUnlocked, 1, 1},
        {"TransmitVideo: re-plug", PlugTxTransmitVideo, 2, 1, 3, 0, 0, PlugTxVideoUnlocked, 1, 1},
        {"VideoUnlocked: re-plug", PlugTxVideoUnlocked, 2, 0, 0, 0, 0, PlugTxVideoUnlocked, 1, 1},
        {"VideoUnlocked: video back", PlugTxVideoUnlocked, 1, 1, 0, 0, 0, PlugTxTransmitVideo, 1, 1},
        {"VideoUnlocked: gone", PlugTxVideoUnlocked, 0, 0, 0, 0, 0, PlugTxReset, 0, 1},
        {"state 0 takes the VideoUnlocked rows", 0, 1, 0, 0, 0, 0, 0, 1, 1},
        {"Reset without a sink", PlugTxReset, 3, 0, 0, 0, 0, PlugTxReset, 0, 1},
        {"Reset with a sink", PlugTxReset, 1, 0, 0, 0, 0, PlugTxHpdAntiDither, 1, 1},
        {"EdidManage: EDID ready, no video yet", PlugTxEdidManage, 1, 0, 0, 0, 0, PlugTxEdidManage, 1, 1},
        {"EdidManage: video and EDID", PlugTxEdidManage, 1, 1, 0, 0, 0, PlugTxTransmitVideo, 1, 1},
    };
    for (const PlugTxRow& w : rows) {
        *txa()->pu8PlugTxState = w.start;
        // 0 means no sink, 1 a sink present and 2 a re-plug request; the row with 3 shows that
        // PlugTxReset turns an unexpected value into 0.
        t().u32HpdState = w.hpd;
        t().u8HdmiMode = 1;
        t().u8VideoOk = w.videoOk;
        // At stage 10 the link is up, and the cipher flag decides the way on: with it the output
        // stays muted in PlugTxHdcp, without it it goes straight to PlugTxStable.
        t().u8LinkStage = w.link;
        h().u8CipherOn = w.cipher;
        h().u8Authenticated = w.auth;
        t().u32EdidState = w.edid;
        h().u8Hdcp2p2Running = w.run2p2;
        // Muted before every step, so a 0 afterwards can only come from the step itself.
        txa()->pstVideo->u8AvMute = 1;
        AvFsmFunPlugTxFsm(txa());
        EXPECT_EQ(*txa()->pu8PlugTxState, w.next) << w.name;
        EXPECT_EQ(t().u32HpdState, static_cast<uint32_t>(w.hpdAfter)) << w.name;
        EXPECT_EQ(txa()->pstVideo->u8AvMute, w.muteAfter) << w.name;
    }
}

// Leaving ReadTiming reads the source's format: the transmitters take its
// VIC, sync polarities and deep colour.
TEST_F(ChipFsmTest, ReadTimingGivesTheTransmittersTheSourceFormat)
{
    // Changes a copy of the current source, so everything not set here keeps its value.
    ChipSimSource src = chip_sim_source();
    src.b5V = src.bSignal = true;
    src.u8DeepColor = 30;
    chip_sim_set_source(src);
    Gsv2k2EnableRxHpa(rx());
    chip_sim_poke(0x20, 0x0C, 0xC0);  // both syncs positive
    // The format number is given by hand in the receiver's record, while polarity and deep colour
    // have to be read from the chip.
    rx()->pstVideo->u32Vic = 16;
    // With every capability bit set, the sink's mask cannot hold back any part of the source's
    // format.
    t().u32CapabilityMask = 0xFFFFFFFF;
    *rx()->pu8PlugRxState = PlugRxReadTiming;
    r().u8PllLock = 1;
    AvFsmFunPlugRxFsm(rx());
    EXPECT_EQ(*rx()->pu8PlugRxState, PlugRxInfoUpdate);
    // Checked in the record of transmitter A, which nothing above has filled: the values can only
    // have been passed on from the receiver.
    const AvVideoInfo& v = *txa()->pstVideo;
    EXPECT_EQ(v.u32Vic, 16u);
    EXPECT_EQ(v.u8HsyncPolarity, 1);
    EXPECT_EQ(v.u8VsyncPolarity, 1);
    EXPECT_EQ(v.u32DeepColor, 30u);
}

// The default-EDID flag outranks the read result: with it set, both a failed and a finished read
// lead to PlugTxDefaultEdid. Without it a failure goes to PlugTxEdidError, and an EDID that has
// not arrived keeps the machine where it is.
TEST_F(ChipFsmTest, EdidStatesOfPlugTx)
{
    struct Row {
        const char* name;
        uint32_t edid;
        uint8_t dflt, next;
    };
    const Row rows[] = {
        {"DDC failure", 2, 0, PlugTxEdidError},
        {"DDC failure, default chosen", 2, 1, PlugTxDefaultEdid},
        {"nothing yet", 0, 0, PlugTxEdid},
        {"ready", 1, 0, PlugTxEdidManage},
        {"ready, default", 1, 1, PlugTxDefaultEdid},
    };
    for (const Row& w : rows) {
        // Cleared for each row, so the error row is compared with its own event alone.
        chip_event_lines().clear();
        *txa()->pu8PlugTxState = PlugTxEdid;
        t().u32HpdState = 1;
        t().u32EdidState = w.edid;
        t().u8DefaultEdid = w.dflt;
        // Mask and HDMI mode start at 0, so the full mask and mode 1 of the default rows must be
        // set by this step.
        t().u32CapabilityMask = 0;
        t().u8HdmiMode = 0;
        AvFsmFunPlugTxFsm(txa());
        EXPECT_EQ(*txa()->pu8PlugTxState, w.next) << w.name;
        if (w.next == PlugTxDefaultEdid) {
            EXPECT_EQ(t().u32CapabilityMask, 0xFFFFFFFFu) << w.name;
            EXPECT_EQ(t().u8HdmiMode, 1) << w.name;
        }
        if (w.next == PlugTxEdidError) { EXPECT_EQ(chip_event_lines(), std::vector<std::string>{"AvHandleEvent(Port4, 14, 0, 0)"}); }
    }
    // Losing the sink clears the default-EDID choice (event 5).
    *txa()->pu8PlugTxState = PlugTxEdidManage;
    // With the sink gone, the choice must not carry over to the next display, which has to get a
    // read of its own EDID.
    t().u32HpdState = 0;
    t().u8DefaultEdid = 1;
    AvFsmFunPlugTxFsm(txa());
    EXPECT_EQ(*txa()->pu8PlugTxState, PlugTxReset);
    EXPECT_EQ(t().u8DefaultEdid, 0);
}

TEST_F(ChipFsmTest, StateLinesAndTheirEvents)
{
    // The position of a name in its list is the state's number, counted from 1: in the receiver's
    // list RxDefault is 1 and RxReset is 5.
    const std::pair<void (*)(AvPort*), std::vector<std::string>> machines[] = {
        {PrintPlugRxFsm,
         {"PlugRxDefault", "PlugRxDetect", "PlugRxInfoUpdate", "PlugRxInputLock", "PlugRxPlugged", "PlugRxPullDownHpd",
          "PlugRxReadTiming", "PlugRxReset", "PlugRxStable"}},
        {PrintReceiverFsm, {"RxDefault", "RxDetect", "RxFreerun", "RxReceiving", "RxReset"}},
        {PrintPlugTxFsm,
         {"PlugTxDefault", "PlugTxDefaultEdid", "PlugTxEdid", "PlugTxEdidError", "PlugTxEdidManage",
          "PlugTxEnableTxCore", "PlugTxHdcp", "PlugTxHpdAntiDither", "PlugTxReset", "PlugTxStable",
          "PlugTxTransmitVideo", "PlugTxVideoUnlocked"}},
        {PrintHdcpFsm,
         {"Hdcp2p2State", "HdcpDefault", "HdcpDisable", "HdcpFail", "HdcpReAuthentication", "HdcpReadBksv",
          "HdcpReceiverMode", "HdcpRepeaterMode", "HdcpRepeaterReset", "HdcpRequestSinkHdcp",
          "HdcpStartAuthentication", "HdcpUpstreamConnected"}},
    };
    // One port with every cell, so each printer finds its own.
    uint8_t cells[4] = {};
    // A shallow copy: it shares the status records with the real port, so r() still supplies the 5
    // V flag, but its state cells are local and the running machines stay untouched.
    AvPort p = *rx();
    // A number of its own, so the lines and events below can only come from this copy.
    p.u32Index = 3;
    p.pu8PlugRxState = &cells[0];
    p.pu8ReceiverState = &cells[1];
    p.pu8PlugTxState = &cells[2];
    p.pu8HdcpState = &cells[3];
    uint8_t* cellOf[] = {&cells[0], &cells[1], &cells[2], &cells[3]};
    r().u8Input5V = 0;
    for (size_t m = 0; m < 4; ++m) {
        const auto& [print, names] = machines[m];
        // Runs one past the list, and that last round is turned into 255. With five receiver
        // states s goes from 0 to 6: 0 and 255 print nothing, while 1 to 5 print one line each.
        for (size_t s = 0; s <= names.size() + 1; ++s) {
            chip_dbg_lines().clear();
            *cellOf[m] = static_cast<uint8_t>(s == names.size() + 1 ? 255 : s);
            print(&p);
            if (s == 0 || s > names.size()) { EXPECT_TRUE(chip_dbg_lines().empty()) << m << " " << s; }
            else { EXPECT_EQ(chip_dbg_lines(), std::vector<std::string>{"Port3: " + names[s - 1]}); }
        }
    }
    // The loop has raised events too, as it went through the same states; only the three calls
    // below are to count.
    chip_event_lines().clear();
    cells[0] = PlugRxInputLock;
    PrintPlugRxFsm(&p);
    cells[0] = PlugRxPullDownHpd;
    PrintPlugRxFsm(&p);
    r().u8Input5V = 1;
    PrintPlugRxFsm(&p);
    // Three prints, but only two events: the state alone does not decide, since PlugRxPullDownHpd
    // is printed once without 5 V and once with it.
    EXPECT_EQ(chip_event_lines(), (std::vector<std::string>{"AvHandleEvent(Port3, 9, 0, 0)", "AvHandleEvent(Port3, 8, 0, 0)"}));
}

TEST_F(ChipFsmTest, APassPrintsOnlyWhatChanged)
{
    // Nothing plugged: after the bring-up's passes the machines rest.
    for (int i = 0; i < 20; ++i) AvApiUpdate();
    // Twenty updates let the machines settle; from here a line means a state change in the single
    // pass that follows.
    chip_dbg_lines().clear();
    AvApiUpdate();
    // Matches the lines of both PlugRx and PlugTx, while other debug output is allowed.
    for (const std::string& l : chip_dbg_lines()) EXPECT_EQ(l.find(": Plug"), std::string::npos) << l;
    *txa()->pu8PlugTxState = PlugTxDefault;
    // The counterpart to the silent pass: a forced start state moves on to PlugTxReset within one
    // update, and that change is printed exactly once.
    AvApiUpdate();
    EXPECT_EQ(chip_dbg_count("Port4: PlugTxReset"), 1u);
}
}  // namespace
