// EDID pass-through on the simulated chip: the physical address walk over
// hand-made extensions, the receiver's derived address, what reaches the
// receiver's EDID memory (and the SoC), the sink check and its change
// detection, the default-EDID fall-back, and an outside reader's view of
// the default block.
#include "chip_fixture.h"

#include "hdmichip/av_edid_manage.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {
// Works on a copy and returns it with fresh checksums, so an EDID with an edited byte differs from
// its origin in the tested property and not by a bad sum.
AvEdidBuffer seal(AvEdidBuffer e)
{
    AvEdidFuncCheckSum(e);
    return e;
}

// A two-block EDID: the default base block and an extension made of the
// data blocks given (header 02 03, the timings right after the blocks).
AvEdidBuffer with_blocks(const std::vector<uint8_t>& blocks, int s32End = -1)
{
    AvEdidBuffer e = Default_Edid_Block;
    // Clears the default extension first, so no data block of it remains behind the new ones.
    std::fill(e.begin() + 128, e.end(), 0);
    e[128] = 0x02;
    e[129] = 0x03;
    // Byte 130 is the offset, within the extension, at which the data blocks end. Without an
    // override it is 4 plus their size: 3 + 6 bytes give 13, so the area ends before byte 128 + 13
    // = 141.
    e[130] = static_cast<uint8_t>(s32End >= 0 ? s32End : 4 + static_cast<int>(blocks.size()));
    std::copy(blocks.begin(), blocks.end(), e.begin() + 132);
    return seal(e);
}

// The top three bits of a header byte are the block's tag and the low five its length: 0x42 is a
// video block of 2 bytes, 0x65 a vendor block of 5.
const std::vector<uint8_t> kVideo = {0x42, 0x10, 0x04};
const std::vector<uint8_t> kHdmi12 = {0x65, 0x03, 0x0C, 0x00, 0x12, 0x00};  // HDMI block, 1.2.0.0

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The finder must walk from header to header by length and accept only an HDMI vendor block that
// lies wholly inside the data area and has room for the address.
TEST_F(ChipTest, SpaFinderOverHandMadeExtensions)
{
    struct Row {
        const char* name;
        AvEdidBuffer e;
        // Index of the first address byte in the whole EDID. After the 3-byte video block the HDMI
        // header is at 135 and its identifier at 136 to 138, which puts the address at 139. A
        // failed search gives 1 and the address FF FF.
        int s32Offset;
        uint8_t au8Spa[2];
    };
    // Only the extension count changes; the extension bytes stay in place, so the finder has to
    // respect the count.
    AvEdidBuffer noExt = Default_Edid_Block;
    noExt[126] = 0;
    AvEdidBuffer tag = Default_Edid_Block;
    tag[128] = 0x70;
    AvEdidBuffer rev = Default_Edid_Block;
    rev[129] = 0x01;
    // With byte 130 at 10 the area ends before byte 138, but the HDMI block covers 135 to 140 and
    // is refused. Values of 3 and 0xFF cannot be an end of the area, and the walk then runs up to
    // the checksum.
    const std::vector<Row> rows = {
        {"the default block", Default_Edid_Block, 157, {0x10, 0x00}},
        {"no extension", seal(noExt), 1, {0xFF, 0xFF}},
        {"tag not 2", seal(tag), 1, {0xFF, 0xFF}},
        {"revision not 3", seal(rev), 1, {0xFF, 0xFF}},
        {"after a video block", with_blocks(join(kVideo, kHdmi12)), 139, {0x12, 0x00}},
        {"another vendor's block first", with_blocks(join({0x65, 0x1D, 0xA6, 0x00, 0x12, 0x00}, kHdmi12)), 1, {0xFF, 0xFF}},
        {"a zero-length block ends the walk", with_blocks(join({0x40}, kHdmi12)), 1, {0xFF, 0xFF}},
        {"a 3-byte vendor block at the end", with_blocks(join(kVideo, {0x63, 0x03, 0x0C, 0x00})), 1, {0xFF, 0xFF}},
        {"a block past the area", with_blocks(join(kVideo, kHdmi12), 10), 1, {0xFF, 0xFF}},
        {"byte 130 of 3: to the checksum", with_blocks(join(kVideo, kHdmi12), 3), 139, {0x12, 0x00}},
        {"byte 130 of 0xFF: to the checksum", with_blocks(join(kVideo, kHdmi12), 0xFF), 139, {0x12, 0x00}},
    };
    for (const Row& r : rows) {
        // Preset to a value that no row expects, so FF FF must have been written by the finder.
        uint8_t spa[2] = {0x55, 0x55};
        EXPECT_EQ(KfunFindCecSPAFromEdid(r.e, spa), r.s32Offset) << r.name;
        EXPECT_EQ(spa[0], r.au8Spa[0]) << r.name;
        EXPECT_EQ(spa[1], r.au8Spa[1]) << r.name;
    }
    // A vendor block whose length byte runs to the last data byte.
    AvEdidBuffer end = Default_Edid_Block;
    std::fill(end.begin() + 128, end.end(), 0);
    end[128] = 2, end[129] = 3, end[130] = 0;
    // Header at 249 with length 5: the block fills 249 to 254, right up to the checksum at 255.
    end[249] = 0x65, end[250] = 0x03, end[251] = 0x0C, end[252] = 0x00, end[253] = 0x30, end[254] = 0x00;
    end[132] = 0x42;  // then 2-byte blocks up to it
    // Each 0x41 is a header with one data byte, so the steps go 135, 137 and so on to 247, and the
    // next header read is the one at 249.
    for (unsigned i = 135; i < 249; i += 2) end[i] = 0x41;
    uint8_t spa[2];
    EXPECT_EQ(KfunFindCecSPAFromEdid(seal(end), spa), 253);
    EXPECT_EQ(spa[0], 0x30);
    // Length 6 would take in byte 255, so the same block is now refused.
    end[249] = 0x66;  // one byte longer: into the checksum
    EXPECT_EQ(KfunFindCecSPAFromEdid(seal(end), spa), 1);
}

TEST_F(ChipTest, SpaOfTheReceiverBelowTheSinks)
{
    struct Row {
        uint8_t in[2], out[2];
    };
    const Row rows[] = {
        {{0x10, 0x00}, {0x11, 0x00}}, {{0x12, 0x00}, {0x12, 0x10}}, {{0x00, 0x00}, {0x10, 0x00}},
        {{0x12, 0x34}, {0x12, 0x34}}, {{0x12, 0x30}, {0x12, 0x31}}, {{0xFF, 0xFF}, {0xFF, 0xFF}},
    };
    for (const Row& r : rows) {
        uint8_t spa[2] = {r.in[0], r.in[1]};
        KfunGenerateSourceSpa(nullptr, spa, 1);
        EXPECT_EQ(spa[0], r.out[0]) << std::hex << int{r.in[0]} << int{r.in[1]};
        EXPECT_EQ(spa[1], r.out[1]) << std::hex << int{r.in[0]} << int{r.in[1]};
    }
}

class ChipEdidManageTest : public ChipTest {
protected:
    TxRig rig;
    // Transmitter A with the display's EDID read, as PlugTx leaves it.
    void display(const AvEdidBuffer& e)
    {
        // Starts from the standard connected display and replaces only its EDID.
        ChipSimDisplay d = chip_display();
        d.edid.assign(e.begin(), e.end());
        chip_sim_set_display(0, d);
        rig.astTx[0].u32EdidState = 5;
    }
    // A block holds when its 128 bytes add up to 0 modulo 256; only the first `blocks` blocks are
    // looked at.
    static bool checksums_hold(const std::vector<uint8_t>& e, size_t blocks)
    {
        for (size_t b = 0; b < blocks; ++b) {
            unsigned s = 0;
            for (size_t i = b * 128; i < b * 128 + 128; ++i) s += e[i];
            if (s & 0xFF) return false;
        }
        return true;
    }
};

TEST_F(ChipEdidManageTest, TwoBlocksReachTheSocWithTheDerivedAddress)
{
    display(Default_Edid_Block);
    EXPECT_EQ(AvEdidPortManage(&rig.r.port), 0);
    EXPECT_EQ(rig.r.stRx.u32EdidState, 5u);
    const std::vector<uint8_t> bank = chip_sim_rx_edid_bank(0);
    EXPECT_TRUE(checksums_hold(bank, 2));
    EXPECT_EQ(chip_sim_peek(0x26, 0x71), 157) << "the address offset";
    const std::vector<uint8_t> soc = chip_sim_rx_soc_edid();
    ASSERT_EQ(soc.size(), 256u);
    EXPECT_EQ(soc[157], 0x11);
    EXPECT_EQ(soc[158], 0x00);
    EXPECT_TRUE(checksums_hold(soc, 2));
    EXPECT_EQ(chip_dbg_count("Rx 1 Generated Edid Start: "), 1u);
}

TEST_F(ChipEdidManageTest, OneBlockGetsAZeroTailAndTwoExtensionsAnnounceOne)
{
    AvEdidBuffer one = Default_Edid_Block;
    one[126] = 0;
    one = seal(one);
    // Set after sealing; it lies in the second block, so the sum of the base block still holds.
    one[200] = 0x77;  // left behind by the display: not an extension
    display(one);
    AvEdidPortManage(&rig.r.port);
    std::vector<uint8_t> bank = chip_sim_rx_edid_bank(0);
    EXPECT_TRUE(std::all_of(bank.begin() + 128, bank.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(checksums_hold(bank, 1));

    // The display announces two extensions, but the receiver offers only one. Byte 126 therefore
    // has to drop to 1 and the base checksum has to be redone, or the source would reject the
    // block.
    AvEdidBuffer three = Default_Edid_Block;
    three[126] = 2;
    display(seal(three));
    AvEdidPortManage(&rig.r.port);
    bank = chip_sim_rx_edid_bank(0);
    EXPECT_EQ(bank[126], 1);
    EXPECT_TRUE(checksums_hold(bank, 2));
}

TEST_F(ChipEdidManageTest, AFailedReReadLeavesTheMemory)
{
    display(Default_Edid_Block);
    AvEdidPortManage(&rig.r.port);
    // The write count tells an untouched memory from one rewritten with the same bytes.
    const uint32_t writes = chip_sim_rx_edid_writes();
    // The display's EDID turns bad: the re-read fails and gives zeros.
    AvEdidBuffer bad = Default_Edid_Block;
    // One flipped bit without resealing breaks the base block's checksum.
    bad[20] ^= 1;
    display(bad);
    // State 4 makes the receiver's EDID due again; the step still ends in state 5, although
    // nothing was written.
    rig.r.stRx.u32EdidState = 4;
    EXPECT_EQ(AvEdidPortManage(&rig.r.port), 0);
    EXPECT_EQ(chip_sim_rx_edid_writes(), writes);
    EXPECT_EQ(rig.r.stRx.u32EdidState, 5u);
    EXPECT_EQ(chip_sim_rx_soc_edid()[157], 0x11) << "the SoC keeps the display";
    // Only transmitter A, with its own EDID, qualifies.
    rig.astTx[0].u8DefaultEdid = 1;
    display(Default_Edid_Block);
    rig.astTx[0].u8DefaultEdid = 1;
    AvEdidPortManage(&rig.r.port);
    EXPECT_EQ(chip_sim_rx_edid_writes(), writes);
}

TEST_F(ChipEdidManageTest, SinkCheckPicksHdmiAndRaisesNewEdidsOnce)
{
    // Counts only event 15 of port 4. The log is not cleared between steps, so the expected counts
    // are running totals.
    const auto events = [] {
        size_t n = 0;
        for (const std::string& l : chip_event_lines()) n += l == "AvHandleEvent(Port4, 15, 0, 0)";
        return n;
    };
    struct Step {
        const char* name;
        AvEdidBuffer e;
        uint8_t u8Mode;
        size_t events;
    };
    AvEdidBuffer dvi = Default_Edid_Block;
    dvi[126] = 0;
    std::fill(dvi.begin() + 128, dvi.end(), 0);
    dvi = seal(dvi);
    // Zero checksums are the hard case for change detection: compared by checksum alone with
    // zeroed records, this first EDID would look like one already seen.
    AvEdidBuffer zeroSums = dvi;  // a first EDID whose checksum bytes are both 0
    // Adding the old checksum to byte 20 makes the first 127 bytes sum to 0 modulo 256, so sealing
    // yields a checksum of 0. The empty second block has 0 anyway.
    zeroSums[20] = static_cast<uint8_t>(zeroSums[20] + zeroSums[127]);
    zeroSums = seal(zeroSums);
    ASSERT_EQ(zeroSums[127], 0);
    ASSERT_EQ(zeroSums[255], 0);
    const Step steps[] = {
        {"first EDID with zero checksums", zeroSums, 0, 1},
        {"the same again", zeroSums, 0, 1},
        {"an HDMI display", Default_Edid_Block, 1, 2},
        {"the same display again", Default_Edid_Block, 1, 2},
        {"address 0.0.0.0", with_blocks({0x65, 0x03, 0x0C, 0x00, 0x00, 0x00}), 0, 3},
    };
    chip_event_lines().clear();
    for (const Step& s : steps) {
        ChipSimDisplay d = chip_display();
        d.edid.assign(s.e.begin(), s.e.end());
        chip_sim_set_display(0, d);
        // Back to unread, so every step reads the display again and only a changed EDID may raise
        // the event.
        rig.astTx[0].u32EdidState = 0;
        EXPECT_EQ(KfunCecUpdateFromEdid(rig.a()), 0) << s.name;
        EXPECT_EQ(rig.astTx[0].u8HdmiMode, s.u8Mode) << s.name;
        EXPECT_EQ(events(), s.events) << s.name;
        EXPECT_EQ((chip_sim_peek(0x40, 0xA5) >> 6) & 1, s.u8Mode) << s.name << ": the driver is told";
    }
    EXPECT_EQ(rig.astTx[0].u32SinkSpa, 0u);
    // In state 5 the EDID counts as read, and the check returns without raising anything.
    rig.astTx[0].u32EdidState = 5;
    EXPECT_EQ(KfunCecUpdateFromEdid(rig.a()), 0);
    EXPECT_EQ(events(), 3u) << "nothing once read";
}

// Failures add up over the calls. The first four return -1 and ask for a re-plug by setting the
// hot plug to 2; the fifth succeeds with the default EDID and leaves the hot plug alone.
TEST_F(ChipEdidManageTest, BadHeaderReplugsUntilTheFifthFailureTakesTheDefault)
{
    AvEdidBuffer bad = Default_Edid_Block;
    bad[20] ^= 1;
    ChipSimDisplay d = chip_display();
    d.edid.assign(bad.begin(), bad.end());
    chip_sim_set_display(0, d);
    for (int i = 1; i <= 4; ++i) {
        // Put back to 1 in each round, so the 2 checked below comes from this failure and not from
        // the one before.
        rig.astTx[0].u32HpdState = 1;
        EXPECT_EQ(KfunCecUpdateFromEdid(rig.a()), -1) << i;
        EXPECT_EQ(rig.astTx[0].u32HpdState, 2u) << i << ": re-plugged";
    }
    rig.astTx[0].u32HpdState = 1;
    chip_event_lines().clear();
    EXPECT_EQ(KfunCecUpdateFromEdid(rig.a()), 0);
    EXPECT_EQ(rig.astTx[0].u32HpdState, 1u) << "the default EDID stays";
    EXPECT_EQ(rig.astTx[0].u8DefaultEdid, 1);
    EXPECT_EQ(rig.astTx[0].u8HdmiMode, 1);
    EXPECT_EQ(chip_event_lines(), std::vector<std::string>{"AvHandleEvent(Port4, 13, 0, 0)"});
    // The fifth call takes the default instead of printing the abort line.
    EXPECT_EQ(chip_dbg_count("Port 4: Edid Checksum Fail, Abort"), 4u);
}

TEST_F(ChipEdidManageTest, AnalysisDumpsAndAllowsEverything)
{
    display(Default_Edid_Block);
    AvEdidPortAnalysis(rig.a());
    EXPECT_EQ(rig.astTx[0].u32CapabilityMask, 0xFFFFFFFFu);
    EXPECT_EQ(chip_dbg_count("Tx 1 Read Edid Start: "), 1u);
    // The fixed eight bytes that open every EDID, so the dump starts at byte 0.
    EXPECT_EQ(chip_dbg_count(" 00 FF FF FF FF FF FF 00"), 1u);
}

TEST_F(ChipTest, DefaultEdidAsAnOutsideReaderSeesIt)
{
    // The decoder's error output is merged into the text, so a missing tool fails here with the
    // shell's message shown.
    const std::string all = edid_decode(m_root, Default_Edid_Block, "");
    EXPECT_NE(all.find("Manufacturer: KWX"), std::string::npos) << all;
    EXPECT_NE(all.find("Checksum: 0x"), std::string::npos) << all;
    // The decoder adds this phrase to a checksum that does not match.
    EXPECT_EQ(all.find("(should be"), std::string::npos) << "a checksum error: " << all;
    // The same address as bytes 0x10 0x00 at offset 157, here found by an independent parser.
    EXPECT_EQ(edid_decode(m_root, Default_Edid_Block, "-P"), "1.0.0.0\n");
}
}  // namespace
