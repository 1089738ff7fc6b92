// The transmitters' content on the simulated chip: packet enables and hold
// bits, the AVI InfoFrame's colour and aspect fields, the colour converter,
// the audio set-up and FIFO recovery, the processing blocks and the 4:2:0
// switch. Rows of the chip's own tables come from the tables, so the tests
// hold when the real chip data replaces the placeholders.
#include "chip_fixture.h"

#include "hdmichip/vic_aspect.h"
#include "hdmichip/gsv2k2_tables.inc"
#include "hdmichip/gsv2k2_tx_tables.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {
// Sets fields in the rig's video, audio and transmitter records, calls one driver function, and
// reads back the registers and the write log of the simulated chip. The records are the input and
// sometimes also an output, as with the output colorimetry and the packet bits. Tests that depend
// on the order of writes note the log's length first and look only at the rows added after it.
// Registers are often preset to the opposite of the expected value, so that a function which does
// nothing is noticed. Loops that need a clean chip reset the simulator and build a new TxRig per
// row.
class ChipTxContentTest : public ChipTest {
protected:
    TxRig rig;
    AvVideoInfo& v() { return rig.astVideo[0]; }
    AvAudioInfo& a() { return rig.astAudio[0]; }
    std::vector<ChipRow> writes_on(size_t from, uint8_t page)
    {
        return chip_rows(from, page);
    }
};

TEST_F(ChipTxContentTest, PacketEnablesAndHoldBits)
{
    // Ties a packet's bit to its enable bit on page 0x40 and to its bit in the 15-bit hold field,
    // whose upper seven bits are in 0x42:0xFB and lower eight in 0xFC. Kinds 0x0010 and 0x0020
    // share one enable but have separate hold bits; 0x0800 and 0x1000 have no hold bit.
    struct Row {
        uint16_t u16Kind;
        uint8_t u8Reg, u8Bit;
        uint16_t u16Hold;
    };
    const Row rows[] = {{0x0001, 0x50, 1, 0x0002}, {0x0002, 0x50, 3, 0x0008}, {0x0004, 0x51, 3, 0x0020},
                        {0x0008, 0x50, 2, 0x0004}, {0x0010, 0x51, 4, 0x0040}, {0x0020, 0x51, 4, 0x0080},
                        {0x0040, 0x51, 5, 0x0100}, {0x0080, 0x51, 2, 0x0200}, {0x0100, 0x50, 4, 0x0010},
                        {0x0200, 0x50, 0, 0x0001}, {0x0800, 0x51, 1, 0},      {0x1000, 0x51, 0, 0},
                        {0x2000, 0x51, 6, 0x0400}, {0x4000, 0x51, 7, 0x0800}};
    for (const Row& r : rows) {
        for (uint8_t mode : {2, 1, 0}) {
            chip_sim_reset();
            chip_sim_poke(0x42, 0xFB, 0x7F);
            chip_sim_poke(0x42, 0xFC, 0xFF);
            // The enable starts as the opposite of what modes 1 and 0 must leave. For mode 2,
            // which only holds the packet, it starts set so that an unwanted clear would show.
            chip_sim_poke(0x40, r.u8Reg, mode == 1 ? 0 : 0xFF);
            const uint32_t holdReads = chip_sim_reads(0x42, 0xFB);
            AvUapiTxEnableInfoFrames(rig.a(), r.u16Kind, mode);
            const unsigned hold = (chip_sim_peek(0x42, 0xFB) & 0x7F) << 8 | chip_sim_peek(0x42, 0xFC);
            EXPECT_EQ(chip_sim_reads(0x42, 0xFB), holdReads + 1) << "read once";
            // The two writes are the two halves of the hold field, and they are expected even for
            // the kinds that have no hold bit.
            EXPECT_EQ(chip_rows(0, 0x42).size(), 2u) << "written once";
            const bool bEnable = (chip_sim_peek(0x40, r.u8Reg) >> r.u8Bit) & 1;
            if (mode == 2) {
                EXPECT_EQ(hold, 0x7FFFu) << std::hex << r.u16Kind;
                EXPECT_TRUE(bEnable) << std::hex << r.u16Kind << ": untouched while held";
            } else {
                // Only the packet's own hold bit is released: kind 0x0004 turns 0x7FFF into
                // 0x7FDF.
                EXPECT_EQ(hold, 0x7FFFu & ~unsigned{r.u16Hold}) << std::hex << r.u16Kind << " mode " << int{mode};
                EXPECT_EQ(bEnable, mode == 1) << std::hex << r.u16Kind << " mode " << int{mode};
            }
        }
    }
    // No two buffers overlap, and none reaches the hold field. The AVI's
    // buffer is its body (its header has registers of its own); the channel
    // status (kind 10) is fields, not a buffer.
    std::map<unsigned, unsigned> used;  // register -> kind, per page
    for (unsigned k = 0; k < kAvPacketKinds; ++k) {
        if (TxPktPtr[k] == kNoPacketRegister || PktSize[k] == 0 || k == 10) continue;
        // Kind 14 has its buffer on another page, so its registers get a key of their own in the
        // map and may repeat numbers used by the rest.
        const unsigned page = k == 14 ? 1 : 0;
        const unsigned size = k == 0 ? 28 : PktSize[k];
        for (unsigned i = 0; i < size; ++i) {
            const unsigned reg = TxPktPtr[k] + i;
            EXPECT_LT(reg, 0xFBu) << k;
            // emplace refuses a register that is already claimed, and the map then still names the
            // earlier kind for the message.
            EXPECT_TRUE(used.emplace(page << 8 | reg, k).second) << "kinds " << k << " and " << used[page << 8 | reg];
        }
    }
    AvPacket pkt{};
    // Kinds are passed here by number, not as a bit: 15 and 20 are refused with -4, while 12 is
    // accepted.
    EXPECT_EQ(AvUapiTxSetPacketContent(rig.a(), 15, pkt, 1), -4);
    EXPECT_EQ(AvUapiTxSetPacketContent(rig.a(), 20, pkt, 1), -4);
    EXPECT_EQ(AvUapiTxSetPacketContent(rig.a(), 12, pkt, 1), 0);
}

TEST_F(ChipTxContentTest, PacketBodyIsHeldWhileWritten)
{
    AvPacket pkt{};
    for (unsigned i = 0; i < pkt.size(); ++i) pkt[i] = static_cast<uint8_t>(0xA0 + i);
    const size_t from = chip_sim_writes().size();
    AvUapiTxSetPacketContent(rig.a(), 3, pkt, 1);
    const std::vector<ChipRow> w = chip_rows(from);
    // w.size() stands for not found, so a missing hold or a missing body write fails the order
    // checks. Kind 3 is packet bit 0x0008, whose hold bit is 0x0004 in 0xFC. The release index
    // moves on to the last write with that bit clear after the body has begun.
    size_t firstBody = w.size(), hold = w.size(), release = w.size();
    for (size_t i = 0; i < w.size(); ++i) {
        const auto [page, reg, val] = w[i];
        if (page == 0x42 && reg == 0xFC && (val & 0x04) && hold == w.size()) hold = i;
        if (page == 0x42 && reg == TxPktPtr[3] && firstBody == w.size()) firstBody = i;
        if (page == 0x42 && reg == 0xFC && !(val & 0x04) && firstBody != w.size()) release = i;
    }
    EXPECT_LT(hold, firstBody);
    EXPECT_LT(firstBody, release);
    for (unsigned i = 0; i < PktSize[3]; ++i) EXPECT_EQ(chip_sim_peek(0x42, uint8_t(TxPktPtr[3] + i)), pkt[i]);
    // General control: no enable for a DVI sink.
    chip_sim_poke(0x40, 0x51, 0x04);
    rig.astTx[0].u8HdmiMode = 0;
    // Kind 7 is packet bit 0x0080, enabled by bit 2 of 0x51; the bit was preset, so the call has
    // to clear it and not merely leave it alone.
    AvUapiTxSetPacketContent(rig.a(), 7, pkt, 1);
    EXPECT_EQ(chip_sim_peek(0x40, 0x51) & 0x04, 0);
}

TEST_F(ChipTxContentTest, AviColourAndAspect)
{
    struct Row {
        const char* name;
        uint8_t u8Hdmi;
        uint32_t u32Space, u32In, u32Out, u32Vic;
        uint8_t u8Y, u8Aspect, u8Db3Q, u8Db5Q;
        uint32_t u32OutAfter;
    };
    // Y follows the colour space for an HDMI sink and is 0 for DVI, even with YCbCr input. RGB
    // quantisation goes to bits 2 and 3 of byte 3, YCbCr quantisation to bits 6 and 7 of byte 5.
    // For DVI the output colorimetry is rewritten only from 2 to 64 in these rows; 0, 0x80 and
    // 0xFF stay.
    const Row rows[] = {
        {"HDMI RGB", 1, 0, 0, 0x40, 16, 0, 2, 1, 0, 0x40},
        {"HDMI YCbCr out: quantisation to byte 5", 1, 2, 66, 0x41, 4, 2, 2, 0, 1, 0x41},
        {"HDMI 4:2:0", 1, 3, 2, 0x80, 2, 3, 1, 0, 2, 0x80},
        {"DVI, code 2 -> 64", 0, 2, 2, 0, 16, 0, 2, 0, 0, 64},
        {"DVI, code 0 kept", 0, 0, 0, 7, 16, 0, 2, 0, 0, 0},
        {"DVI, code 0x80 kept", 0, 0, 0x80, 7, 16, 0, 2, 0, 0, 0x80},
        {"DVI, code 0xFF kept", 0, 0, 0xFF, 7, 16, 0, 2, 0, 0, 0xFF},
        {"VIC 108: no aspect", 1, 0, 0, 0, 108, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        chip_sim_reset();
        TxRig t;
        AvVideoInfo& vi = t.astVideo[0];
        t.astTx[0].u8HdmiMode = r.u8Hdmi;
        vi.u32ColorSpace = r.u32Space;
        vi.u32InColorimetry = r.u32In;
        vi.u32OutColorimetry = r.u32Out;
        vi.u32Vic = r.u32Vic;
        AvPacket avi{};
        // The packet has three header bytes and a checksum before data byte 1, so data byte 1 is
        // avi[4] and the VIC in data byte 4 is avi[7]. The body read back starts at the checksum,
        // which makes au8Body[3] data byte 3.
        avi[1] = 2, avi[2] = 13, avi[7] = static_cast<uint8_t>(r.u32Vic);
        avi[4] = 0x60;  // data byte 1 says 4:2:0: the transmitter's value replaces it
        const size_t from = chip_sim_writes().size();
        EXPECT_EQ(Gsv2k2_TxSendAVInfoFrame(t.a(), avi, 1), 0);
        const ChipSimTxAvi got = chip_sim_tx_avi(0);
        EXPECT_TRUE(got.bSent) << r.name;
        EXPECT_EQ(got.u8Y, r.u8Y) << r.name;
        EXPECT_EQ(got.u8Vic, r.u32Vic) << r.name;
        EXPECT_EQ(got.u8Aspect, r.u8Aspect) << r.name;
        EXPECT_EQ((got.au8Body[3] >> 2) & 3, r.u8Db3Q) << r.name;
        EXPECT_EQ(got.au8Body[5] >> 6, r.u8Db5Q) << r.name;
        EXPECT_EQ(vi.u32OutColorimetry, r.u32OutAfter) << r.name;
        // The table is indexed by VIC, so the row with VIC 108 must stay out of this lookup; its
        // aspect of 0 is checked above.
        if (r.u32Vic < 108) {
            EXPECT_EQ(vi.u32AspectRatio, ARTable[r.u32Vic]) << r.name;
        }
        // Type first, then held, then the body.
        const std::vector<ChipRow> w = chip_rows(from, 0x42);
        ASSERT_GE(w.size(), 4u) << r.name;
        EXPECT_EQ(w[0], ChipRow(0x42, 0x1F, 0x82)) << r.name;
        // Index 0 is the type write just checked, so 0 is free to mean not found yet.
        size_t body = 0, held = 0;
        for (size_t i = 0; i < w.size(); ++i) {
            if (std::get<1>(w[i]) == 0xFC && (std::get<2>(w[i]) & 2) && held == 0) held = i;
            if (std::get<1>(w[i]) == 0x22 && body == 0) body = i;
        }
        EXPECT_LT(held, body) << r.name;
    }
}

TEST_F(ChipTxContentTest, ColourConverterRowsComeFromTheTable)
{
    struct Row {
        const char* name;
        uint32_t u32In, u32Out, u32Space;
        const uint8_t* table;  // the row that applies, or none
    };
    const Row rows[] = {
        {"equal classes", 66, 71, 2, nullptr}, {"output 255", 0, 0xFF, 0, nullptr}, {"4:2:0", 0, 66, 3, nullptr},
        {"RGB full -> 709 full", 0, 66, 0, CscRgbFRtoYcc709FR}, {"709 full -> RGB full", 66, 0, 2, CscYcc709FRtoRgbFR},
        {"709 limited -> RGB limited", 2, 64, 2, CscYcc709ToRgb}, {"no row: 64 -> 19", 64, 19, 0, nullptr},
    };
    for (const Row& r : rows) {
        chip_sim_reset();
        TxRig t;
        t.astVideo[0].u32InColorimetry = r.u32In;
        t.astVideo[0].u32OutColorimetry = r.u32Out;
        t.astVideo[0].u32ColorSpace = r.u32Space;
        // The converter's enable, bit 7, starts on, so the rows that must switch it off have
        // something to clear.
        chip_sim_poke(0x40, 0x2B, 0x80);
        const size_t from = chip_sim_writes().size();
        Gsv2k2_TxSetCSC(t.a());
        const std::vector<ChipRow> w = chip_rows(from, 0x40);
        // A null table covers two outcomes, told apart by the row's name: names starting with "no
        // row" expect no write at all, the others expect the converter off. Renaming a row can
        // therefore change what it checks.
        const uint8_t* table = r.table;
        if (table != nullptr) {
            ASSERT_EQ(w.size(), kCscBytes + 1) << r.name;
            for (unsigned i = 0; i < kCscBytes; ++i) EXPECT_EQ(w[i], ChipRow(0x40, uint8_t(0x2C + i), table[i])) << r.name;
            // The control register 0x2B comes last, after the whole row is in 0x2C and up, and
            // takes the top three bits of the table's first byte.
            EXPECT_EQ(w.back(), ChipRow(0x40, 0x2B, uint8_t(table[0] & 0xE0))) << r.name;
        } else if (std::string(r.name).rfind("no row", 0) == 0) {
            EXPECT_TRUE(w.empty()) << r.name;
        } else {
            EXPECT_EQ(chip_sim_peek(0x40, 0x2B) & 0x80, 0) << r.name << ": converter off";
        }
    }
}

// A DVI sink gets RGB: YCbCr input is converted with the BT.709 table for
// colorimetry codes 66 and 71, else with the BT.601 one.
TEST_F(ChipTxContentTest, DviSinkConvertsYccByItsColorimetry)
{
    const std::pair<uint32_t, const uint8_t*> rows[] = {
        {66, CscYcc709FRtoRgbLR}, {71, CscYcc709FRtoRgbLR}, {0x80, CscYcc601FRtoRgbLR}, {67, CscYcc601FRtoRgbLR}};
    for (const auto& [u32Code, table] : rows) {
        chip_sim_reset();
        TxRig t;
        t.astTx[0].u8HdmiMode = 0;
        t.astVideo[0].u32ColorSpace = 2;
        t.astVideo[0].u32InColorimetry = u32Code;
        // Only the input side is set here; this call has to choose RGB output and load the
        // converter by itself.
        AvUapiTxVideoManage(t.a());
        for (unsigned i = 0; i < kCscBytes; ++i) EXPECT_EQ(chip_sim_peek(0x40, uint8_t(0x2C + i)), table[i]) << u32Code;
        EXPECT_EQ(chip_sim_peek(0x40, 0x2B) & 0x80, 0x80) << u32Code;
    }
}

TEST_F(ChipTxContentTest, BlackMuteAndAvMute)
{
    struct Row {
        uint32_t u32In;
        bool bSets;
    };
    // Bit 3 of 0x20 is set just for input codes 2 and 0x42 (66), while the output must be blanked
    // in each row. The bit therefore goes with YCbCr input and is not the blanking itself.
    for (const Row& r : {Row{2, true}, Row{0x42, true}, Row{0, false}, Row{0x40, false}, Row{19, false},
                         Row{0x80, false}, Row{0xFF, false}}) {
        chip_sim_poke(0x40, 0x20, 0);
        v().u32InColorimetry = r.u32In;
        v().u8BlankOutput = 1;
        AvUapiTxSetBlackMute(rig.a());
        EXPECT_EQ((chip_sim_peek(0x40, 0x20) >> 3) & 1, r.bSets) << r.u32In;
        EXPECT_TRUE(chip_sim_tx_blank(0));
    }
    v().u8AvMute = 1;
    AvUapiTxSetAvMute(rig.a());
    EXPECT_TRUE(chip_sim_tx_av_mute(0));
    v().u8AvMute = 0;
    AvUapiTxSetAvMute(rig.a());
    EXPECT_FALSE(chip_sim_tx_av_mute(0));
    EXPECT_EQ(chip_dbg_lines().back(), "Port 4: AVMUTE Disable...");
    v().u8PixRepIn = 4;
    EXPECT_EQ(Gsv2k2_TxSetManualPixelRepeat(rig.a()), -2);
    v().u8PixRepIn = 2;
    EXPECT_EQ(Gsv2k2_TxSetManualPixelRepeat(rig.a()), 0);
    // The factor 2 is stored twice, at bit 4 and at bit 2, next to the enable in bit 7: 0x80 +
    // 0x20 + 0x08 = 0xA8. A factor of 4 was refused with -2.
    EXPECT_EQ(chip_sim_peek(0x40, 0x23), 0x80 | 2 << 4 | 2 << 2);
}

TEST_F(ChipTxContentTest, AudioSampleRateAndInterface)
{
    // The table holds pairs of sample rate code and channel status value, ended by 0xFF. Code 8 is
    // the exception: the register must get 9 whatever the table's second byte says.
    for (unsigned i = 0; AudioSfTable[i] != 0xFF; i += 2) {
        chip_sim_poke(0x40, 0x18, 0xF0);
        a().u32SampleRate = AudioSfTable[i];
        Gsv2k2_TxSetAudChStatSampFreq(rig.a());
        EXPECT_EQ(chip_sim_peek(0x40, 0x18) & 0x0F, AudioSfTable[i] == 8 ? 9 : AudioSfTable[i + 1]) << i;
    }
    a().u32SampleRate = 9;
    const size_t from = chip_sim_writes().size();
    Gsv2k2_TxSetAudChStatSampFreq(rig.a());
    EXPECT_EQ(chip_sim_writes().size(), from) << "a code not in the table";

    struct Row {
        uint32_t u32Code;
        uint8_t u8Layout, u8Channels;
        uint8_t u8Reg02, u8B0, u8B3, u8B4, u8Mask;
    };
    // Code 2 opens one bit of 0xDA per channel: 2 channels give 0x03, 4 give 0x0F, 6 give 0x3F and
    // 8 give 0xFF. The other codes keep that mask at 0. The chip is not reset between rows, so
    // each call must also overwrite what the row before left, as when the mask falls from 0xFF to
    // 0 at code 3.
    const Row rows[] = {
        {0, 0, 2, 0x0F, 3, 2, 8, 0},  {1, 0, 2, 0, 3, 2, 8, 0},      {2, 0, 2, 0, 1, 1, 2, 0x03},
        {2, 1, 4, 0, 3, 1, 4, 0x0F},  {2, 1, 6, 0, 3, 1, 6, 0x3F},   {2, 1, 8, 0, 3, 2, 8, 0xFF},
        {3, 0, 2, 0x0F, 3, 2, 8, 0},  {4, 0, 2, 0, 3, 2, 8, 0},
    };
    for (const Row& r : rows) {
        a().u32PacketType = r.u32Code;
        a().u8Layout = r.u8Layout;
        a().u8ChannelCount = r.u8Channels;
        Gsv2k2_TxSetAudioInterface(rig.a());
        EXPECT_EQ((chip_sim_peek(0x40, 0x02) >> 2) & 0x0F, r.u8Reg02) << r.u32Code;
        EXPECT_EQ((chip_sim_peek(0x40, 0x01) >> 7) & 1, r.u32Code == 1) << r.u32Code;
        EXPECT_EQ((chip_sim_peek(0x40, 0xB0) >> 2) & 3, r.u8B0) << r.u32Code << "/" << int{r.u8Channels};
        EXPECT_EQ(chip_sim_peek(0x40, 0xB3) & 0x3F, r.u8B3) << r.u32Code << "/" << int{r.u8Channels};
        EXPECT_EQ(chip_sim_peek(0x40, 0xB4) & 0x3F, r.u8B4) << r.u32Code << "/" << int{r.u8Channels};
        EXPECT_EQ(chip_sim_peek(0x40, 0xDA), r.u8Mask) << r.u32Code << "/" << int{r.u8Channels};
    }
}

TEST_F(ChipTxContentTest, AudioPacketsAndFifoRecovery)
{
    a().u16PacketBits = 0xFFFF;
    chip_sim_poke(0x40, 0x51, 0x03);
    EXPECT_EQ(AvUapiTxSetAudioPackets(rig.a()), -2) << "no hot plug";
    // Without a sink the call clears bits 0x1000, 0x0800 and 0x0002 from the request: 0xFFFF
    // becomes 0xE7FD. The first two are the packets enabled by bits 0 and 1 of 0x51.
    EXPECT_EQ(a().u16PacketBits, 0xE7FD);
    EXPECT_EQ(chip_sim_peek(0x40, 0x51) & 0x03, 0);
    rig.astTx[0].u32HpdState = 1;
    rig.astTx[0].u8VideoOk = 1;
    rig.astTx[0].u8AudioEnable = 1;
    a().u32NValue = 6144;
    EXPECT_EQ(AvUapiTxSetAudioPackets(rig.a()), 0);
    EXPECT_EQ(chip_sim_peek(0x40, 0x51) & 0x03, 0x03);
    // N is stored low byte first: 6144 is 0x1800, so 0x05 holds 0x00 and 0x06 holds 0x18.
    EXPECT_EQ(chip_sim_peek(0x40, 0x05) | chip_sim_peek(0x40, 0x06) << 8, 6144);

    a().u32AudioFlag = 1;
    chip_sim_poke(0x42, 0x64, 0x41);
    chip_sim_tx_audio_overflow(0);
    const size_t from = chip_sim_writes().size();
    AvUapiTxAudioManage(rig.a());
    std::vector<uint8_t> w;
    for (const ChipRow& r : chip_rows(from, 0x42))
        if (std::get<1>(r) == 0x64) w.push_back(std::get<2>(r));
    // Recovery flips the low two bits of 0x64 from 01 to 10 and back, keeps the upper bits, and
    // ends on the value it found.
    EXPECT_EQ(w, (std::vector<uint8_t>{0x42, 0x41}));
    EXPECT_EQ(chip_sim_peek(0x03, 0xE0) & 0x02, 0) << "cleared";
    EXPECT_EQ(chip_dbg_count("Port4: Audio Recover From Fifo Full"), 1u);
    // Without the audio flag the sample packets stop, unless the sink keeps them.
    a().u32AudioFlag = 0;
    AvUapiTxAudioManage(rig.a());
    EXPECT_EQ(chip_sim_peek(0x40, 0x51) & 0x02, 0);
}

TEST_F(ChipTxContentTest, BlocksAnd420)
{
    // Idle blocks (this board): the path select leaves the block modes.
    AvPort scaler{}, color{};
    AvScalerInfo si{};
    AvColorInfo ci{};
    scaler.pstDevice = color.pstDevice = &rig.r.dev;
    scaler.u32Index = 20, scaler.u32Kind = AvKindScaler, scaler.pstScaler = &si;
    color.u32Index = 24, color.u32Kind = AvKindColor, color.pstColor = &ci;
    chip_sim_poke(0x01, 0x01, 0x03);
    AvUapiCheckVideoScaler(&scaler);
    // The low three bits go from 3 to 4 here and from 1 to 4 for the colour block, since neither
    // block is the active one yet.
    EXPECT_EQ(chip_sim_peek(0x01, 0x01) & 7, 4);
    chip_sim_poke(0x01, 0x01, 0x01);
    AvUapiCheckVideoColor(&color);
    EXPECT_EQ(chip_sim_peek(0x01, 0x01) & 7, 4);

    // An active scaler refuses VICs it cannot scale; its own record (the only
    // one a scaler port has) holds the VIC it sends.
    scaler.pstVideoTo = rig.b();
    // pstVideoProc names the active block. With it set, the same call takes the scaling path
    // instead of the idle one above.
    rig.r.stRes.pstVideoProc = &scaler;
    si.u8Vic = 104;
    EXPECT_EQ(AvUapiCheckVideoScaler(&scaler), -1);
    EXPECT_EQ(int{si.u8Vic}, 0);
    si.u8Vic = 107;
    EXPECT_EQ(AvUapiCheckVideoScaler(&scaler), 0);
    // VIC 107 is programmed as 97, the same timing at 16:9, and the record then holds 16, the
    // 1080p VIC sent on. The refused VIC 104 left 0 in the record.
    EXPECT_EQ(chip_sim_peek(0x12, 0x66), 97);
    EXPECT_EQ(int{si.u8Vic}, 16);

    // 4:2:0 input: the receiver's table is loaded only on a change, inside
    // the 0xFF bit 0 writes.
    rig.r.stRx.u8InputValid = 1;
    chip_sim_poke(0x00, 0x13, 0x01);
    size_t from = chip_sim_writes().size();
    Gsv2k2CheckCp420InputSetting(rig.a());
    EXPECT_EQ(chip_sim_writes().size(), from) << "already non-4:2:0";
    rig.r.stVideo.u32ColorSpace = 3;
    chip_sim_poke(0x01, 0x01, 0);
    from = chip_sim_writes().size();
    Gsv2k2CheckCp420InputSetting(rig.a());
    const std::vector<ChipRow> w = chip_rows(from);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w.front(), ChipRow(0x00, 0xFF, 0x01));
    EXPECT_EQ(w.back(), ChipRow(0x00, 0xFF, 0x00));
    // Each table row is three bytes. One row is not written, hence the -1, and the opening and
    // closing writes of 0xFF add 2.
    EXPECT_EQ(w.size(), sizeof Gsv2k2RxAIn420Table / 3 - 1 + 2);
    EXPECT_EQ(w[1], ChipRow(Gsv2k2RxAIn420Table[0], Gsv2k2RxAIn420Table[1], Gsv2k2RxAIn420Table[2]));

    // An active colour converter from RGB to BT.709 YCbCr loads that table.
    rig.r.stVideo.u32ColorSpace = 0;
    color.pstVideoTo = rig.b();
    // This replaces the scaler as the active block, so the colour call now loads coefficients
    // instead of only selecting the path.
    rig.r.stRes.pstVideoProc = &color;
    ci.u32InColorSpace = 0;
    ci.u32InColorFormat = 128;
    ci.u32OutColorSpace = 2;
    ci.u32OutColorFormat = 71;
    EXPECT_EQ(AvUapiCheckVideoColor(&color), 0);
    for (unsigned i = 0; i < kCscBytes; ++i) EXPECT_EQ(chip_sim_peek(0x12, uint8_t(0x20 + i)), CscRgbFRtoYcc709FR[i]);
}

// The channel count a source's audio InfoFrame announces by its speaker
// allocation alone (channel count field 0): each row's speakers as a speaker
// allocation block, whose speakers edid-decode names (a pair counts two).
TEST_F(ChipTxContentTest, ChannelAllocationCountsTheSpeakersEdidDecodeNames)
{
    struct Row {
        uint8_t u8Code;
        uint8_t au8Block[3];  // the same speakers as a speaker allocation block
    };
    // The expected count is not written here but taken from edid-decode's names. Code 0x0B has
    // block 0x0F: FL/FR, LFE, FC and RL/RR, so 2 + 1 + 1 + 2 = 6. Code 0x13 adds bit 0x40 for
    // RLC/RRC and gives 8.
    const Row rows[] = {
        {0x00, {0x01, 0, 0}},     // FL/FR
        {0x01, {0x03, 0, 0}},     // + LFE
        {0x04, {0x11, 0, 0}},     // + RC
        {0x0B, {0x0F, 0, 0}},     // 5.1
        {0x0C, {0x19, 0, 0}},     // RC, RL/RR
        {0x13, {0x4F, 0, 0}},     // 7.1: + RLC/RRC
        {0x14, {0x21, 0, 0}},     // + FLC/FRC
        {0x1F, {0x2F, 0, 0}},     // 7.1 with FLC/FRC
        {0x22, {0x0D, 0x02, 0}},  // + TC
        {0x26, {0x89, 0, 0}},     // FLW/FRW, RL/RR
        {0x2F, {0x0F, 0x01, 0}},  // 5.1 + FLH/FRH
        {0x31, {0x8F, 0, 0}},     // 5.1 + FLW/FRW
    };
    AvAudioInfo& a = *rig.r.port.pstAudio;
    for (const Row& r : rows) {
        std::vector<uint8_t> edid(Default_Edid_Block.begin(), Default_Edid_Block.end());
        // The extension's speaker allocation block: tag 4, three bytes.
        const size_t at = 128 + 4 + 13 + 4;
        // 0x83 is tag 4 in the top three bits and length 3 below. The check stops the test if the
        // default EDID's layout moves, before the copy could overwrite some other block.
        ASSERT_EQ(edid[at], 0x83);
        std::copy(std::begin(r.au8Block), std::end(r.au8Block), edid.begin() + at + 1);
        const std::string out = edid_decode(m_root, edid, "");
        const size_t from = out.find("Speaker Allocation Data Block:\n");
        ASSERT_NE(from, std::string::npos) << out;
        unsigned speakers = 0;
        // The speakers are the lines indented by four spaces under the heading; the first line
        // without that indent ends the list. A name runs up to the next space.
        for (size_t pos = out.find('\n', from) + 1; out.compare(pos, 4, "    ") == 0; pos = out.find('\n', pos) + 1) {
            const std::string name = out.substr(pos + 4, out.find(' ', pos + 4) - pos - 4);
            speakers += name.find('/') != std::string::npos ? 2 : 1;
        }
        AvPacket aif{};
        // Byte 7 is data byte 4 of the audio InfoFrame, the speaker allocation code. The count is
        // zeroed first so that an old value cannot pass.
        aif[7] = r.u8Code;
        a.u8ChannelCount = 0;
        KfunUpdatePortFromPacket(&rig.r.port, 1, aif);
        EXPECT_EQ(unsigned{a.u8ChannelCount}, speakers) << "code " << std::hex << int{r.u8Code};
    }
}

TEST(ChipTables, AspectTableMatchesEdidDecode)
{
    FILE* p = popen("edid-decode --list-vics 2>&1", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    const std::map<std::string, uint8_t> code = {{"4:3", 1}, {"16:9", 2}, {"64:27", 3}, {"256:135", 4}};
    unsigned seen = 0;
    size_t pos = 0;
    while ((pos = out.find("VIC", pos)) != std::string::npos) {
        unsigned vic = 0;
        char aspect[16] = {};
        double hz = 0;
        char res[32] = {};
        const size_t eol = out.find('\n', pos);
        const std::string l = out.substr(pos, eol - pos);
        pos = eol;
        // Lines that do not parse and VICs beyond the table are skipped. The widths 31 and 15
        // leave room for the terminator in the 32- and 16-byte buffers.
        if (sscanf(l.c_str(), "VIC %u: %31s %lf Hz %15s", &vic, res, &hz, aspect) != 4 || vic >= sizeof ARTable) continue;
        ASSERT_TRUE(code.count(aspect)) << l;
        EXPECT_EQ(ARTable[vic], code.at(aspect)) << "VIC " << vic;
        ++seen;
    }
    // Requires each VIC from 1 to 107 to have been compared. It also fails the test when
    // edid-decode is not installed or its output format changes, since the loop would then match
    // nothing.
    EXPECT_EQ(seen, 107u);
    EXPECT_EQ(ARTable[0], 0);
}
}  // namespace
