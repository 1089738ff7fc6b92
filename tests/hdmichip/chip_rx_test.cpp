// The receiver's link on the simulated chip: lock with the SoC as source,
// the clock rules, the lock delay, the first lock's clean-up, the equaliser
// and the hot plug towards the SoC.
#include "chip_fixture.h"

#include "hdmichip/gsv2k2_tables.inc"

#include <algorithm>

namespace {
// Polls the receiver on the simulated chip and checks how its lock, clocks, equaliser, hot plug
// and audio state follow the source. A test describes the source, raises the hot plug, and calls
// the status poll until the state settles; a changed source takes effect at the next poll. The
// equaliser and hot plug functions are also called directly, with the rig's fields preset to reach
// one particular branch. Results are read from the rig, from the chip's registers, from the debug
// lines and from the writes logged after a mark.
class ChipRxTest : public ChipTest {
protected:
    RxRig rig;
    size_t count_lines(const std::string& prefix)
    {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. It counts everything logged since the log was last cleared.
        return static_cast<size_t>(std::count_if(chip_dbg_lines().begin(), chip_dbg_lines().end(),
                                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

TEST_F(ChipRxTest, TheSocsSignalLocksOnlyWhileTheHotPlugIsRaised)
{
    ASSERT_GT(rig.lock_up(6), 0);
    EXPECT_TRUE(chip_sim_rx_hpd());
    // The clocks are kept in whole MHz, so a source at 148.5 MHz reads as 148.
    EXPECT_EQ(rig.stVideo.u16TmdsClock, 148);
    EXPECT_EQ(rig.stVideo.u16PixelClock, 148);
    EXPECT_EQ(rig.stVideo.u32DeepColor, 24u);
    EXPECT_EQ(rig.stRx.u8HdmiMode, 1);
    EXPECT_TRUE(rig.stVideo.u16PacketBits & 0x0001) << "the AVI InfoFrame arrives";

    // The SoC stops: the locks go, however often the poll runs.
    ChipSimSource src = chip_sim_source();
    src.bSignal = false;
    chip_sim_set_source(src);
    for (int i = 0; i < 8; ++i) {
        AvUapiRxGetStatus(&rig.port);
        // The OR is 0 only when all four flags are 0, and it must hold from the first poll on.
        EXPECT_EQ(rig.stRx.u8PllLock | rig.stRx.u8LockA | rig.stRx.u8LockB | rig.stRx.u8EqDone, 0);
    }
    EXPECT_EQ(rig.stVideo.u16TmdsClock, 0);

    // A signal with the hot plug low never reaches the receiver.
    RxRig other;
    chip_sim_reset();
    src.bSignal = true;
    chip_sim_set_source(src);
    // Sets only the driver's own state. Gsv2k2EnableRxHpa is not called here, so the chip's hot
    // plug stays low and the signal must not arrive.
    other.stRx.u32HpdState = 1;
    for (int i = 0; i < 8; ++i) AvUapiRxGetStatus(&other.port);
    EXPECT_EQ(other.stRx.u8InputLocked, 0);
}

TEST_F(ChipRxTest, ClockChangesAndDeepColour)
{
    struct Row {
        const char* name;
        uint16_t u16To;  // 0.1 MHz
        bool bKeeps;
    };
    // Compared in whole MHz with the locked 148: 153.5 reads as 153, a step of 5 that is still
    // tolerated, while 154.5 reads as 154, a step of 6 that clears the locks. Downwards, 143 is
    // again a step of 5.
    const Row rows[] = {
        {"+5 MHz keeps the locks", 1535, true},
        {"+6 MHz clears them", 1545, false},
        {"-5 MHz keeps them", 1435, true},
        {"a new clock of 10 MHz clears them", 100, false},
    };
    for (const Row& r : rows) {
        chip_sim_reset();
        RxRig t;
        ASSERT_GT(t.lock_up(), 0) << r.name;
        ChipSimSource src = chip_sim_source();
        src.u16TmdsClockTenths = r.u16To;
        chip_sim_set_source(src);
        // A single poll must both take over the new clock and decide about the locks; a further
        // one could already begin to lock again.
        AvUapiRxGetStatus(&t.port);
        EXPECT_EQ(t.stVideo.u16TmdsClock, r.u16To / 10) << r.name;
        EXPECT_EQ(t.stRx.u8LockA && t.stRx.u8LockB && t.stRx.u8PllLock && t.stRx.u8EqDone, r.bKeeps) << r.name;
        // The pixel clock goes to 0 together with the locks, even though the new TMDS clock is
        // known.
        EXPECT_EQ(t.stVideo.u16PixelClock != 0, r.bKeeps) << r.name;
    }
    struct Depth {
        uint8_t u8Bits;
        uint16_t u16Tmds, u16Pixel;
    };
    // The pixel clock is the TMDS clock times 24 over the colour depth: 185 * 24 / 30 = 148 and
    // 222 * 24 / 36 = 148. All three depths therefore end at the same pixel clock.
    for (const Depth& d : {Depth{30, 1850, 148}, Depth{36, 2220, 148}, Depth{24, 1485, 148}}) {
        chip_sim_reset();
        RxRig t;
        ChipSimSource src;
        src.u8DeepColor = d.u8Bits;
        src.u16TmdsClockTenths = d.u16Tmds;
        chip_sim_set_source(src);
        ASSERT_GT(t.lock_up(), 0) << int{d.u8Bits};
        EXPECT_EQ(t.stVideo.u32DeepColor, d.u8Bits);
        EXPECT_EQ(t.stVideo.u16PixelClock, d.u16Pixel) << int{d.u8Bits};
    }
}

TEST_F(ChipRxTest, LockDelayCountsSixteenPollsWithFiveVoltsAndTheHotPlugLow)
{
    ChipSimSource src;
    src.b5V = true;
    chip_sim_set_source(src);
    // More polls than the delay needs: the count must stop at 16, and the polls after that must
    // print nothing.
    for (int i = 0; i < 25; ++i) AvUapiRxGetStatus(&rig.port);
    EXPECT_EQ(count_lines("Port Rx 0: Lock Delay = "), 16u);
    EXPECT_EQ(chip_dbg_lines().back(), "Port Rx 0: Lock Delay = 16");
    EXPECT_EQ(rig.stRx.u8LockDelay, 16);
    // Without 5 V the count starts again.
    chip_sim_set_source(ChipSimSource{});
    AvUapiRxGetStatus(&rig.port);
    EXPECT_EQ(rig.stRx.u8LockDelay, 0);
}

// Whether the receiver's non-4:2:0 table appears, in order, in the writes.
bool wrote_non420_table(const std::vector<ChipRow>& w)
{
    std::vector<ChipRow> t;
    // The table holds triplets of page, register and value, and a page of 0xFF ends it.
    for (const uint8_t* r = Gsv2k2RxAInNon420Table; r[0] != 0xFF; r += 3) t.emplace_back(r[0], r[1], r[2]);
    // The search wants the rows next to each other, so any other write in the middle of the table
    // makes it fail.
    return std::search(w.begin(), w.end(), t.begin(), t.end()) != w.end();
}

TEST_F(ChipRxTest, TheFirstLockCleansUpOnceAndLoadsTheTableOnlyWhenNeeded)
{
    // The value is poked into register 0x13 of page 0x00 below: with 0 there the first lock has to
    // load the table, with 1 it must not.
    for (uint8_t u8Loaded : {0, 1}) {
        chip_sim_reset();
        RxRig t;
        ChipSimSource src;
        src.b5V = src.bSignal = true;
        chip_sim_set_source(src);
        // Both halves are needed: this call raises the chip's hot plug so that the signal arrives,
        // and the next line sets the state the poll goes by.
        Gsv2k2EnableRxHpa(&t.port);
        t.stRx.u32HpdState = 1;
        chip_sim_poke(0x00, 0x13, u8Loaded);
        t.stVideo.u16PacketBits = 0x4000;  // no source bit samples it again
        // Stale values planted in the video and audio state, so that the clean-up has something
        // visible to remove.
        t.stVideo.u32Vic = 99;
        t.stAudio.u16PacketBits = 0x8000;
        size_t mark = 0;
        for (int i = 0; i < 10 && !t.stRx.u8InputLocked; ++i) {
            // Moved forward before each poll, so that when the loop ends it stands at the start of
            // the very poll that locked. Ten polls without a lock end the loop and fail the
            // assertion.
            mark = chip_sim_writes().size();
            AvUapiRxGetStatus(&t.port);
        }
        ASSERT_EQ(t.stRx.u8InputLocked, 1);
        const std::vector<ChipRow> first = chip_rows(mark);
        EXPECT_EQ(t.stVideo.u32Vic, 0u);
        EXPECT_EQ(t.stVideo.u16PacketBits & 0x4000, 0);
        EXPECT_EQ(t.stAudio.u16PacketBits, 0);
        std::vector<ChipRow> pulse;
        for (const ChipRow& r : first)
            if (std::get<0>(r) == 0x22 && std::get<1>(r) == 0x5A) pulse.push_back(r);
        // The bit must be set and released within the same poll, with no other write to this
        // register.
        EXPECT_EQ(pulse, (std::vector<ChipRow>{{0x22, 0x5A, 0x04}, {0x22, 0x5A, 0x00}}));
        EXPECT_EQ(wrote_non420_table(first), u8Loaded == 0) << int{u8Loaded};

        mark = chip_sim_writes().size();
        // A new value that a second clean-up would set back to 0.
        t.stVideo.u32Vic = 16;
        AvUapiRxGetStatus(&t.port);
        EXPECT_EQ(t.stVideo.u32Vic, 16u) << "the next poll cleans nothing";
        const std::vector<ChipRow> next = chip_rows(mark);
        EXPECT_EQ(std::count_if(next.begin(), next.end(), [](const ChipRow& r) { return std::get<1>(r) == 0x5A; }), 0);
        EXPECT_FALSE(wrote_non420_table(next));
    }
}

TEST_F(ChipRxTest, EqualiserPhasesAndEyeThresholds)
{
    // A driven input, the lanes' adaptation done: 0 programs, 1 evaluates,
    // 2 finishes.
    ChipSimSource src;
    src.bSignal = true;
    chip_sim_set_source(src);
    // Without the hot plug the simulated signal would not reach the receiver.
    Gsv2k2EnableRxHpa(&rig.port);
    std::vector<uint16_t> phases;
    for (int i = 0; i < 3; ++i) {
        Gsv2k2RxManualEQUpdate(&rig.port, 0);
        phases.push_back(rig.stRx.u16EqTimer);
    }
    // The phase is noted after each call: programming leads to 1, a good evaluation to 2, and the
    // third call stays at 2 and sets u8EqDone.
    EXPECT_EQ(phases, (std::vector<uint16_t>{1, 2, 2}));
    EXPECT_EQ(rig.stRx.u8EqDone, 1);
    EXPECT_EQ(count_lines("Lane "), 6u);

    struct Row {
        uint8_t u8Ctl;  // lane register 0x0E
        uint16_t u16Raw;
        uint8_t u8Width;
        bool bGood;
    };
    // Each pair of limits is tried from both sides. With control value 1 the eye score must be
    // above 3000 and the width at least 13; with 0x81 the limits are 800 and 6.
    const Row rows[] = {{1, 3000, 13, false}, {1, 3001, 13, true}, {1, 3001, 12, false},
                        {0x81, 800, 6, false}, {0x81, 801, 6, true}, {0x81, 801, 5, false}};
    for (const Row& r : rows) {
        chip_dbg_lines().clear();
        chip_sim_rx_eq(true, r.u16Raw, r.u8Width);
        for (uint8_t lane : {0x27, 0x28, 0x29}) chip_sim_poke(lane, 0x0E, r.u8Ctl);
        // Puts the equaliser straight into its evaluation phase, so that the call judges the eye
        // just set and does not program the lanes first.
        rig.stRx.u8EqDone = 0;
        rig.stRx.u16EqTimer = 1;
        Gsv2k2RxManualEQUpdate(&rig.port, 0);
        // A good eye moves on to phase 2. A poor one programs the lanes again, which leaves the
        // phase at 1.
        EXPECT_EQ(rig.stRx.u16EqTimer, r.bGood ? 2 : 1) << int{r.u8Ctl} << " " << r.u16Raw << " " << int{r.u8Width};
        EXPECT_EQ(count_lines("Port Rx 0: Restart Adpative EQ in Enhanced Mode"), r.bGood ? 0u : 1u);
        if (!r.bGood) {
            // The strict check restarts with lane code 7.
            EXPECT_EQ(chip_sim_peek(0x27, 0x0D), r.u8Ctl == 1 ? 0x07 : 0x81);
        }
    }

    // With HDCP 2.2 running, only a restart for lanes whose adaptation has
    // not finished pulses the HDCP 2.2 engine (register 0x15 bit 0); a
    // restart for a poor eye does not.
    rig.stHdcp.u8Hdcp2p2Running = 1;
    for (const bool bDone : {false, true}) {
        // A score of 100 and a width of 1 fail under either pair of limits, so both passes restart
        // and only the reason differs.
        chip_sim_rx_eq(bDone, 100, 1);
        chip_sim_poke(0x00, 0xB6, 0);
        rig.stRx.u8EqDone = 0;
        rig.stRx.u16EqTimer = 1;
        // Marks the log so that only the writes of this one restart are searched for the pulse.
        const size_t from = chip_sim_writes().size();
        Gsv2k2RxManualEQUpdate(&rig.port, 0);
        EXPECT_EQ(rig.stRx.u16EqTimer, 1) << "restarted, adaptation done " << bDone;
        const std::vector<ChipRow> w = chip_rows(from, 0x21);
        EXPECT_EQ(w, bDone ? std::vector<ChipRow>{} : (std::vector<ChipRow>{{0x21, 0x15, 0x01}, {0x21, 0x15, 0x00}}))
            << "adaptation done " << bDone;
    }
}

TEST_F(ChipRxTest, LaneProgrammingByBandIsOneExactSequence)
{
    struct Row {
        uint16_t u16Pixel, u16Tmds;
        uint8_t c, d, e, f, cdr;
    };
    // The rows sit on both sides of each band edge. A pixel clock of 250 changes register 0x0D and
    // one of 470 changes 0x0F. Below 250 the value for 0x61 steps up at TMDS clocks of 60 and 170;
    // from 250 on it is 0x0F even at 100, where the TMDS clock alone would give 0x03.
    const Row rows[] = {
        {249, 59, 0x03, 0x07, 0x01, 0x01, 0x01}, {249, 60, 0x03, 0x07, 0x01, 0x01, 0x03},
        {249, 169, 0x03, 0x07, 0x01, 0x01, 0x03}, {249, 170, 0x03, 0x07, 0x01, 0x01, 0x0F},
        {250, 100, 0x03, 0x81, 0x01, 0x01, 0x0F}, {469, 100, 0x03, 0x81, 0x01, 0x01, 0x0F},
        {470, 100, 0x03, 0x81, 0x01, 0x81, 0x0F},
    };
    for (const Row& r : rows) {
        chip_sim_reset();
        RxRig t;
        // The clocks are set by hand, since programming takes its band from these fields and needs
        // no source.
        t.stVideo.u16PixelClock = r.u16Pixel;
        t.stVideo.u16TmdsClock = r.u16Tmds;
        Gsv2k2RxManualEQUpdate(&t.port, 1);
        const std::vector<ChipRow> want = {
            {0x27, 0x3F, 0x22}, {0x27, 0x03, 0x03}, {0x27, 0x3F, 0x32}, {0x27, 0x0C, r.c},   {0x27, 0x0D, r.d},
            {0x27, 0x0E, r.e},  {0x27, 0x0F, r.f},  {0x27, 0x61, r.cdr}, {0x27, 0x3F, 0x33}, {0x01, 0xCE, 0x00},
            {0x01, 0xCE, 0x10},
        };
        // Compares the whole log since the reset, so an extra, missing or reordered write fails.
        // The last two rows clear and then set bit 4 of register 0xCE, after the lane is fully
        // programmed.
        EXPECT_EQ(chip_rows(), want) << r.u16Pixel << "/" << r.u16Tmds;
        EXPECT_EQ(t.stRx.u16EqTimer, 1);
    }
}

TEST_F(ChipRxTest, HotPlugTowardsTheSoc)
{
    // Keeps the order of the writes to these four registers and drops their values and every other
    // register.
    auto sys_writes = [](size_t from) {
        std::vector<uint8_t> v;
        for (const ChipRow& r : chip_rows(from, 0x00))
            if (std::get<1>(r) == 0xBB || std::get<1>(r) == 0xB2 || std::get<1>(r) == 0xB5 || std::get<1>(r) == 0xB6)
                v.push_back(std::get<1>(r));
        return v;
    };
    size_t mark = chip_sim_writes().size();
    Gsv2k2EnableRxHpa(&rig.port);
    EXPECT_EQ(sys_writes(mark), (std::vector<uint8_t>{0xBB, 0xB2, 0xB5, 0xB6}));
    EXPECT_EQ(chip_sim_peek(0x26, 0x74) & 1, 1);
    EXPECT_EQ(chip_sim_rx_hpd_pulses(), 1u);
    // The same call again: the mask in the chip already fits, so none of the four registers may be
    // written.
    mark = chip_sim_writes().size();
    Gsv2k2EnableRxHpa(&rig.port);
    EXPECT_TRUE(sys_writes(mark).empty()) << "an unchanged mask writes nothing";

    // Lowered with 5 V present: no HDCP 2.2 reset pulse.
    rig.stRx.u8Input5V = 1;
    mark = chip_sim_writes().size();
    Gsv2k2DisableRxHpa(&rig.port);
    // Lowering writes 0xB2 before 0xBB, the reverse of raising; the other two keep their places.
    EXPECT_EQ(sys_writes(mark), (std::vector<uint8_t>{0xB2, 0xBB, 0xB5, 0xB6}));
    EXPECT_TRUE(chip_rows(mark, 0x21).empty());
    EXPECT_FALSE(chip_sim_rx_hpd());
    // Without 5 V the receiver's HDCP 2.2 state is reset.
    rig.stRx.u8Input5V = 0;
    mark = chip_sim_writes().size();
    // The hot plug is already low from the call above, so the mask does not change and the reset
    // pulse is the only thing left to see.
    Gsv2k2DisableRxHpa(&rig.port);
    EXPECT_EQ(chip_rows(mark, 0x21), (std::vector<ChipRow>{{0x21, 0x1C, 0x01}, {0x21, 0x1C, 0x00}}));
    EXPECT_TRUE(sys_writes(mark).empty());
}
TEST_F(ChipRxTest, AudioOfTheSourceSetsItsLayout)
{
    ChipSimSource src;
    src.bAudio = true;
    chip_sim_set_source(src);
    ASSERT_GT(rig.lock_up(), 0);
    // The lock takes several polls, but the new audio format may be reported only once.
    EXPECT_EQ(count_lines("RxAudio Info Change -->"), 1u);
    EXPECT_EQ(rig.stRx.u8AudioPresent, 1);
    EXPECT_EQ(rig.stAudio.u32AudioType, 1u);
    EXPECT_EQ(rig.stAudio.u32PacketType, 0u);
    EXPECT_EQ(rig.stAudio.u8ChannelCount, 2);
    // A layout field of 0 (register 0x65) is held to its two bits: 3.
    EXPECT_EQ((chip_sim_peek(0x22, 0x87) >> 3) & 3, 3);
    EXPECT_EQ(chip_sim_peek(0x22, 0x62) & 0x80, 0x80);
}

TEST_F(ChipRxTest, AnyValueTheChipReturnsIsHandled)
{
    // Every register of the receiver's pages at one value, extremes among
    // them (a clock counter of 0 or 0xFFF, a divider exponent of 7, every
    // lock bit, eye scores, a layout field of 0).
    for (uint8_t fill : {0x00, 0xFF, 0xA5, 0x5A, 0x80, 0x07}) {
        chip_sim_reset();
        RxRig t;
        for (uint8_t page : {0x00, 0x02, 0x03, 0x05, 0x20, 0x21, 0x22, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29})
            for (int r = 0; r < 256; ++r)
                if (!(page == 0x00 && r == 0xFF)) chip_sim_poke(page, static_cast<uint8_t>(r), fill);
        // Set again at the end of each round, because a change of the HDCP routing can leave it at
        // 5 and the next poll would then start from another state.
        t.stRx.u32HpdState = 1;
        // Several rounds let the equaliser and the lock delay move on from what the previous round
        // left.
        for (int i = 0; i < 6; ++i) {
            AvUapiRxGetStatus(&t.port);
            AvRxVideoInt v{};
            AvRxAudioInt a{};
            AvUapiRxGetVideoPacketStatus(&t.port, &v);
            AvUapiRxGetAudioPacketStatus(&t.port, &a);
            AvUapiRxClearVideoInterrupt(&t.port, &v);
            AvUapiRxClearAudioInterrupt(&t.port, &a);
            uint8_t st[2];
            AvUapiRxGetHdcpStatus(&t.port, st);
            AvUapiRxGetHdmiAcrInfo(&t.port);
            t.stRx.u32HpdState = 1;
        }
        // The return values are not looked at, since they depend on the fill. What must hold for
        // every fill is that the phase stays within 0 to 2 and the delay stops at 16.
        EXPECT_LE(t.stRx.u16EqTimer, 2) << int{fill};
        EXPECT_LE(t.stRx.u8LockDelay, 16) << int{fill};
    }
}
}  // namespace
