// Field operations of the chip stack on the simulated chip, the page map and
// the time helper.
#include "chip_fixture.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/hal.h"

namespace {
// The low byte picks page 0x02, the page the pokes and peeks below name, and the bits above it
// form the device address; the field calls refuse a page that lacks them.
constexpr uint32_t kPage02 = 0x1B002;

struct WriteField8Row {
    const char* name;
    uint8_t u8Mask, u8Shift, u8Old, u8Value;
    bool bRead;
    uint8_t u8Written;
};

TEST_F(ChipTest, WriteField8ReadsOnlyForAPartialMask)
{
    const WriteField8Row rows[] = {
        {"whole byte, shift ignored", 0xFF, 4, 0x12, 0xA5, false, 0xA5},
        {"one bit set", 0x80, 7, 0x12, 1, true, 0x92},
        {"one bit cleared", 0x02, 1, 0xFF, 0, true, 0xFD},
        {"bits 2..0", 0x07, 0, 0xF8, 4, true, 0xFC},
        {"value wider than the field", 0x30, 4, 0x00, 0xFF, true, 0x30},
    };
    for (const WriteField8Row& r : rows) {
        chip_sim_reset();
        chip_sim_poke(0x02, 0x50, r.u8Old);
        // With a partial mask the old bits outside the mask are joined to the shifted value cut to
        // the mask: 0x12 with mask 0x80, shift 7 and value 1 gives 0x12 | 0x80 = 0x92. A 0xFF mask
        // leaves no old bits to keep, so 0xA5 goes out unshifted and without a read.
        AvHalI2cWriteField8(kPage02, 0x50, r.u8Mask, r.u8Shift, r.u8Value);
        EXPECT_EQ(chip_sim_reads(0x02, 0x50) == 1, r.bRead) << r.name;
        const auto w = chip_sim_writes();
        ASSERT_EQ(w.size(), 1u) << r.name;
        EXPECT_EQ(w[0].u8Value, r.u8Written) << r.name;
    }
}

TEST_F(ChipTest, ReadField32JoinsBytesByOrderAndShift)
{
    // 18 bits, big-endian: bits 1..0 of register 0x33 are bits 17..16.
    chip_sim_poke(0x02, 0x33, 0xFE);
    chip_sim_poke(0x02, 0x34, 0x12);
    chip_sim_poke(0x02, 0x35, 0x34);
    uint32_t v = 0;
    // The arguments run most significant mask, least significant mask, shift, order (1 for
    // big-endian) and register count. 0xFE & 0x03 leaves 0x02, so the bytes join as 0x02 0x12
    // 0x34.
    AvHalI2cReadField32(kPage02, 0x80033, 0x03, 0xFF, 0, 1, 3, &v);
    EXPECT_EQ(v, 0x21234u);
    // Little-endian: the first register is least significant and takes the
    // LS mask; the last takes the MS mask.
    AvHalI2cReadField32(kPage02, 0x80033, 0x0F, 0xF0, 4, 0, 3, &v);
    EXPECT_EQ(v, (0x04u << 16 | 0x12u << 8 | 0xF0u) >> 4);
}

TEST_F(ChipTest, WriteField32KeepsTheBitsOutsideBothMasksInOneWrite)
{
    chip_sim_poke(0x02, 0x60, 0xAB);
    chip_sim_poke(0x02, 0x61, 0xCD);
    chip_sim_poke(0x02, 0x62, 0xEF);
    AvHalI2cWriteField32(kPage02, 0x80060, 0x03, 0xF0, 4, 1, 3, 0x1234);  // shifted: 0x01 0x23 0x40
    EXPECT_EQ(chip_sim_reads(0x02, 0x60), 1u);
    const auto w = chip_sim_writes();
    ASSERT_EQ(w.size(), 3u);
    // 0xAB keeps its bits outside 0x03 and gains 0x01, giving 0xA9; 0xEF keeps its low four bits
    // and gains 0x40, giving 0x4F. The middle byte is replaced whole, so its old 0xCD is lost.
    EXPECT_EQ(w[0].u8Value, 0xA9);
    EXPECT_EQ(w[1].u8Value, 0x23);
    EXPECT_EQ(w[2].u8Value, 0x4F);
    // Little-endian: the first register holds the least significant byte.
    chip_sim_clear_writes();
    AvHalI2cWriteField32(kPage02, 0x80060, 0xFF, 0xFF, 0, 0, 2, 0xBEEF);
    EXPECT_EQ(chip_sim_peek(0x02, 0x60), 0xEF);
    EXPECT_EQ(chip_sim_peek(0x02, 0x61), 0xBE);
}

TEST_F(ChipTest, ARunPastThePageEndIsRefusedWhole)
{
    uint8_t au8Buf[4] = {1, 2, 3, 4};
    // A run fits when its first register plus its length is at most 0x100: 0xFE + 4, 0xFE + 3 and
    // 0xFF + 2 go past that, while 0xFC + 4 meets it exactly.
    EXPECT_EQ(AvHalI2cWrMultiField(kPage02, 0x800FE, 4, au8Buf), -1);
    // Starts non-zero so that the check for 0 shows a refused read clearing its output.
    uint32_t v = 7;
    EXPECT_EQ(AvHalI2cReadField32(kPage02, 0x800FE, 0xFF, 0xFF, 0, 1, 3, &v), -1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(AvHalI2cWriteField32(kPage02, 0x800FF, 0xFF, 0xFF, 0, 1, 2, 5), -1);
    EXPECT_EQ(chip_sim_transfers(), 0u);
    EXPECT_EQ(chip_dbg_lines().size(), 3u);
    EXPECT_EQ(AvHalI2cWrMultiField(kPage02, 0x800FC, 4, au8Buf), 0) << "up to the last register fits";
}

TEST_F(ChipTest, APageOfNoCoreNeverReachesTheBus)
{
    // What the page map gives a port without the core: no device address.
    uint8_t v = 9;
    EXPECT_EQ(AvHalI2cReadField8(0, 0x50, 0xFF, 0, &v), -1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(AvHalI2cWriteField8(0, 0x50, 0xFF, 0, 1), -1);
    // A page number alone is not enough: 0x42 has no address bits. With a partial mask the refusal
    // must also come before the read of the old byte.
    EXPECT_EQ(AvHalI2cWriteField8(0x42, 0x50, 0x01, 0, 1), -1);
    EXPECT_EQ(chip_sim_transfers(), 0u);
}

TEST(ChipPageMap, CoreSelectIndexAndNoCore)
{
    uint32_t u32Address = 0x1B000;
    AvDevice dev{1, 0, &u32Address, nullptr, nullptr};
    AvPort p{};
    p.pstDevice = &dev;
    using MapFn = uint32_t (*)(const AvPort*);
    const MapFn byCore[] = {GSV2K2_RXDIG_MAP_ADDR,  GSV2K2_RX2P2_MAP_ADDR, GSV2K2_RXAUD_MAP_ADDR,
                            GSV2K2_RXSCDC_MAP_ADDR, GSV2K2_RXINFO_MAP_ADDR, GSV2K2_RXINFO2_MAP_ADDR,
                            GSV2K2_RXRPT_MAP_ADDR,  GSV2K2_TXDIG_MAP_ADDR, GSV2K2_TXPKT_MAP_ADDR};
    const uint32_t pagesA[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x40, 0x42};
    // byCore and pagesA are matched by position, so an entry added to one needs its partner in the
    // other and a new loop bound. Select 1 moves a page up by 0x10, for example 0x20 to 0x30; 0xFF
    // stands for no core and maps to 0.
    for (size_t i = 0; i < 9; ++i) {
        p.au8CoreSel[0] = 0;
        EXPECT_EQ(byCore[i](&p), 0x1B000u | pagesA[i]) << i;
        p.au8CoreSel[0] = 1;
        EXPECT_EQ(byCore[i](&p), 0x1B000u | (pagesA[i] + 0x10)) << i;
        p.au8CoreSel[0] = 0xFF;
        EXPECT_EQ(byCore[i](&p), 0u) << i;
    }
    const MapFn txByIndex[] = {GSV2K2_TXCEC_MAP_ADDR, GSV2K2_TXPHY_MAP_ADDR, GSV2K2_TXEDID_MAP_ADDR,
                               GSV2K2_TX2P2_MAP_ADDR};
    const uint32_t txA[] = {0x41, 0x60, 0x61, 0x62};
    // These maps go by port index instead of core select: 4 gives the listed page, 5 the page 0x10
    // higher, and index 0 gives no page.
    for (size_t i = 0; i < 4; ++i) {
        p.u32Index = 4;
        EXPECT_EQ(txByIndex[i](&p), 0x1B000u | txA[i]);
        p.u32Index = 5;
        EXPECT_EQ(txByIndex[i](&p), 0x1B000u | (txA[i] + 0x10));
        p.u32Index = 0;
        EXPECT_EQ(txByIndex[i](&p), 0u);
    }
    p.u32Index = 1;
    EXPECT_EQ(GSV2K2_RXLN0_MAP_ADDR(&p), 0x1B037u);
    EXPECT_EQ(GSV2K2_RXLN_MAP_ADDR(&p), 0x1B037u);
    EXPECT_EQ(GSV2K2_RXLN2_MAP_ADDR(&p), 0x1B039u);
    p.u32Index = 4;
    EXPECT_EQ(GSV2K2_RXLN1_MAP_ADDR(&p), 0u);
}

uint32_t g_u32TestMs;
int test_ms(uint32_t* p)
{
    *p = g_u32TestMs;
    return 0;
}

TEST_F(ChipTest, ElapsedMillisecondsWrapModulo32Bits)
{
    AvUapiHookBspFunctions(BspI2cRead, BspI2cWrite, BspUartSendByte, BspUartGetByte, test_ms, BspGetKey,
                           BspIrdaGetByte);
    // Unsigned subtraction carries the last row over the wrap: 0x10 - 0xFFFFFFF0 is 0x20 modulo
    // 2^32.
    const struct {
        uint32_t u32Start, u32Now, u32Elapsed;
    } rows[] = {{1000, 1000, 0}, {1000, 1500, 500}, {0xFFFFFFF0u, 0x10, 0x20}};
    for (const auto& r : rows) {
        g_u32TestMs = r.u32Now;
        uint32_t u32Start = r.u32Start, u32Elapsed = 1;
        EXPECT_EQ(AvHalGetElapsedMilliSecond(&u32Start, &u32Elapsed), 0);
        EXPECT_EQ(u32Elapsed, r.u32Elapsed) << r.u32Start << " " << r.u32Now;
    }
}
}  // namespace
