// The transmitters' link on the simulated chip: the TMDS switch, the EDID
// fetch and its failure counts, the status poll (hot plug, pixel clock and
// link stages, the EDID watch with its retries), the routing registers and
// the bring-up of a display to a running link.
#include "chip_fixture.h"

#include "hdmichip/kapi.h"

#include <algorithm>

namespace {
// Shared set-up for the transmitter tests. A test makes driver calls on `rig` and judges them from
// outside: by the simulated chip's registers, its log of writes and the printed lines. The log's
// size taken before a call marks where that call's writes begin. Tests that need a fresh chip
// within one body reset the simulator first and then build a rig of their own, so that the
// driver's state and the chip start together.
class ChipTxTest : public ChipTest {
protected:
    TxRig rig;

    // Writes of the log from a position on to one register.
    std::vector<uint8_t> writes_to(size_t from, uint8_t page, uint8_t reg)
    {
        std::vector<uint8_t> v;
        for (const ChipRow& w : chip_rows(from))
            if (std::get<0>(w) == page && std::get<1>(w) == reg) v.push_back(std::get<2>(w));
        return v;
    }
    // Position of the first write to the register at or after `from`; npos
    // when none.
    size_t first_write(size_t from, uint8_t page, uint8_t reg, int value = -1)
    {
        // The whole log is searched from one snapshot, so the result is an absolute position that
        // can be compared with other results. A negative `value` accepts whatever was written; 0
        // to 255 asks for exactly that value.
        const std::vector<ChipRow> rows = chip_rows();
        for (size_t i = from; i < rows.size(); ++i)
            if (std::get<0>(rows[i]) == page && std::get<1>(rows[i]) == reg && (value < 0 || std::get<2>(rows[i]) == value))
                return i;
        return std::string::npos;
    }
    // The next measurement of transmitter t gives this pixel clock.
    static void script_clock(unsigned t, uint16_t u16Mhz)
    {
        // The three bytes go out highest first. 340 MHz is 0x154, so raw is 0x01545A and the
        // registers give 0x01, 0x54 and 0x5A. The low byte is a fraction of a MHz and must not
        // show in the measured clock.
        const uint32_t raw = uint32_t{u16Mhz} << 8 | 0x5A;  // times 5, over 5
        // Each transmitter is measured through its own registers on page 0x02, so a clock scripted
        // for one leaves the other's readings alone.
        const uint8_t base = t ? 0xC0 : 0x90, div = t ? 0xBC : 0x8C, mult = t ? 0xBD : 0x8D;
        chip_sim_script_reads(0x02, base, {uint8_t(raw >> 16)});
        chip_sim_script_reads(0x02, base + 1, {uint8_t(raw >> 8)});
        chip_sim_script_reads(0x02, base + 2, {uint8_t(raw)});
        chip_sim_script_reads(0x02, div, {0x81, 0x81});  // locked, divider 1
        chip_sim_script_reads(0x02, mult, {0});
        chip_sim_script_reads(0x02, mult + 1, {5});
    }
    // The source on and the receiver locked, as the receiver's poll sees it.
    void lock_source()
    {
        // The ASSERT macros return without a value, so this helper has to be void. A failure
        // leaves the helper, not the test that called it.
        ASSERT_GT(rig.r.lock_up(), 0);
        rig.r.stRx.u8InputValid = 1;
    }
};

TEST_F(ChipTxTest, TmdsSwitch)
{
    size_t from = chip_sim_writes().size();
    Gsv2k2ToggleTmdsOut(rig.a(), 1);
    EXPECT_EQ(writes_to(from, 0x60, 0xF2), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(writes_to(from, 0x60, 0xD1).size(), 4u) << "one write per bit";
    // The four single-bit writes add up to the upper nibble; the lower nibble is masked out of the
    // check.
    EXPECT_EQ(chip_sim_peek(0x60, 0xD1) & 0xF0, 0xF0);
    EXPECT_TRUE(chip_sim_tx_tmds(0));
    EXPECT_EQ(chip_dbg_lines().back(), "Port 4: Set TMDS to 1...");

    from = chip_sim_writes().size();
    AvUapiTxMuteTmds(rig.a(), 1);
    const size_t decrypt = first_write(from, 0x60, 0xB0);
    const size_t off = first_write(from, 0x60, 0xF2);
    // A missing cipher write gives npos, the largest size_t, and fails the comparison below by
    // itself. A missing TMDS write would let that comparison pass, so it is ruled out first.
    ASSERT_NE(off, std::string::npos);
    EXPECT_LT(decrypt, off) << "the ciphers go before TMDS";
    EXPECT_EQ(writes_to(from, 0x60, 0xF2), std::vector<uint8_t>{0x70});
    EXPECT_FALSE(chip_sim_tx_tmds(0));
    EXPECT_EQ(chip_dbg_lines().back(), "AvUapiTxMuteTmds");

    // TMDS is already off from the mute above. The unmute that follows would switch it on again if
    // the forced-off flag did not take precedence.
    rig.astTx[0].u8TmdsForcedOff = 1;
    AvUapiTxMuteTmds(rig.a(), 0);
    EXPECT_FALSE(chip_sim_tx_tmds(0)) << "forced off wins";

    // Transmitter B has its own PHY page; other ports do nothing.
    Gsv2k2ToggleTmdsOut(rig.b(), 1);
    EXPECT_TRUE(chip_sim_tx_tmds(1));
    from = chip_sim_writes().size();
    // A receiver port is accepted with 0, so the return value does not tell that nothing was done;
    // the unchanged size of the write log does.
    EXPECT_EQ(AvUapiTxMuteTmds(&rig.r.port, 1), 0);
    EXPECT_EQ(chip_sim_writes().size(), from);
}

TEST_F(ChipTxTest, EdidFetch)
{
    struct Row {
        const char* name;
        // Changes the display's EDID before the fetch. Each 128-byte block must add up to 0 modulo
        // 256, so flipping one bit breaks its block, while an edit that is to stay valid has to
        // correct the checksum byte as well.
        std::function<void(std::vector<uint8_t>&)> edit;
        uint32_t u32StateBefore;
        int s32Result;
    };
    const Row rows[] = {
        {"two good blocks", [](std::vector<uint8_t>&) {}, 0, 0},
        {"unchanged in state 5", [](std::vector<uint8_t>&) {}, 5, -2},
        {"no extension: the tail is zero",
         [](std::vector<uint8_t>& e) {
             // Byte 126 counts the extension blocks. Going from 1 to 0 lowers the block's sum by
             // 1, and the checksum in byte 127 goes up by 1 to make up for it.
             e[126] = 0;
             e[127] = static_cast<uint8_t>(e[127] + 1);
         },
         0, 0},
        {"bad block 0", [](std::vector<uint8_t>& e) { e[20] ^= 1; }, 0, -1},
        {"bad block 1", [](std::vector<uint8_t>& e) { e[200] ^= 1; }, 0, -1},
        {"two extensions: block 1 unchecked",
         [](std::vector<uint8_t>& e) {
             // Here the count rises from 1 to 2, so the checksum drops by 1 and block 0 stays
             // valid. Block 1 is then broken on purpose, and the fetch must still return 0.
             e[126] = 2;
             e[127] = static_cast<uint8_t>(e[127] - 1);
             e[200] ^= 1;
         },
         0, 0},
    };
    for (const Row& r : rows) {
        // The simulator is reset before the rig is built, so no EDID state, failure count or
        // register carries over from the row before. That is why each failing row prints count 1.
        chip_sim_reset();
        TxRig t;
        ChipSimDisplay d = chip_display();
        r.edit(d.edid);
        chip_sim_set_display(0, d);
        t.astTx[0].u32EdidState = r.u32StateBefore;
        AvEdidBuffer e;
        // Filled with a value that is neither zero nor the EDID, so that the zeros expected after
        // a failure, or in a missing extension, must have been written by the fetch.
        e.fill(0xEE);
        const size_t from = chip_sim_writes().size();
        EXPECT_EQ(AvUapiTxReadEdid(t.a(), e), r.s32Result) << r.name;
        if (r.s32Result == -1) {
            EXPECT_TRUE(std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0; })) << r.name;
            EXPECT_EQ(writes_to(from, 0x60, 0xC9).size(), 3u) << r.name << ": the fetch restarts";
            // Of the three writes that restart the fetch, the last must leave bit 4 set.
            EXPECT_EQ(chip_sim_peek(0x60, 0xC9) & 0x10, 0x10) << r.name;
            EXPECT_EQ(chip_dbg_lines().back(), "Read Edid Failure,count 1,deal!\n") << r.name;
            EXPECT_EQ(t.astTx[0].u32EdidState, 0u) << r.name;
            continue;
        }
        // Results 0 and -2 both end in state 5 with the buffer filled. They differ in HDCP: a
        // newly read EDID enables it, an unchanged one leaves the flag at 0.
        EXPECT_EQ(t.astTx[0].u32EdidState, 5u) << r.name;
        EXPECT_EQ(t.astHdcp[0].u8Enable, r.s32Result == 0 ? 1 : 0) << r.name;
        for (size_t i = 0; i < 256; ++i) {
            const uint8_t want = (d.edid[126] == 0 && i >= 128) ? 0 : d.edid[i];
            // A fatal assertion stops at the first wrong byte instead of reporting up to 256 of
            // them.
            ASSERT_EQ(e[i], want) << r.name << " byte " << i;
        }
    }
}

TEST_F(ChipTxTest, FifthReadFailureTakesTheDefaultEdidAndAGoodReadRestartsTheCount)
{
    ChipSimDisplay bad = chip_display();
    // One flipped bit in block 0 spoils its checksum, so each read of this display fails.
    bad.edid[20] ^= 1;
    chip_sim_set_display(0, bad);
    AvEdidBuffer e;
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(AvUapiTxReadEdid(rig.a(), e), -1);
    EXPECT_EQ(rig.astTx[0].u8DefaultEdid, 0);
    chip_sim_set_display(0, chip_display());
    EXPECT_EQ(AvUapiTxReadEdid(rig.a(), e), 0) << "a good read between failures";
    chip_sim_set_display(0, bad);
    // Four failures again, eight in all. Had the good read not cleared the count, the first of
    // these would have been the fifth and taken the default EDID.
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(AvUapiTxReadEdid(rig.a(), e), -1);
    EXPECT_EQ(chip_dbg_lines().back(), "Read Edid Failure,count 4,deal!\n") << "counted afresh";
    EXPECT_EQ(rig.astTx[0].u8DefaultEdid, 0);

    // Starting from 0 makes sure that the state 2 checked below was set by the fifth failure. The
    // call still returns -1, although the default EDID is now in force.
    rig.astTx[0].u32EdidState = 0;
    EXPECT_EQ(AvUapiTxReadEdid(rig.a(), e), -1);
    EXPECT_EQ(chip_dbg_lines().back(), "Read Edid Failure,count 5,deal!\n");
    EXPECT_EQ(rig.astTx[0].u32EdidState, 2u);
    EXPECT_EQ(rig.astTx[0].u8DefaultEdid, 1);
    EXPECT_EQ(rig.astTx[0].u32CapabilityMask, 0xFFFFFFFFu);
    EXPECT_EQ(AvUapiTxReadEdid(rig.a(), e), -1);
    EXPECT_EQ(chip_dbg_lines().back(), "Read Edid Failure,count 1,deal!\n") << "the sixth counts from 1";
}

TEST_F(ChipTxTest, DeadDdcOnTheFetchCountsReReadFailures)
{
    ChipSimDisplay d = chip_display();
    d.bDeadDdc = true;
    d.edid.clear();
    chip_sim_set_display(0, d);
    AvEdidBuffer e;
    // The fetch loop stops at the DDC failure only once the chip reports
    // its fetch state 1.
    chip_sim_script_reads(0x60, 0xC8, {1, 1, 1, 1, 1});
    // The toggles are compared with this baseline, so the ones made while the display was attached
    // do not matter.
    const uint32_t toggles = chip_sim_tx_hpd_toggles(0);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(AvUapiTxReadEdid(rig.a(), e), -1);
    EXPECT_EQ(chip_dbg_count("Port4: ReRead Edid Failure"), 5u);
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), toggles + 1) << "the fifth re-read failure re-plugs the display";
    // The re-plug also clears the counter, so the next one takes another five failures. The
    // counter is in the global InternalResource, not in the transmitter's status.
    EXPECT_EQ(InternalResource.u16EdidReReadFails, 0);
}

TEST_F(ChipTxTest, StatusPollLinkStageTen)
{
    struct Row {
        unsigned t;
        uint16_t u16Mhz;
        uint8_t u8D4;
    };
    // 340 and 341 MHz lie on the two sides of the limit at which register 0xD4 changes. Up to 340
    // both transmitters get 0x50; above it A gets 0x10 and B gets 0x54, so the two cannot share
    // one expected value.
    for (const Row& r : {Row{0, 340, 0x50}, Row{0, 341, 0x10}, Row{1, 340, 0x50}, Row{1, 341, 0x54}}) {
        chip_sim_reset();
        TxRig t;
        chip_sim_set_display(r.t, chip_display());
        ASSERT_GT(t.r.lock_up(), 0);
        t.r.stRx.u8InputValid = 1;
        AvPort* p = &t.tx[r.t];
        AvUapiTxGetStatus(p);  // the plug event's pass
        // The stage is set by hand to the one under test. The clock is scripted after the plug
        // event's pass, so that the readings are still there for the pass that acts on stage 10.
        t.astTx[r.t].u8LinkStage = 10;
        script_clock(r.t, r.u16Mhz);
        AvUapiTxGetStatus(p);
        EXPECT_EQ(t.astVideo[r.t].u16PixelClock, r.u16Mhz);
        // The PHY pages are 0x10 apart: 0x60 for transmitter A and 0x70 for B.
        EXPECT_EQ(chip_sim_peek(uint8_t(0x60 + 0x10 * r.t), 0xD4), r.u8D4) << r.t << " " << r.u16Mhz;
        EXPECT_EQ(t.astTx[r.t].u8LinkStage, 11);
        EXPECT_TRUE(chip_sim_tx_tmds(r.t));
        EXPECT_TRUE(chip_sim_tx_scdc_writes(r.t).empty()) << "no SCDC without the capability";
    }
}

// Once the link runs, the audio-mute bit (digital register 0x1A bit 5)
// follows the audio: muted on request, else on only without the channel
// status of sample packets (HBR and one-bit audio have none).
TEST_F(ChipTxTest, AudioMuteBitFollowsTheAudio)
{
    // One audio state and the mute bit it must give. Type 0 is sample packets, 2 one-bit audio, 4
    // HBR and 255 none; 0x0400 in the packet bits is the channel status. The first two rows differ
    // in nothing but the mute request.
    struct Row {
        const char* name;
        uint8_t mute;
        uint32_t type;
        uint16_t bits;
        uint8_t want;
    };
    const Row rows[] = {
        {"muted", 1, 0, 0x0400, 1},
        {"samples with their channel status", 0, 0, 0x0400, 0},
        {"samples without channel status", 0, 0, 0x0002, 1},
        {"one-bit audio", 0, 2, 0, 0},
        {"HBR", 0, 4, 0, 0},
        {"no audio", 0, 255, 0, 1},
    };
    chip_sim_set_display(0, chip_display());
    lock_source();
    AvUapiTxGetStatus(rig.a());  // the plug event's pass
    rig.astTx[0].u8LinkStage = 12;
    AvUapiTxGetStatus(rig.a());  // measures the pixel clock
    for (const Row& r : rows) {
        // Set again for each row, so that each poll starts from the same stage whatever the one
        // before made of it.
        rig.astTx[0].u8LinkStage = 12;
        rig.astAudio[0].u8AudioMute = r.mute;
        rig.astAudio[0].u32PacketType = r.type;
        rig.astAudio[0].u16PacketBits = r.bits;
        AvUapiTxGetStatus(rig.a());
        // Without a good video measurement the poll would not be in the state under test, and the
        // mute bit would say nothing about the audio.
        ASSERT_EQ(rig.astTx[0].u8VideoOk, 1) << r.name;
        EXPECT_EQ((chip_sim_peek(0x40, 0x1A) >> 5) & 1, r.want) << r.name;
    }
}

TEST_F(ChipTxTest, ScrambledSinkGetsItsScdcWritesWhileTmdsIsOff)
{
    chip_sim_set_display(0, chip_display());
    lock_source();
    // This capability is what makes the pass at stage 10 write to the sink over SCDC;
    // StatusPollLinkStageTen has the same pass without it and expects no such write.
    rig.astTx[0].u32CapabilityMask = 1;
    AvUapiTxGetStatus(rig.a());
    rig.astTx[0].u8LinkStage = 10;
    const size_t from = chip_sim_writes().size();
    AvUapiTxGetStatus(rig.a());
    EXPECT_EQ(rig.astTx[0].u8LinkStage, 11);
    EXPECT_EQ(chip_sim_tx_scdc_writes(0), (std::vector<uint16_t>{0x0101, 0x2000}));
    // The same register takes 0x70 for off and 0xFF for on, so the searches go by value to tell
    // the two writes apart.
    const size_t off = first_write(from, 0x60, 0xF2, 0x70);
    const size_t scdc = first_write(from, 0x60, 0x1E, 0xA8);
    const size_t on = first_write(from, 0x60, 0xF2, 0xFF);
    // If the off or the SCDC write were missing, its npos would fail one of the comparisons below.
    // A missing on write would pass them, so it is checked here.
    ASSERT_NE(on, std::string::npos);
    EXPECT_LT(off, scdc);
    EXPECT_LT(scdc, on);
    EXPECT_EQ(first_write(scdc + 1, 0x60, 0xF2), on) << "TMDS stays off between the two writes";
    EXPECT_TRUE(chip_sim_tx_tmds(0));
}

TEST_F(ChipTxTest, ZeroDividerIsNotOk)
{
    chip_sim_set_display(0, chip_display());
    lock_source();
    AvUapiTxGetStatus(rig.a());
    // The first poll is used up by the plug event; this second one measures the clock.
    AvUapiTxGetStatus(rig.a());
    ASSERT_EQ(rig.astTx[0].u8VideoOk, 1);
    ASSERT_EQ(rig.astVideo[0].u16PixelClock, 147);
    chip_sim_script_reads(0x02, 0x8C, {0x80, 0x80});  // locked, divider 0
    AvUapiTxGetStatus(rig.a());
    // The lock bit is set, yet a divider of 0 counts as no lock: the clock becomes 0 and the
    // unlock line is printed, with no division by it.
    EXPECT_EQ(rig.astTx[0].u8VideoOk, 0);
    EXPECT_EQ(rig.astVideo[0].u16PixelClock, 0);
    EXPECT_EQ(chip_dbg_count("Port 4: PllUnlock"), 1u);
    AvUapiTxGetStatus(rig.a());
    EXPECT_EQ(rig.astTx[0].u8VideoOk, 1) << "the next measurement recovers";
}

TEST_F(ChipTxTest, PlugEventGivesOnePassWithoutTheSink)
{
    chip_sim_set_display(0, chip_display());
    // Attaching the display latches the plug event in bit 4. The first poll clears it and still
    // reports no sink, so the level is first taken over by the second poll.
    ASSERT_TRUE(chip_sim_peek(0x03, 0x91) & 0x10);
    AvUapiTxGetStatus(rig.a());
    EXPECT_EQ(rig.astTx[0].u32HpdState, 0u) << "the plug event's pass";
    EXPECT_FALSE(chip_sim_peek(0x03, 0x91) & 0x10) << "cleared";
    EXPECT_EQ(chip_sim_peek(0x00, 0x90) & 1, 0);
    AvUapiTxGetStatus(rig.a());
    EXPECT_EQ(rig.astTx[0].u32HpdState, 1u);
    EXPECT_EQ(chip_sim_peek(0x00, 0x90) & 1, 1) << "mirrored";
    EXPECT_EQ(rig.astTx[1].u32HpdState, 0u);
    // States 2 and 3 belong to the machines: the poll leaves them.
    rig.astTx[0].u32HpdState = 2;
    AvUapiTxGetStatus(rig.a());
    EXPECT_EQ(rig.astTx[0].u32HpdState, 2u);
    // Preset to a value that is no level, so that the call must have written its answer.
    uint8_t level = 9;
    AvUapiCheckTxHpdStatus(rig.a(), &level);
    EXPECT_EQ(level, 1);
    AvUapiCheckTxHpdStatus(rig.b(), &level);
    EXPECT_EQ(level, 0);
}

TEST_F(ChipTxTest, EdidWatch)
{
    // A fetch that completes: state 1 once the chip has it.
    chip_sim_set_display(0, chip_display());
    AvUapiTxGetStatus(rig.a());
    // The number of polls a fetch takes is not fixed here. The limit of 4 keeps the test from
    // hanging if the state never leaves 0.
    for (int i = 0; i < 4 && rig.astTx[0].u32EdidState == 0; ++i) AvUapiTxGetStatus(rig.a());
    EXPECT_EQ(rig.astTx[0].u32EdidState, 1u);
    EXPECT_EQ(chip_dbg_count("Port 4: Edid Fail, Retry"), 0u);

    // A fetch that never completes: two toggles per retry, then the default
    // EDID at the 201st.
    chip_sim_reset();
    // chip_dbg_count goes over all printed lines, so the lines of the first part are dropped
    // before the retries are counted.
    chip_dbg_lines().clear();
    TxRig t;
    ChipSimDisplay never = chip_display();
    never.edid.clear();
    chip_sim_set_display(0, never);
    AvUapiTxGetStatus(t.a());
    for (int i = 0; i < 201; ++i) {
        // Checked before each poll, so the default EDID may not come earlier than the 201st retry.
        ASSERT_EQ(t.astTx[0].u8DefaultEdid, 0) << i;
        AvUapiTxGetStatus(t.a());
    }
    EXPECT_EQ(chip_dbg_count("Port 4: Edid Fail, Retry"), 201u);
    // 200 retries of two toggles and one more make 401: the 201st takes the default EDID instead
    // of adding another pair.
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), 200u * 2 + 1);
    EXPECT_EQ(t.astTx[0].u8DefaultEdid, 1);
    EXPECT_EQ(t.astTx[0].u32EdidState, 5u);
    EXPECT_EQ(t.astTx[0].u32CapabilityMask, 0xFFFFFFFFu);
    EXPECT_EQ(t.astTx[0].u8HdmiMode, 1);
    EXPECT_EQ(t.astTx[0].u8EdidRetry, 0);
    AvUapiTxGetStatus(t.a());
    EXPECT_EQ(chip_dbg_count("Port 4: Edid Fail, Retry"), 201u) << "done";

    // A dead DDC: no retry, the default EDID's state.
    chip_sim_reset();
    chip_dbg_lines().clear();
    TxRig u;
    ChipSimDisplay dead = chip_display();
    dead.bDeadDdc = true;
    chip_sim_set_display(0, dead);
    AvUapiTxGetStatus(u.a());
    AvUapiTxGetStatus(u.a());
    EXPECT_EQ(chip_dbg_count("Port 4: DDC Fail, Abort"), 1u);
    // State 2 is also what the fifth failed read leaves behind, whereas running out of retries
    // ends in state 5.
    EXPECT_EQ(u.astTx[0].u32EdidState, 2u);
    EXPECT_EQ(chip_dbg_count("Port 4: Edid Fail, Retry"), 0u);
}

TEST_F(ChipTxTest, Routing)
{
    // Bare ports stand in for the chip's other blocks. The route is chosen by u32Index, and each
    // port needs the device pointer set below.
    AvPort audio{}, scaler{}, color{}, in10{}, in16{}, in28{};
    audio.u32Index = 8;
    scaler.u32Index = 20;
    color.u32Index = 24;
    in10.u32Index = 10;
    in16.u32Index = 16;
    in28.u32Index = 28;
    for (AvPort* p : {&audio, &scaler, &color, &in10, &in16, &in28}) p->pstDevice = &rig.r.dev;
    struct Row {
        const char* name;
        AvPort* from;
        AvPort* to;
        std::vector<ChipRow> want;  // the routing registers' writes, in order
    };
    const std::vector<Row> rows = {
        {"Rx -> Tx A, already its source", &rig.r.port, rig.a(),
         {ChipRow{0x00, 0x01, 0x00}, ChipRow{0x01, 0x05, 0x00}, ChipRow{0x00, 0x08, 0x10}}},
        {"10 -> Tx A", &in10, rig.a(), {ChipRow{0x00, 0x08, 0x50}}},
        {"28 -> Tx B", &in28, rig.b(), {ChipRow{0x01, 0x05, 0x20}}},
        {"scaler -> Tx B", &scaler, rig.b(), {ChipRow{0x01, 0x05, 0x10}}},
        {"Rx -> scaler", &rig.r.port, &scaler, {ChipRow{0x01, 0x04, 0x00}}},
        {"16 -> colour", &in16, &color, {ChipRow{0x01, 0x04, 0x02}}},
        {"28 -> colour", &in28, &color, {ChipRow{0x01, 0x04, 0x03}}},
        {"any -> 10", &in28, &in10, {ChipRow{0x00, 0x9D, 0xFF}}},
    };
    for (const Row& r : rows) {
        // The three registers start from 0, so the values a row expects do not depend on the route
        // of the row before.
        chip_sim_poke(0x00, 0x08, 0);
        chip_sim_poke(0x01, 0x05, 0);
        chip_sim_poke(0x01, 0x04, 0);
        const size_t from = chip_sim_writes().size();
        EXPECT_EQ(AvUapiConnectPort(r.from, r.to), 0) << r.name;
        std::vector<ChipRow> got;
        // Connecting a transmitter also resets its link and writes other registers, such as the
        // packet enables. Those are filtered out, and the order of the rest is kept. The audio
        // input 0x0A passes the filter too, so these rows also show that it is left alone.
        for (const ChipRow& w : chip_rows(from))
            if ((std::get<0>(w) == 0x00 && (std::get<1>(w) == 0x01 || std::get<1>(w) == 0x08 || std::get<1>(w) == 0x9D ||
                                            std::get<1>(w) == 0x0A)) ||
                (std::get<0>(w) == 0x01 && (std::get<1>(w) == 0x04 || std::get<1>(w) == 0x05)))
                got.push_back(w);
        EXPECT_EQ(got, r.want) << r.name;
    }
    // The audio port: the source's index picks the audio input.
    const uint8_t kAudio[] = {1, 1, 0, 0, 3, 4, 0};
    for (uint32_t i = 0; i < 7; ++i) {
        AvPort src{};
        src.u32Index = i;
        src.pstDevice = &rig.r.dev;
        EXPECT_EQ(AvUapiConnectPort(&src, &audio), 0);
        EXPECT_EQ(chip_sim_peek(0x00, 0x9D), 0xFF);
        // The upper nibble holds the audio input: source 4 gives 3 and source 5 gives 4, while
        // sources 2, 3 and 6 give 0.
        EXPECT_EQ(chip_sim_peek(0x00, 0x0A) >> 4, kAudio[i]) << i;
    }
    // The colour port was the last video processor connected, and the later connections to port 10
    // and to the audio port leave it recorded.
    EXPECT_EQ(rig.r.stRes.pstVideoProc, &color);
}

TEST_F(ChipTxTest, RoutingATransmitterResetsItsLink)
{
    // Everything is set to values that the connection must change. Transmitter A is still on its
    // way up, while B is past stage 11 with its display present, so B has to go through a re-plug.
    rig.astTx[0].u8LinkStage = 5;
    rig.astTx[1].u8LinkStage = 12;
    rig.astTx[1].u32HpdState = 1;
    rig.astTx[0].u8VideoOk = 1;
    rig.astVideo[0].u16PacketBits = 0xFFFF;
    chip_sim_poke(0x40, 0x50, 0xFF);
    rig.r.port.au8CoreSel[0] = 1;
    AvUapiConnectPort(&rig.r.port, rig.a());
    AvUapiConnectPort(&rig.r.port, rig.b());
    EXPECT_EQ(rig.astTx[0].u8LinkStage, 0);
    EXPECT_EQ(rig.astTx[1].u32HpdState, 2u) << "a running link is re-plugged";
    EXPECT_EQ(rig.astTx[0].u8VideoOk, 0);
    EXPECT_EQ(rig.astVideo[0].u16PacketBits, 0);
    EXPECT_EQ(rig.r.port.au8CoreSel[0], 0);
    EXPECT_EQ(chip_sim_peek(0x40, 0x50), 0) << "packets off";

    // Another receiver takes the route: the one routed before is disconnected.
    AvRxStatus other{};
    AvPort rx2{};
    rx2.pstDevice = &rig.r.dev;
    rx2.u32Index = 1;
    rx2.u32Kind = AvKindHdmiRx;
    rx2.pstRxStatus = &other;
    rig.r.stRx.u32HpdState = 1;
    // The four lock flags are set and hot plug is raised so that their clearing can be seen when
    // the second receiver takes over.
    rig.r.stRx.u8LockDelay = rig.r.stRx.u8LockA = rig.r.stRx.u8PllLock = rig.r.stRx.u8LockB = 1;
    Gsv2k2EnableRxHpa(&rig.r.port);
    ASSERT_TRUE(chip_sim_rx_hpd());
    AvUapiConnectPort(&rx2, rig.a());
    EXPECT_FALSE(chip_sim_rx_hpd());
    EXPECT_EQ(rig.r.stRx.u32HpdState, 0u);
    // The OR is 0 only if all four flags are.
    EXPECT_EQ(rig.r.stRx.u8LockDelay | rig.r.stRx.u8LockA | rig.r.stRx.u8PllLock | rig.r.stRx.u8LockB, 0);
    // 0xFF marks a port with no core selected.
    EXPECT_EQ(rig.r.port.au8CoreSel[0], 0xFF);
    EXPECT_EQ(rig.r.stRes.pstRoutedRx, &rx2);

    AvUapiDisconnectPort(rig.b());
    EXPECT_EQ(rig.b()->au8CoreSel[0], 0xFF);
    AvPort other_port{};
    other_port.u32Index = 8;
    other_port.au8CoreSel[0] = 2;
    AvUapiDisconnectPort(&other_port);
    EXPECT_EQ(other_port.au8CoreSel[0], 2) << "not a receiver or transmitter";
}

TEST_F(ChipTxTest, PortResetAndCores)
{
    EXPECT_EQ(AvUapiTxEnableCore(&rig.r.port), -1);
    // Bits 4 and 5 belong to transmitters A and B. Enabling B clears bit 5 and leaves 0x10; the
    // reset of A below clears the other.
    chip_sim_poke(0x00, 0x02, 0x30);
    EXPECT_EQ(AvUapiTxEnableCore(rig.b()), 0);
    EXPECT_EQ(chip_sim_peek(0x00, 0x02), 0x10);
    // A leftover value that the reset has to clear.
    chip_sim_poke(0x60, 0xC4, 0x55);
    AvUapiResetPort(rig.a());
    EXPECT_EQ(chip_sim_peek(0x00, 0x02), 0x00);
    EXPECT_EQ(chip_sim_peek(0x60, 0xC4), 0);
    EXPECT_EQ(chip_sim_peek(0x60, 0xF2), 0x70);
    EXPECT_EQ(chip_sim_peek(0x40, 0x1A), 0xB0);
    EXPECT_EQ(rig.astVideo[0].u32InColorimetry, 0x80u);
    // A transmitter by kind, but with an index that is neither A's nor B's. Both calls return 0
    // and select no core for it.
    AvPort stray{};
    stray.u32Index = 3;
    stray.u32Kind = AvKindHdmiTx;
    stray.au8CoreSel[0] = 0xFF;
    EXPECT_EQ(AvUapiResetPort(&stray), 0);
    EXPECT_EQ(AvUapiTxPortInit(&stray), 0);
    EXPECT_EQ(stray.au8CoreSel[0], 0xFF);
}

// The link comes up as the machines would drive it: the polls in turn, the
// link stage counted once video is ok, the EDID read once fetched.
TEST_F(ChipTxTest, DisplayBringUpReachesARunningLinkAndHdcp22)
{
    chip_sim_set_display(0, chip_display(2));
    lock_source();
    rig.astTx[0].u8HdmiMode = 1;
    AvEdidBuffer e;
    int pass = 0;
    // Ends once the link has passed stage 10 and the EDID is read, in whichever order they come.
    // Forty passes without both is a failure, caught by the assertion after the loop.
    for (; pass < 40 && !(rig.astTx[0].u8LinkStage >= 11 && rig.astTx[0].u32EdidState == 5); ++pass) {
        AvUapiTxGetStatus(rig.a());
        if (rig.astTx[0].u32EdidState == 1) AvUapiTxReadEdid(rig.a(), e);
        // The poll performs the work of a stage, but the counting up is done here in place of the
        // machines. It waits for good video and stops at 21.
        if (rig.astTx[0].u8VideoOk && rig.astTx[0].u8LinkStage < 21) ++rig.astTx[0].u8LinkStage;
    }
    ASSERT_LT(pass, 40);
    EXPECT_TRUE(chip_sim_tx_tmds(0));
    EXPECT_EQ(chip_sim_peek(0x60, 0xF2), 0xFF);
    EXPECT_TRUE(std::equal(e.begin(), e.end(), Default_Edid_Block.begin()));

    AvUapiTxGetHdcpVersion(rig.a());
    EXPECT_EQ(rig.astTx[0].u8SinkHdcpVersion, 2);
    // The need and the version passed to the next call are both 5, and the sink reports version 2.
    // The run must end with the 2.2 cipher on and the 1.4 cipher off.
    rig.astHdcp[0].u32HdcpNeed = 5;
    Gsv2k2SetTxHdcpVersion(rig.a(), 5, 0);
    ASSERT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    for (pass = 0; pass < 10 && !rig.astHdcp[0].u8Authenticated; ++pass) AvUapiTxGetHdcpStatus(rig.a());
    EXPECT_EQ(rig.astHdcp[0].u8Hdcp2p2Running, 1);
    EXPECT_EQ(rig.astHdcp[0].u8Authenticated, 1);
    EXPECT_EQ(chip_dbg_count("Port Tx 4: Tx is Running HDCP 2.2"), 1u);
    const ChipSimTxHdcp h = chip_sim_tx_hdcp(0);
    EXPECT_TRUE(h.bEngine && h.bEngine2p2 && h.bCipher2p2 && !h.bCipher1p4);
    EXPECT_EQ(h.u8State, 6);
}

TEST_F(ChipTxTest, CoreTmdsCallsReachTheChip)
{
    ASSERT_EQ(Gsv2002Init(), 0);
    {
        // The direct port calls run under the stack's lock. The inner block releases it before the
        // calls by port number that follow.
        std::lock_guard<std::mutex> lock(GsvStackLock());
        AvUapiTxPortInit(&g_Gsv2K2Ports[1]);
        Gsv2k2ToggleTmdsOut(&g_Gsv2K2Ports[1], 1);
    }
    ASSERT_TRUE(chip_sim_tx_tmds(0));
    // Port number 4 is entry 1 of the port table and transmitter 0 of the simulator, the same one
    // that prints as "Port 4".
    GsvSetTmdsClose(4);
    EXPECT_FALSE(chip_sim_tx_tmds(0));
    EXPECT_EQ(chip_sim_peek(0x60, 0xF2), 0x70);
    GsvSetTmdsOpen(4);
    EXPECT_TRUE(chip_sim_tx_tmds(0));
    EXPECT_EQ(chip_sim_peek(0x60, 0xF2), 0xFF);
}
}  // namespace
