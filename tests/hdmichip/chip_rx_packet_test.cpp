// What the source sends besides the picture and what it reads, on the
// simulated chip: packet presence, the interrupt flags and their clear
// bits, packet reads, the HDCP status with the engine routing, the EDID
// memory with the physical address, and the KSV list.
#include "chip_fixture.h"

#include <algorithm>
#include <set>

namespace {
// Runs the receiver's packet, HDCP, EDID and KSV calls against the simulated chip and checks three
// things: the return value, the state left in the rig, and the registers written. Input comes
// either from a simulated source that is locked first, or from registers and events set by hand.
// Tests that walk a table mostly reset the chip for each row, and build a new rig where the rig's
// own state matters, so that nothing latched by one row reaches the next. A mark taken in the
// write log just before a call limits the comparison to that call's writes, and an unchanged
// transfer count shows that a refused call touched no register.
class ChipRxPacketTest : public ChipTest {
protected:
    RxRig rig;
};

TEST_F(ChipRxPacketTest, PresenceBitsFollowTheSourceAndMarkTheirChange)
{
    // The rows flip bits against what the locked source left behind, so the lock has to come
    // first.
    ASSERT_GT(rig.lock_up(), 0);
    struct Row {
        // Register and bit on page 0x22; u16Bit is the mask the bit turns into in the packet word,
        // and bAudio picks the audio or the video word.
        uint8_t u8Reg, u8Bit;
        bool bAudio;
        uint16_t u16Bit;
    };
    const Row rows[] = {
        {0x19, 6, false, 0x0001}, {0x19, 7, true, 0x0002},  {0x18, 0, false, 0x0008}, {0x18, 1, false, 0x0100},
        {0x18, 2, false, 0x0200}, {0x18, 3, true, 0x0004},  {0x18, 4, false, 0x0010}, {0x18, 5, false, 0x0020},
        {0x18, 6, false, 0x0040}, {0x18, 7, true, 0x1000},  {0x17, 0, false, 0x0080}, {0x17, 6, false, 0x2000},
        {0x65, 7, true, 0x0400},
    };
    for (const Row& r : rows) {
        // A reference, so that the checks after the poll see the updated word; bWas keeps the old
        // level for comparison.
        uint16_t& bits = r.bAudio ? rig.stAudio.u16PacketBits : rig.stVideo.u16PacketBits;
        const bool bWas = bits & r.u16Bit;
        // Flipping the present level gives a change whether the bit was set or clear; for bit 6
        // the XOR mask is 0x40.
        const uint8_t u8Now = static_cast<uint8_t>(chip_sim_peek(0x22, r.u8Reg) ^ (1u << r.u8Bit));
        // The presence step reads each register once per bit it samples.
        if (r.u8Reg == 0x19) chip_sim_script_reads(0x22, 0x19, {u8Now, u8Now});
        else chip_sim_poke(0x22, r.u8Reg, u8Now);
        // Both change words start at zero, so comparing the whole word with one mask also shows
        // that no other packet was marked by this poll.
        rig.stRx.u16VideoPacketChange = rig.stRx.u16AudioPacketChange = 0;
        AvUapiRxGetStatus(&rig.port);
        EXPECT_EQ(r.bAudio ? rig.stRx.u16AudioPacketChange : rig.stRx.u16VideoPacketChange, r.u16Bit)
            << int{r.u8Reg} << "." << int{r.u8Bit};
        EXPECT_EQ(r.bAudio ? rig.stRx.u16VideoPacketChange : rig.stRx.u16AudioPacketChange, 0);
        // Without audio the audio bits do not stay.
        if (!r.bAudio) EXPECT_EQ((bits & r.u16Bit) != 0, !bWas);
        else EXPECT_EQ(rig.stAudio.u16PacketBits, 0);
        // The register returns to 0 and one more poll takes that in before the next row. Register
        // 0x19 needs no restoring, as its values were scripted for the reads and not poked.
        if (r.u8Reg != 0x19) chip_sim_poke(0x22, r.u8Reg, 0);
        AvUapiRxGetStatus(&rig.port);
    }
}

// The page 0x03 clear bits written since a mark, as (register, bit).
std::set<std::pair<uint8_t, uint8_t>> clear_bits(size_t mark)
{
    // Being a set, it ignores the order and the number of writes. Only bits 2, 3, 6 and 7 count: a
    // write of 0x44 to register 0x30 gives (0x30, 2) and (0x30, 6), and a write of 0 adds nothing.
    std::set<std::pair<uint8_t, uint8_t>> s;
    for (const ChipRow& r : chip_rows(mark, 0x03))
        for (uint8_t b : {2, 3, 6, 7})
            if (std::get<2>(r) & (1u << b)) s.insert({std::get<1>(r), b});
    return s;
}

// Each row raises the event that lets the read start plus its own flag, checks the names that are
// logged, then passes the same flag structure to the clear call and compares the bits written.
TEST_F(ChipRxPacketTest, EachInterruptFlagIsNamedAndClearedByItsOwnBits)
{
    using Bits = std::set<std::pair<uint8_t, uint8_t>>;
    // Expected in every video row, because every row raises the AVI event as well as its own.
    const Bits kAvi = {{0x30, 2}, {0x50, 2}};
    struct Row {
        const char* pName;
        // Most rows raise a chip event, but AvMute and GcValid are driven from fields of the rig,
        // which is why the function takes the rig.
        std::function<void(RxRig&)> raise;
        Bits clears;
    };
    // The inner lambda must capture by value: it is called long after the parameters reg and bits
    // are gone.
    auto event = [](uint8_t reg, uint8_t bits) { return [=](RxRig&) { chip_sim_raise_event(0x03, reg, bits); }; };
    const Row video[] = {
        {"AvIfValid", [](RxRig&) {}, {}},
        {"AvMute", [](RxRig& t) { t.stVideo.u8AvMute = 1; }, {{0x36, 6}}},
        {"NewTmds", event(0x58, 0x20), {{0x58, 6}}},
        {"DeepClrChg", event(0x5B, 0x20), {{0x5B, 6}}},
        {"SpdValid", event(0x51, 0x01), {{0x31, 2}, {0x51, 2}}},
        {"HdrValid", event(0x6A, 0x10), {{0x3D, 6}, {0x6A, 6}}},
        {"MsValid", event(0x51, 0x10), {{0x31, 6}, {0x51, 6}}},
        {"VsValid", event(0x52, 0x01), {{0x32, 2}, {0x52, 2}}},
        {"Isrc1Valid", event(0x53, 0x01), {{0x33, 2}, {0x53, 2}}},
        {"Isrc2Valid", event(0x53, 0x10), {{0x33, 6}, {0x53, 6}}},
        {"GamutValid", event(0x54, 0x01), {{0x34, 2}, {0x54, 2}}},
        {"GcValid", [](RxRig& t) { t.stVideo.u16PacketBits = 0x0080; }, {{0x35, 2}}},
    };
    for (const Row& r : video) {
        chip_sim_reset();
        RxRig t;
        // Cleared after the rig is built, so the log holds only what the read prints.
        chip_dbg_lines().clear();
        chip_sim_raise_event(0x03, 0x50, 0x01);  // the video read starts on AVI-valid
        r.raise(t);
        AvRxVideoInt flags{};
        EXPECT_EQ(AvUapiRxGetVideoPacketStatus(&t.port, &flags), 0);
        std::vector<std::string> want = {"Video Packet Intpt--->"};
        // In the first row the row's own name is AvIfValid, and the search keeps it from being
        // expected twice.
        for (const char* n : {r.pName, "AvIfValid"})
            if (std::find(want.begin(), want.end(), std::string("Port0: Intpt->") + n) == want.end())
                want.push_back(std::string("Port0: Intpt->") + n);
        // Sorting starts at the second line: the heading must come first, while the flags may be
        // logged in any order.
        std::sort(want.begin() + 1, want.end());
        std::vector<std::string> got = chip_dbg_lines();
        // On an empty log begin() + 1 would lie past the end, so the sort then starts at begin()
        // and the comparison reports the difference.
        std::sort(got.begin() + (got.empty() ? 0 : 1), got.end());
        EXPECT_EQ(got, want) << r.pName;
        // Taken after the status read, so that only the writes of the clear call are compared.
        const size_t mark = chip_sim_writes().size();
        AvUapiRxClearVideoInterrupt(&t.port, &flags);
        Bits expect = r.clears;
        expect.insert(kAvi.begin(), kAvi.end());
        EXPECT_EQ(clear_bits(mark), expect) << r.pName;
    }

    const Row audio[] = {
        {"AudIfValid", [](RxRig&) {}, {}},
        {"AudChanMode", event(0x36, 0x02), {{0x36, 2}}},
        {"NChange", event(0x55, 0x20), {{0x55, 6}}},
        {"AudModeChg", event(0x5A, 0x20), {{0x5A, 6}}},
        {"AudSampChg", event(0x58, 0x20), {{0x58, 6}}},
        {"AcpValid", event(0x52, 0x10), {{0x32, 6}, {0x52, 6}}},
    };
    for (const Row& r : audio) {
        chip_sim_reset();
        RxRig t;
        // Set by hand, since the audio read returns -3 without touching the chip when no audio is
        // present.
        t.stRx.u8AudioPresent = 1;
        chip_dbg_lines().clear();
        // Bit 4 of register 0x50 starts the audio read, as bit 0 does for video; its clear bits
        // 0x30.6 and 0x50.6 are therefore expected in every audio row.
        chip_sim_raise_event(0x03, 0x50, 0x10);
        r.raise(t);
        AvRxAudioInt flags{};
        EXPECT_EQ(AvUapiRxGetAudioPacketStatus(&t.port, &flags), 0);
        const auto& l = chip_dbg_lines();
        EXPECT_NE(std::find(l.begin(), l.end(), std::string("Port0: Intpt->") + r.pName), l.end()) << r.pName;
        // AudIfValid alone makes two lines and any other flag adds a third, so a flag named by
        // mistake breaks the count.
        EXPECT_EQ(l.size(), std::string(r.pName) == "AudIfValid" ? 2u : 3u) << r.pName;
        const size_t mark = chip_sim_writes().size();
        AvUapiRxClearAudioInterrupt(&t.port, &flags);
        Bits expect = r.clears;
        expect.insert({{0x30, 6}, {0x50, 6}});
        EXPECT_EQ(clear_bits(mark), expect) << r.pName;
    }
}

TEST_F(ChipRxPacketTest, FlagReadsThatDoNotStart)
{
    // No AVI-valid: nothing but that one read.
    chip_sim_raise_event(0x03, 0x58, 0x20);
    AvRxVideoInt v{};
    // A value the call has to overwrite: reading 0 afterwards shows that the flags are reset even
    // when the read stops early.
    v.NewTmds = 7;
    EXPECT_EQ(AvUapiRxGetVideoPacketStatus(&rig.port, &v), 0);
    EXPECT_EQ(v.NewTmds, 0);
    // The NewTmds event is pending in register 0x58, yet the register must not be read, as the
    // missing AVI event ends the call first.
    EXPECT_EQ(chip_sim_reads(0x03, 0x58), 0u);
    // No audio: -3, no register touched.
    const uint32_t n = chip_sim_transfers();
    AvRxAudioInt a{};
    EXPECT_EQ(AvUapiRxGetAudioPacketStatus(&rig.port, &a), -3);
    EXPECT_EQ(chip_sim_transfers(), n);
}

TEST_F(ChipRxPacketTest, PacketReadsByKind)
{
    // The fill makes each byte tell its page and register. Register 0x3C, for example, reads 0x3C
    // on page 0x24, 0x69 on page 0x25 and 0x96 on page 0x22, so a read from the wrong place shows
    // at once.
    for (int r = 0; r < 256; ++r) {
        chip_sim_poke(0x24, static_cast<uint8_t>(r), static_cast<uint8_t>(r));
        chip_sim_poke(0x25, static_cast<uint8_t>(r), static_cast<uint8_t>(r ^ 0x55));
        chip_sim_poke(0x22, static_cast<uint8_t>(r), static_cast<uint8_t>(r ^ 0xAA));
    }
    // These kinds share one layout: three header bytes from RxPktID[k] onwards, then the body from
    // RxPktPtr[k], up to PktSize[k] bytes in all.
    for (uint8_t k : {0, 1, 2, 3, 4, 5, 6, 8, 9}) {
        AvPacket b;
        // The filler shows where the call stops writing: bytes from PktSize[k] on must still be
        // 0xEE.
        b.fill(0xEE);
        ASSERT_EQ(AvUapiRxGetPacketContent(&rig.port, k, &b), 0) << int{k};
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(b[i], RxPktID[k] + i) << int{k};
        for (unsigned i = 3; i < PktSize[k]; ++i) EXPECT_EQ(b[i], uint8_t(RxPktPtr[k] + i - 3)) << int{k} << " " << i;
        for (unsigned i = PktSize[k]; i < b.size(); ++i) EXPECT_EQ(b[i], 0xEE) << int{k} << " " << i;
    }
    EXPECT_EQ(rig.stRx.u8LastAviByte, 0x00) << "byte 3 of the AVI read";
    // The fill left 0 in this register, so a second value is needed to show that the field follows
    // the byte that was read.
    chip_sim_poke(0x24, 0x00, 0x5C);
    AvPacket b{};
    AvUapiRxGetPacketContent(&rig.port, 0, &b);
    EXPECT_EQ(rig.stRx.u8LastAviByte, 0x5C);

    // Audio content protection: five bytes of the audio page and the DVI bit;
    // its event is cleared.
    chip_sim_raise_event(0x03, 0x37, 0x10);
    b.fill(0xEE);
    ASSERT_EQ(AvUapiRxGetPacketContent(&rig.port, 10, &b), 0);
    // Registers 0x36 to 0x3A of page 0x22; the first one reads 0x36 ^ 0xAA = 0x9C.
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(b[i], uint8_t((0x36 + i) ^ 0xAA));
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(chip_sim_peek(0x03, 0x37) & 0x10, 0);
    // HDR: its own type byte, then the second InfoFrame page.
    ASSERT_EQ(AvUapiRxGetPacketContent(&rig.port, 14, &b), 0);
    EXPECT_EQ(b[0], 0x87);
    EXPECT_EQ(b[1], 0x3C ^ 0x55);
    EXPECT_EQ(b[2], 0x3D ^ 0x55);
    EXPECT_EQ(b[3], 0x20 ^ 0x55);
    // The body runs from register 0x20, so byte 30 is register 0x20 + 27 = 0x3B, just below the
    // header registers 0x3C and 0x3D.
    EXPECT_EQ(b[30], (0x20 + 27) ^ 0x55);

    const uint32_t n = chip_sim_transfers();
    // Gaps between the valid kinds as well as numbers beyond them are refused before any transfer.
    for (uint8_t k : {7, 11, 12, 13, 15, 200}) EXPECT_EQ(AvUapiRxGetPacketContent(&rig.port, k, &b), -4) << int{k};
    EXPECT_EQ(chip_sim_transfers(), n);
}

TEST_F(ChipRxPacketTest, HdcpStatusRoutesTheEnginesByMode)
{
    struct Mode {
        uint32_t u32Mode;
        int s32Want14, s32Want22;  // -1: keep the current state
    };
    // Mode 1 only switches the second engine off, modes 2 and 3 switch the first off and the
    // second on, and mode 4 switches both on. Modes 0 and 7 leave both as they are.
    const Mode modes[] = {{1, -1, 0}, {2, 0, 1}, {3, 0, 1}, {4, 1, 1}, {0, -1, -1}, {7, -1, -1}};
    for (const Mode& m : modes) {
        // The two bits of cur give all four starting states, so each mode is tried both where it
        // must change the routing and where the routing already fits.
        for (uint8_t cur = 0; cur < 4; ++cur) {
            chip_sim_reset();
            RxRig t;
            const uint8_t c14 = cur & 1, c22 = cur >> 1;
            // Bits 7 and 3 belong to the other receiver and stay.
            chip_sim_poke(0x00, 0xBD, static_cast<uint8_t>(0x88 | c22 << 6 | c14 << 2));
            t.stHdcp.u32Mode = m.u32Mode;
            t.stRx.u32HpdState = 1;
            uint8_t st[2] = {9, 9};
            ASSERT_EQ(AvUapiRxGetHdcpStatus(&t.port, st), 0);
            const uint8_t w14 = m.s32Want14 < 0 ? c14 : uint8_t(m.s32Want14);
            const uint8_t w22 = m.s32Want22 < 0 ? c22 : uint8_t(m.s32Want22);
            const bool bChange = w14 != c14 || w22 != c22;
            EXPECT_EQ(chip_sim_peek(0x00, 0xBD), 0x88 | w22 << 6 | w14 << 2) << m.u32Mode << "/" << int{cur};
            size_t n = 0;
            // Counts the writes to the routing register alone. A state that already fits must
            // cause none, since a change of routing also moves the hot plug state from 1 to 5.
            for (const ChipRow& r : chip_rows(0, 0x00)) n += std::get<1>(r) == 0xBD;
            EXPECT_EQ(n, bChange ? 1u : 0u) << m.u32Mode << "/" << int{cur};
            EXPECT_EQ(t.stRx.u32HpdState, bChange ? 5u : 1u) << m.u32Mode << "/" << int{cur};
            EXPECT_EQ(t.stRx.u8IsInputEncrypted, 1);
        }
    }
    // Not the routed receiver: -4, nothing read.
    rig.stRes.pstRoutedRx = nullptr;
    uint8_t st[2];
    const uint32_t n = chip_sim_transfers();
    EXPECT_EQ(AvUapiRxGetHdcpStatus(&rig.port, st), -4);
    EXPECT_EQ(AvUapiRxGetHdmiAcrInfo(&rig.port), -3);
    EXPECT_EQ(chip_sim_transfers(), n);
}

TEST_F(ChipRxPacketTest, HdcpStatusFollowsAnEncryptingSource)
{
    ChipSimSource src;
    src.u8Hdcp = 2;
    chip_sim_set_source(src);
    ASSERT_GT(rig.lock_up(), 0);
    uint8_t st[2] = {};
    AvUapiRxGetHdcpStatus(&rig.port, st);
    EXPECT_EQ(st[0], 1);
    EXPECT_EQ(st[1], 1);
    EXPECT_EQ(rig.stHdcp.u8HdcpStatus, 1);
    EXPECT_EQ(rig.stHdcp.u8Hdcp2p2Running, 1);
    // Only this call stands between the two status reads. st[0] needs it to fall, while st[1]
    // falls because the first read has consumed it.
    AvUapiRxClearHdcpInterrupt(&rig.port, st);
    AvUapiRxGetHdcpStatus(&rig.port, st);
    EXPECT_EQ(st[0], 0) << "cleared";
    EXPECT_EQ(st[1], 0) << "cleared by the status read";
    const auto& l = chip_dbg_lines();
    // Two status reads have run by now, yet the line may stand in the log only once.
    EXPECT_EQ(std::count(l.begin(), l.end(), "Port Rx 0: Rx is Running HDCP 2.2"), 1);
}

TEST_F(ChipRxPacketTest, EdidMemoryBanks)
{
    AvEdidImage img;
    // Seven is odd, so the 256 bytes of a bank all differ and a shifted byte shows. The pattern
    // repeats after 256 bytes, which leaves it to the select order checked below to tell the banks
    // apart.
    for (unsigned i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(AvUapiRxWriteEdid(&rig.port, img, 256), 0);
    EXPECT_EQ(chip_sim_rx_edid_bank(0), std::vector<uint8_t>(img.begin(), img.begin() + 256));
    // A 256-byte image must leave the second bank untouched, and the count below allows exactly
    // one write for each byte.
    EXPECT_EQ(chip_sim_rx_edid_bank(1), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(chip_sim_rx_edid_writes(), 256u);

    chip_sim_reset();
    ASSERT_EQ(AvUapiRxWriteEdid(&rig.port, img, 512), 0);
    EXPECT_EQ(chip_sim_rx_edid_bank(1), std::vector<uint8_t>(img.begin() + 256, img.end()));
    // Each bank's writes come after its select.
    std::vector<std::string> order;
    for (const ChipRow& r : chip_rows()) {
        // A write on page 0x26 counts as a select, with the bank in its high nibble, and anything
        // else as data. Runs of equal entries fold into one, so 512 data writes and their selects
        // shrink to four entries.
        std::string s = std::get<0>(r) == 0x26 ? "select" + std::to_string(std::get<2>(r) >> 4) : "data";
        if (order.empty() || order.back() != s) order.push_back(s);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"select0", "data", "select1", "data"}));
}

TEST_F(ChipRxPacketTest, PhysicalAddressIntoTheEdid)
{
    struct Row {
        uint16_t u16In, u16Out;
    };
    for (const Row& r : {Row{0x1234, 0x1230}, Row{0x1230, 0x1200}, Row{0x1000, 0x0000}, Row{0xFFFF, 0xFFF0}}) {
        chip_sim_reset();
        // High byte first, as in the EDID. The array is also the output: the call replaces it with
        // the address it stored.
        uint8_t spa[2] = {uint8_t(r.u16In >> 8), uint8_t(r.u16In)};
        EXPECT_EQ(AvUapiRxSetSpa(&rig.port, 0x9D, spa), 0);
        EXPECT_EQ(spa[0] << 8 | spa[1], r.u16Out) << std::hex << r.u16In;
        EXPECT_EQ(chip_sim_peek(0x26, 0x71), 0x9D);
        const std::vector<uint8_t> bank = chip_sim_rx_edid_bank(0);
        EXPECT_EQ(bank[0x9D] << 8 | bank[0x9E], r.u16Out) << std::hex << r.u16In;
    }
    chip_sim_reset();
    uint8_t zero[2] = {0, 0};
    EXPECT_EQ(AvUapiRxSetSpa(&rig.port, 0x9D, zero), -1);
    EXPECT_EQ(chip_rows(), (std::vector<ChipRow>{{0x26, 0x71, 0x9D}})) << "only the offset";
    // In block 0 the address goes in as given.
    chip_sim_reset();
    // Offset 0x20 lies below 128, whereas 0x9D = 157 lies in the second block; here no digit is
    // removed.
    uint8_t spa[2] = {0x12, 0x34};
    EXPECT_EQ(AvUapiRxSetSpa(&rig.port, 0x20, spa), 0);
    EXPECT_EQ(spa[0] << 8 | spa[1], 0x1234);
    EXPECT_EQ(chip_sim_rx_edid_bank(0)[0x20], 0x12);
    EXPECT_EQ(chip_sim_rx_edid_bank(0)[0x21], 0x34);
}

TEST_F(ChipRxPacketTest, TheSocSeesTheEdidWithItsOwnAddress)
{
    AvEdidImage img{};
    // Byte 126 of an EDID counts the extension blocks; one extension makes the 256 bytes expected
    // below.
    img[126] = 1;
    img[0x9D] = 0x10;  // 1.0.0.0 from the display
    uint8_t spa[2] = {0x10, 0x00};
    AvUapiRxWriteEdid(&rig.port, img, 256);
    AvUapiRxSetSpa(&rig.port, 0x9D, spa);
    EXPECT_TRUE(chip_sim_rx_soc_edid().empty()) << "internal EDID still off";
    AvUapiRxEnableInternalEdid(&rig.port);
    const std::vector<uint8_t> e = chip_sim_rx_soc_edid();
    ASSERT_EQ(e.size(), 256u);
    EXPECT_EQ(e[0x9D] << 8 | e[0x9E], 0x1000) << "the chip inserts its port 1 into 0.0.0.0";
    // The extension block must sum to 0 modulo 256. The image came without a checksum, so the
    // inserted 0x10 needs bytes adding up to 0xF0 beside it in what the SoC reads.
    unsigned sum = 0;
    for (unsigned i = 128; i < 256; ++i) sum += e[i];
    EXPECT_EQ(sum & 0xFF, 0u);
}

TEST_F(ChipRxPacketTest, KsvListSlotsAcrossWindows)
{
    const uint8_t ksv[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    struct Row {
        uint32_t u32Slot;
        std::vector<std::pair<uint8_t, uint8_t>> parts;  // (window, first register)
    };
    // Slot n starts at byte 5n, and each window shows 128 bytes at registers 0x80 to 0xFF. Slot 25
    // starts at byte 125, so three bytes go to 0xFD and up in window 0 and two to window 1. Slot
    // 51 starts at 255, the last register of window 1, and slot 76 at 380 = 2 * 128 + 124.
    const Row rows[] = {{0, {{0, 0x80}}}, {25, {{0, 0xFD}, {1, 0x80}}}, {51, {{1, 0xFF}, {2, 0x80}}},
                        {76, {{2, 0xFC}, {3, 0x80}}}};
    for (const Row& r : rows) {
        chip_sim_reset();
        ASSERT_EQ(AvUapiRxAddBksv(&rig.port, ksv, r.u32Slot), 0);
        // The list bytes in order, each with the window selected before it.
        std::vector<std::pair<uint8_t, uint8_t>> got;
        std::vector<uint8_t> bytes;
        // 0xFF cannot come out of the mask with 7, so a list byte written before any window select
        // would show up as a window of its own.
        uint8_t w = 0xFF, expectReg = 0;
        for (const ChipRow& c : chip_rows(0, 0x26)) {
            if (std::get<1>(c) == 0x79) {
                w = std::get<2>(c) & 7;
                continue;
            }
            // A new part starts when the window changes or the register does not follow the
            // previous one, so each part records only its first register.
            if (got.empty() || got.back().first != w || std::get<1>(c) != expectReg) got.push_back({w, std::get<1>(c)});
            expectReg = static_cast<uint8_t>(std::get<1>(c) + 1);
            bytes.push_back(std::get<2>(c));
        }
        EXPECT_EQ(got, r.parts) << r.u32Slot;
        EXPECT_EQ(bytes, std::vector<uint8_t>(ksv, ksv + 5)) << r.u32Slot;
    }
    chip_sim_reset();
    EXPECT_EQ(AvUapiRxAddBksv(&rig.port, ksv, 128), -4);
    EXPECT_EQ(chip_sim_transfers(), 0u);

    // A match in slot 0 of three is found; an absent KSV and an empty list
    // give -3.
    chip_sim_reset();
    AvUapiRxAddBksv(&rig.port, ksv, 0);
    rig.stHdcp.u8EncryptedSinkCount = 3;
    EXPECT_EQ(AvUapiRxCheckBksvExisted(&rig.port, ksv), 0);
    const uint8_t other[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(AvUapiRxCheckBksvExisted(&rig.port, other), -3);
    // The KSV is still in the chip's memory; with a count of 0 the search must not find it.
    rig.stHdcp.u8EncryptedSinkCount = 0;
    EXPECT_EQ(AvUapiRxCheckBksvExisted(&rig.port, ksv), -3);
}
}  // namespace
