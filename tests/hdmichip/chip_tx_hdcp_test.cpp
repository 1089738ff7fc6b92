// The transmitters' HDCP on the simulated chip: engine selection, the
// encryption decision, the per-pass poll with its error counting, the
// downgrade and the restart phases, the sink's version and its KSVs.
#include "chip_fixture.h"


namespace {
// Drives the transmitters' HDCP through three calls and checks the simulated engine and ciphers.
// Gsv2k2SetTxHdcpVersion picks the engine, AvUapiTxEncryptSink turns the ciphers on or off from
// the need and the sink's state, and AvUapiTxGetHdcpStatus is the periodic poll that counts errors
// and steps through restarts. They share the record in astHdcp[0], where need, error count and
// pending restart decide what the next call does. Most link tests start from running_link and then
// set the need, because encryption also depends on TMDS being on.
class ChipTxHdcpTest : public ChipTest {
protected:
    TxRig rig;
    AvTxHdcp& h() { return rig.astHdcp[0]; }
    AvTxStatus& s() { return rig.astTx[0]; }

    // A display on transmitter A with TMDS on, as a running link has it.
    void running_link(uint8_t u8Hdcp = 2)
    {
        chip_sim_set_display(0, chip_display(u8Hdcp));
        s().u32HpdState = 1;
        s().u8VideoOk = 1;
        s().u8HdmiMode = 1;
        h().u8Enable = 1;
        // TMDS must be on before a test encrypts, as AvUapiTxEncryptSink otherwise returns -3.
        Gsv2k2ToggleTmdsOut(rig.a(), 1);
    }
    // n polls, each seeing one HDCP error of the version (0 1.4, 1 2.2).
    void errors(int n, unsigned u32Version)
    {
        for (int i = 0; i < n; ++i) {
            // One injection before each poll makes a poll count exactly one error; several
            // injections before one poll would not test the same thing.
            chip_sim_tx_inject_hdcp_error(0, u32Version);
            AvUapiTxGetHdcpStatus(rig.a());
        }
    }
};

TEST_F(ChipTxHdcpTest, EngineSelection)
{
    struct Row {
        uint32_t u32Need;
        bool bEnable, b2p2;
    };
    // Needs 3 and 4 select the 1.4 engine, 5 and 6 the 2.2 engine. Needs 1 and 2 leave both select
    // bits clear, yet still set the enables in 0x60:0xB0 and 0x62:0x0B, which only need 0 clears.
    const Row rows[] = {{0, false, false}, {1, false, false}, {2, false, false}, {3, true, false},
                        {4, true, false},  {5, true, true},   {6, true, true}};
    for (const Row& r : rows) {
        // Both flags start set so that the clearing by need 0 shows; the other needs must leave
        // them as they are.
        rig.astVideo[0].u8BlankOutput = rig.astAudio[0].u8AudioMute = 1;
        Gsv2k2SetTxHdcpVersion(rig.a(), r.u32Need, 0);
        EXPECT_EQ(chip_sim_peek(0x00, 0x94) & 1, r.bEnable) << r.u32Need;
        EXPECT_EQ(chip_sim_peek(0x00, 0x95) & 1, r.b2p2) << r.u32Need;
        EXPECT_EQ((chip_sim_peek(0x60, 0xB0) >> 4) & 1, r.u32Need != 0) << r.u32Need;
        EXPECT_EQ((chip_sim_peek(0x62, 0x0B) >> 1) & 1, r.u32Need != 0) << r.u32Need;
        const ChipSimTxHdcp e = chip_sim_tx_hdcp(0);
        EXPECT_EQ(e.bEngine, r.bEnable) << r.u32Need;
        EXPECT_EQ(e.bEngine2p2, r.b2p2) << r.u32Need;
        const bool bNone = r.u32Need == 0;
        EXPECT_EQ(rig.astVideo[0].u8BlankOutput, bNone ? 0 : 1) << r.u32Need;
        EXPECT_EQ(rig.astAudio[0].u8AudioMute, bNone ? 0 : 1) << r.u32Need;
        if (bNone) {
            EXPECT_TRUE(chip_sim_tx_tmds(0));
        }
    }
    // The sink is re-plugged only when the engine changes, or when forced.
    const uint32_t n = chip_sim_tx_hpd_toggles(0);
    // The loop ended on need 6, so the 2.2 engine is already selected and needs 6 and 5 cause no
    // re-plug. Forcing need 5 adds the first toggle, and going to need 3 changes the engine and
    // adds the second.
    Gsv2k2SetTxHdcpVersion(rig.a(), 6, 0);
    Gsv2k2SetTxHdcpVersion(rig.a(), 5, 0);
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), n);
    Gsv2k2SetTxHdcpVersion(rig.a(), 5, 1);
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), n + 1);
    Gsv2k2SetTxHdcpVersion(rig.a(), 3, 0);
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), n + 2);
    EXPECT_EQ(chip_sim_tx_hdcp(1).bEngine, false) << "transmitter B's engine is its own";
}

TEST_F(ChipTxHdcpTest, EncryptionDecision)
{
    struct Row {
        const char* name;
        uint8_t u8HdmiMode, u8Enable;
        uint32_t u32Need, u32Requested;
        bool b1p4, b2p2;
    };
    // Mode 1 is HDMI and 0 is DVI. Need 1 gives an HDMI sink both ciphers at once but a DVI sink
    // only when HDCP was requested, and need 5 gives DVI none even then. Mode 2 gets no cipher
    // whatever else is set.
    const Row rows[] = {
        {"HDMI, 1.4", 1, 1, 3, 0, true, false},
        {"HDMI, 2.2", 1, 1, 5, 0, false, true},
        {"HDMI, both", 1, 1, 1, 0, true, true},
        {"DVI, 1.4", 0, 1, 3, 0, true, false},
        {"DVI, 1.4 until errors", 0, 1, 4, 0, true, false},
        {"DVI, both when requested", 0, 1, 1, 1, true, true},
        {"DVI, need 2 when requested", 0, 1, 2, 1, true, true},
        {"DVI, need 1 not requested", 0, 1, 1, 0, false, false},
        {"DVI, 2.2", 0, 1, 5, 1, false, false},
        {"DVI without HDCP enable", 0, 0, 3, 1, false, false},
        {"neither HDMI nor DVI", 2, 1, 3, 1, false, false},
    };
    for (const Row& r : rows) {
        chip_sim_reset();
        TxRig t;
        t.astTx[0].u8HdmiMode = r.u8HdmiMode;
        t.astHdcp[0].u8Enable = r.u8Enable;
        t.astHdcp[0].u32HdcpNeed = r.u32Need;
        t.astHdcp[0].u32HdcpRequested = r.u32Requested;
        Gsv2k2ToggleTmdsOut(t.a(), 1);
        // The result is 0 even for the rows that end without a cipher; only the ciphers and the
        // blanking tell the outcomes apart.
        EXPECT_EQ(AvUapiTxEncryptSink(t.a()), 0) << r.name;
        const ChipSimTxHdcp c = chip_sim_tx_hdcp(0);
        EXPECT_EQ(c.bCipher1p4, r.b1p4) << r.name;
        EXPECT_EQ(c.bCipher2p2, r.b2p2) << r.name;
        if (!r.b1p4 && !r.b2p2) {
            // Not encrypted: the picture is blanked unless HDCP was asked for.
            EXPECT_EQ(t.astVideo[0].u8BlankOutput, r.u32Requested == 0 ? 1 : 0) << r.name;
            EXPECT_EQ(chip_sim_tx_blank(0), r.u32Requested == 0) << r.name << ": black mute";
        }
    }
}

TEST_F(ChipTxHdcpTest, EncryptionWaitsForTmdsTheSinksEdidAndTheRestart)
{
    running_link();
    h().u32HdcpNeed = 3;
    Gsv2k2ToggleTmdsOut(rig.a(), 0);
    size_t from = chip_sim_writes().size();
    EXPECT_EQ(AvUapiTxEncryptSink(rig.a()), -3);
    Gsv2k2ToggleTmdsOut(rig.a(), 1);
    s().u8DefaultEdid = 1;
    from = chip_sim_writes().size();
    EXPECT_EQ(AvUapiTxEncryptSink(rig.a()), -3);
    EXPECT_EQ(chip_sim_writes().size(), from) << "no register write";
    s().u8DefaultEdid = 0;
    h().u8UpdatePending = 1;
    // A pending restart is not an error like the two cases above: the call returns 0 but leaves
    // the cipher off.
    EXPECT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    EXPECT_FALSE(chip_sim_tx_hdcp(0).bCipher1p4) << "not while the engine restarts";
    h().u8UpdatePending = 0;
    // Without HDCP enable, only a 2.2-capable sink is encrypted.
    h().u8Enable = 0;
    EXPECT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    EXPECT_FALSE(chip_sim_tx_hdcp(0).bCipher1p4);
    EXPECT_EQ(rig.astVideo[0].u8BlankOutput, 1);
    EXPECT_EQ(rig.astAudio[0].u8AudioMute, 1);
    h().u8Enable = 1;
    EXPECT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    EXPECT_TRUE(chip_sim_tx_hdcp(0).bCipher1p4);
    // A count of one shows that none of the refused attempts above announced a cipher.
    EXPECT_EQ(chip_dbg_count("Tx Port 0: Set Tx HDCP 1.4 Cipher Enable"), 1u);
}

TEST_F(ChipTxHdcpTest, NeedTwoDowngradesOnceAndTheCountSaturates)
{
    running_link();
    h().u32HdcpNeed = 2;
    // Need 2 starts with both ciphers on, and the count then drives three stages: the second error
    // moves to the 1.4 engine, the fifth drops the ciphers, and later errors only raise the count.
    ASSERT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    ASSERT_TRUE(chip_sim_tx_hdcp(0).bCipher1p4 && chip_sim_tx_hdcp(0).bCipher2p2);
    const uint32_t toggles = chip_sim_tx_hpd_toggles(0);
    errors(2, 0);
    EXPECT_EQ(h().u8ErrorCount, 2);
    EXPECT_EQ(chip_dbg_count("Port Tx 4: Tx HDCP 2.2 DownGrade to 1.4"), 1u);
    EXPECT_TRUE(chip_sim_tx_hdcp(0).bEngine);
    EXPECT_FALSE(chip_sim_tx_hdcp(0).bEngine2p2) << "the 1.4 engine";
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), toggles + 1) << "forced: the sink is re-plugged";
    errors(3, 0);
    EXPECT_EQ(h().u8ErrorCount, 5) << "held at 5 as the ciphers go";
    EXPECT_FALSE(chip_sim_tx_hdcp(0).bCipher1p4);
    // With 305 errors in all, a wrapping byte would pass 2 again at the 258th and repeat the
    // downgrade; the single message checked below rules that out.
    errors(300, 0);
    EXPECT_EQ(h().u8ErrorCount, 255) << "saturates rather than wraps to 2";
    EXPECT_EQ(chip_dbg_count("Port Tx 4: Tx HDCP 2.2 DownGrade to 1.4"), 1u);
    // 2 + 3 + 300 errors: each is still cleared in the chip after the count has stopped at 255.
    EXPECT_EQ(chip_dbg_count("Port4: Clear Tx Hdcp Error"), 305u);
}

// Needs 4 and 6 each on a fresh chip.
class ChipTxHdcpFifthError : public ChipTxHdcpTest, public ::testing::WithParamInterface<std::pair<uint32_t, unsigned>> {};

TEST_P(ChipTxHdcpFifthError, SwitchesTheCiphersOff)
{
    const uint32_t u32Need = GetParam().first;
    // The injected error has to match the running version: 0 for need 4 on 1.4, 1 for need 6 on
    // 2.2.
    const unsigned u32Version = GetParam().second;
    running_link();
    h().u32HdcpNeed = u32Need;
    ASSERT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    // Four errors are the most that leave a cipher running; the fifth is the limit.
    errors(4, u32Version);
    EXPECT_EQ(h().u8ErrorCount, 4);
    const ChipSimTxHdcp on = chip_sim_tx_hdcp(0);
    EXPECT_TRUE(on.bCipher1p4 || on.bCipher2p2);
    errors(1, u32Version);
    EXPECT_EQ(h().u8ErrorCount, 5);
    const ChipSimTxHdcp off = chip_sim_tx_hdcp(0);
    EXPECT_FALSE(off.bCipher1p4 || off.bCipher2p2);
    // They stay off: at 5 errors the need asks for none.
    EXPECT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    EXPECT_FALSE(chip_sim_tx_hdcp(0).bCipher1p4 || chip_sim_tx_hdcp(0).bCipher2p2);
}
INSTANTIATE_TEST_SUITE_P(Needs, ChipTxHdcpFifthError,
                         ::testing::Values(std::make_pair(4u, 0u), std::make_pair(6u, 1u)));

TEST_F(ChipTxHdcpTest, PollSequences)
{
    running_link(1);
    // Need 0 with a cipher on: decrypted.
    chip_sim_poke(0x60, 0xB0, 0x80);
    // The cipher bit was set directly in the chip, so the poll has to find it there and clear it,
    // not rely on its own record.
    AvUapiTxGetHdcpStatus(rig.a());
    EXPECT_FALSE(chip_sim_tx_hdcp(0).bCipher1p4);
    EXPECT_EQ(h().u8RunningVersion, 0);
    EXPECT_EQ(chip_dbg_count("Tx Port 0: Set Tx HDCP Cipher Disable"), 1u);

    // A restart: enables off first, the engine re-selected on the next poll.
    h().u32HdcpNeed = 3;
    h().u8UpdatePending = 1;
    const uint32_t toggles = chip_sim_tx_hpd_toggles(0);
    // The first poll moves the pending state from 1 to 2 and only drops the enables; the second
    // selects the engine, re-plugs the sink and returns it to 0. A single poll therefore leaves
    // the restart half done.
    AvUapiTxGetHdcpStatus(rig.a());
    EXPECT_EQ(h().u8UpdatePending, 2);
    EXPECT_EQ(chip_sim_peek(0x60, 0xB0) & 0x10, 0);
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), toggles);
    AvUapiTxGetHdcpStatus(rig.a());
    EXPECT_EQ(h().u8UpdatePending, 0);
    EXPECT_EQ(chip_sim_tx_hpd_toggles(0), toggles + 1);
    EXPECT_TRUE(chip_sim_tx_hdcp(0).bEngine);

    // Need 3 on a 1.4 display authenticates; its error blanks and mutes.
    ASSERT_EQ(AvUapiTxEncryptSink(rig.a()), 0);
    // Authentication takes some polls on the simulated chip; six is the limit before the checks
    // below fail.
    for (int i = 0; i < 6 && !h().u8Authenticated; ++i) AvUapiTxGetHdcpStatus(rig.a());
    EXPECT_EQ(h().u8Authenticated, 1);
    EXPECT_EQ(h().u8Hdcp1p4Running, 1);
    EXPECT_EQ(h().u8BksvReady, 1);
    uint8_t out = 0;
    AvUapiCheckTxHdcp1P4Stable(rig.a(), &out);
    EXPECT_EQ(out, 1);
    errors(1, 0);
    EXPECT_EQ(rig.astVideo[0].u8BlankOutput, 1);
    EXPECT_EQ(rig.astAudio[0].u8AudioMute, 1);
    // No error is injected before this poll, so it is the clean one that lifts the blanking.
    AvUapiTxGetHdcpStatus(rig.a());
    EXPECT_EQ(rig.astVideo[0].u8BlankOutput, 0) << "the next clean poll unblanks";

    // Nothing is read while neither HDCP enable nor 2.2 capability is set.
    h().u8Enable = 0;
    h().u8Hdcp2p2Capable = 0;
    h().u32HdcpNeed = 3;
    const uint32_t reads = chip_sim_reads(0x60, 0xC8);
    AvUapiTxGetHdcpStatus(rig.a());
    EXPECT_EQ(chip_sim_reads(0x60, 0xC8), reads);
}

TEST_F(ChipTxHdcpTest, AnyChipValueIsHandled)
{
    running_link();
    h().u32HdcpNeed = 6;
    // Steps of 17 give sixteen values from 0x00 to 0xFF with equal nibbles, and the second
    // register gets the complement. Whatever is read, the running and authenticated flags must
    // stay 0 or 1.
    for (int v = 0; v < 256; v += 17) {
        chip_sim_script_reads(0x60, 0xC8, {uint8_t(v)});
        chip_sim_script_reads(0x62, 0x14, {uint8_t(255 - v)});
        chip_sim_script_reads(0x62, 0x0D, {uint8_t(v)});
        AvUapiTxGetHdcpStatus(rig.a());
        EXPECT_LE(h().u8Hdcp2p2Running, 1);
        EXPECT_LE(h().u8Authenticated, 1);
    }
}

TEST_F(ChipTxHdcpTest, SinkVersionAndKsvs)
{
    struct Row {
        uint8_t u8Display;  // the display's HDCP
        uint8_t u8Version;
    };
    for (const Row& r : {Row{0, 0}, Row{1, 1}, Row{2, 2}}) {
        chip_sim_set_display(0, chip_display(r.u8Display));
        s().u32HpdState = 1;
        AvUapiTxGetHdcpVersion(rig.a());
        EXPECT_EQ(s().u8SinkHdcpVersion, r.u8Version) << int{r.u8Display};
    }
    // The message carries 4 for the 2.2 display of the last row, while the status field holds 2.
    EXPECT_EQ(chip_dbg_lines().back(), "------>get tx hdcp version is 4");
    chip_sim_script_reads(0x60, 0x1D, std::vector<uint8_t>(15, 7));
    AvUapiTxGetHdcpVersion(rig.a());
    EXPECT_EQ(s().u8SinkHdcpVersion, 1) << "any other answer";
    s().u32HpdState = 0;
    const uint32_t before = chip_sim_reads(0x60, 0x1C);
    AvUapiTxGetHdcpVersion(rig.a());
    EXPECT_EQ(chip_sim_reads(0x60, 0x1C), before) << "no sink, no DDC";

    uint8_t ksv[5] = {};
    EXPECT_EQ(AvUapiTxReadBksv(rig.a(), ksv, 0), 0);
    // The five bytes come back in reverse register order: ksv[0] is from 0xC3 and ksv[4] from
    // 0xBF.
    EXPECT_EQ(ksv[0], chip_sim_peek(0x60, 0xC3));
    EXPECT_EQ(ksv[4], chip_sim_peek(0x60, 0xBF));
    // Index 0 is the sink's own KSV on page 0x60; from 1 on, the KSVs lie on page 0x61 at five
    // bytes each. Number 51 starts at 5 * 50 = 0xFA and ends at 0xFE, so 52 would run past the
    // page and is refused before any transfer.
    EXPECT_EQ(AvUapiTxReadBksv(rig.a(), ksv, 51), 0);
    EXPECT_EQ(chip_sim_reads(0x61, 0xFE), 1u) << "the last KSV ends at 0xFE";
    EXPECT_EQ(chip_sim_reads(0x61, 0xFA), 1u);
    const uint32_t transfers = chip_sim_transfers();
    EXPECT_EQ(AvUapiTxReadBksv(rig.a(), ksv, 52), -4);
    EXPECT_EQ(chip_sim_transfers(), transfers);
}
}  // namespace
