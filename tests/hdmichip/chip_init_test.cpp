// Chip initialisation on the simulated chip, read from its write log, and
// the structure of the generated register tables.
#include "chip_fixture.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/gsv2k2_tables.inc"
#include "platform/box_clock.h"

#include <algorithm>

namespace {
struct Row {
    uint8_t page, reg, value;
    bool operator==(const Row& o) const { return page == o.page && reg == o.reg && value == o.value; }
};
std::vector<Row> rows_of(const std::vector<ChipSimWrite>& w)
{
    std::vector<Row> v;
    for (const ChipSimWrite& x : w) v.push_back({x.u8Page, x.u8Reg, x.u8Value});
    return v;
}
const std::vector<Row> kRestart = {{0x01, 0xC5, 0xCC}, {0x01, 0xC6, 0x01}, {0x01, 0xC5, 0x0C}};

// Counts MPLL restarts as runs of three successive log rows; another write in between breaks a
// run. The bound is i + 3 <= size because size - 3 would wrap for a log of fewer than three rows.
size_t count_triplets(const std::vector<Row>& v)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 <= v.size(); ++i)
        if (std::equal(kRestart.begin(), kRestart.end(), v.begin() + static_cast<long>(i))) ++n;
    return n;
}

class ChipInitTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        box_clock_test(true, 1000);
    }
    uint32_t m_u32Address = 0x1B000;
    AvDevice m_dev{1, 0, &m_u32Address, nullptr, nullptr};
};

TEST_F(ChipInitTest, ResetTablesMpllAndPhyInOrder)
{
    chip_sim_poke(0x05, 0x10, 0x77);  // lost in the soft reset
    ASSERT_EQ(AvUapiInitDevice(&m_dev), 0);
    EXPECT_EQ(m_dev.pvResource, &InternalResource);
    const std::vector<Row> w = rows_of(chip_sim_writes());
    // A cursor through the log: each phase below takes up where the one before stopped, so a
    // missing or extra write shows at the first row out of place.
    size_t at = 0;
    // Reset phase: bit 7 low, high, then held low 50 times.
    ASSERT_GE(w.size(), 52u);
    EXPECT_EQ(w[0], (Row{0x00, 0xFF, 0x00}));
    EXPECT_EQ(w[1], (Row{0x00, 0xFF, 0x80}));
    for (at = 2; at < 52; ++at) EXPECT_EQ(w[at], (Row{0x00, 0xFF, 0x00})) << at;
    EXPECT_EQ(chip_sim_peek(0x05, 0x10), 0);
    // The 120 rows of the set-up table.
    for (const uint8_t* r = Gsv2k2InitTable; r[0] != 0xFF; r += 3, ++at) {
        ASSERT_LT(at, w.size());
        EXPECT_EQ(w[at], (Row{r[0], r[1], r[2]})) << at;
    }
    EXPECT_EQ(at, 172u);
    // MPLL check with a good chip: path select set to 4 and back, no restart.
    EXPECT_EQ(w[at++], (Row{0x01, 0x05, 0x04}));
    EXPECT_EQ(w[at++], (Row{0x01, 0x05, 0x00}));
    EXPECT_EQ(chip_sim_reads(0x02, 0x9C), 15u);
    for (uint8_t page : {0x27, 0x37})
        for (const uint8_t* r = Gsv2k2EqTable; r[0] != 0xFF; r += 2, ++at) EXPECT_EQ(w[at], (Row{page, r[0], r[1]}));
    const std::vector<Row> phy = {{0x70, 0xA9, 0xDB}, {0x60, 0xA9, 0xDB}, {0x70, 0xA8, 0x00}, {0x60, 0xA8, 0x00}};
    // Equal sizes mean that nothing is written after the four PHY rows.
    ASSERT_EQ(w.size(), at + phy.size());
    EXPECT_TRUE(std::equal(phy.begin(), phy.end(), w.begin() + static_cast<long>(at)));
    EXPECT_EQ(chip_dbg_lines(), std::vector<std::string>{"Gsv2k2 - setting i2c addresses."});
}

TEST_F(ChipInitTest, MpllRestartsUntilItsCheckValueIsGoodAndRestoresThePath)
{
    for (int k : {0, 1, 3}) {
        chip_sim_reset();
        chip_sim_poke(0x01, 0x05, 0xFB);
        // The first k reads of the check register give a bad 0x40, then the simulated good value
        // returns. Each bad read costs one restart, so k = 3 gives three restarts and four reads.
        chip_sim_script_reads(0x02, 0x91, std::vector<uint8_t>(static_cast<size_t>(k), 0x40));
        Gsv2k2MpllProtect(0x1B000);
        const std::vector<Row> w = rows_of(chip_sim_writes());
        EXPECT_EQ(count_triplets(w), static_cast<size_t>(k)) << k;
        EXPECT_EQ(chip_sim_reads(0x02, 0x91), static_cast<uint32_t>(k + 1)) << k;
        EXPECT_EQ(chip_sim_peek(0x01, 0x05), 0xFB) << k;
    }
}

TEST_F(ChipInitTest, AnMpllThatNeverComesGoodEndsWithinItsBudget)
{
    chip_sim_poke(0x01, 0x05, 0x03);
    // Locked, but with a check value that stays bad, so the loop runs until 0x5000 reads of
    // register 0x91 are spent. The path select has to be put back on this way out too.
    chip_sim_set_mpll(0x20, 0x00);
    Gsv2k2MpllProtect(0x1B000);
    EXPECT_EQ(chip_sim_reads(0x02, 0x91), 0x5000u);
    EXPECT_EQ(chip_sim_peek(0x01, 0x05), 0x03);
    // An MPLL that never locks spends the budget waiting, in one pass.
    chip_sim_reset();
    chip_sim_set_mpll(0x00, 0x00);
    Gsv2k2MpllProtect(0x1B000);
    EXPECT_EQ(chip_sim_reads(0x02, 0x91), 1u);
    // The 15 reads are those a good chip gets as well; waiting for the lock may add at most
    // 0x6000.
    EXPECT_LE(chip_sim_reads(0x02, 0x9C), 15u + 0x6000u);
}

TEST_F(ChipInitTest, ADeadChipStillEndsInitialisationQuietly)
{
    chip_sim_nack_after(0);
    StdoutCapture out;
    // The result is 0 even on a chip that does not answer, so a caller cannot learn from it
    // whether the chip is there. The checks after it bound the printed lines and the bus traffic
    // of the failing run.
    EXPECT_EQ(AvUapiInitDevice(&m_dev), 0);
    const std::string text = out.text();
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 60) << text;
    EXPECT_LT(chip_sim_transfers(), 30000u);
}

// The generated tables: row counts with their end rows and the rows that
// other code relies on.
size_t count_rows(const uint8_t* t, size_t width)
{
    // Starts at 1 to count the end row, which is known by 0xFF in its first byte; a table without
    // one would be read past its end.
    size_t n = 1;
    for (; t[0] != 0xFF; t += width) ++n;
    return n;
}
bool has_row(const uint8_t* t, Row r)
{
    for (; t[0] != 0xFF; t += 3)
        if (Row{t[0], t[1], t[2]} == r) return true;
    return false;
}

TEST(ChipTables, CountsEndRowsAndTheRowsOthersRelyOn)
{
    EXPECT_EQ(count_rows(Gsv2k2InitTable, 3), 121u);
    // Together with the row count this shows that nothing follows the end row.
    EXPECT_EQ(sizeof Gsv2k2InitTable, 121u * 3);
    EXPECT_EQ(count_rows(Gsv2k2EqTable, 2), 20u);
    EXPECT_EQ(sizeof Gsv2k2EqTable, 40u);
    for (const uint8_t* t : {Gsv2k2RxAInNon420Table, Gsv2k2RxBInNon420Table}) {
        EXPECT_EQ(count_rows(t, 3), 22u);
        EXPECT_TRUE(has_row(t, {0x00, 0x13, 0x01}));
    }
    for (const uint8_t* t : {Gsv2k2RxAIn420Table, Gsv2k2RxBIn420Table}) {
        EXPECT_EQ(count_rows(t, 3), 18u);
        EXPECT_TRUE(has_row(t, {0x00, 0x13, 0x00}));
    }
    EXPECT_NE(0, memcmp(Gsv2k2RxAInNon420Table, Gsv2k2RxBInNon420Table, 3));
    // Past the first row the two tables must stay identical byte for byte, so a change to one has
    // to be made in the other.
    EXPECT_EQ(0, memcmp(Gsv2k2RxAInNon420Table + 3, Gsv2k2RxBInNon420Table + 3, sizeof Gsv2k2RxAInNon420Table - 3));
    // TMDS stays off after set-up: the last write of 0xF2 on both PHYs is 0x70.
    for (uint8_t page : {0x60, 0x70}) {
        // Stays -1, and so fails the check, if no row writes the register on this page. Later rows
        // replace earlier ones, as they do on the chip.
        int last = -1;
        for (const uint8_t* r = Gsv2k2InitTable; r[0] != 0xFF; r += 3)
            if (r[0] == page && r[1] == 0xF2) last = r[2];
        EXPECT_EQ(last, 0x70) << int{page};
    }
}
}  // namespace
