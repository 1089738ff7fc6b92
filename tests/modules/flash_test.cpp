// Flash partitions on the flash model: the table from "/proc/mtd", the
// identity block's compare-and-rewrite, and the upgrade's partition writer
// with its erase counts and an injected erase failure.
#include "box_fixture.h"

#include "modules/flash.h"
#include "platform/box_dev.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The box's layout: boot, kernel, rootfs, app, info (the identity block).
const char kBoxMtd[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00080000 00010000 \"boot\"\n"
    "mtd1: 00300000 00010000 \"kernel\"\n"
    "mtd2: 00800000 00010000 \"rootfs\"\n"
    "mtd3: 00470000 00010000 \"app\"\n"
    "mtd4: 00010000 00010000 \"info\"\n";
// 64 KiB, the erase size in the tables of this file.
constexpr uint32_t kBlock = 0x10000;
// Start of "info", the sum of the sizes before it: 0x80000 + 0x300000 + 0x800000 + 0x470000.
constexpr uint32_t kInfo = 0xFF0000;

std::string mtd_line(int i, uint32_t size, const std::string& name)
{
    char line[128];
    snprintf(line, sizeof line, "mtd%d: %08x 00010000 \"%s\"\n", i, size, name.c_str());
    return line;
}

// The partition table lives in the globals g_sect and g_mtd_cnt, so TearDown calls FlashDestroy to
// keep one test's table out of the next.
class FlashTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        // Twelve empty device files, enough for the table of eleven partitions.
        for (int i = 0; i < 12; ++i) writeFile("/dev/mtd" + std::to_string(i), "");
    }
    void TearDown() override
    {
        FlashDestroy();
        BoxRootTest::TearDown();
    }
    // Writes the table and scans it, replacing whatever was scanned before, so a test can call it
    // several times. Printed output is swallowed; only the result counts.
    int init(const std::string& procMtd)
    {
        writeFile("/proc/mtd", procMtd);
        StdoutCapture quiet;
        return FlashInit();
    }
    static std::vector<std::string> names()
    {
        std::vector<std::string> v;
        for (int i = 0; i < g_mtd_cnt; ++i) v.push_back(g_sect[i].azName);
        return v;
    }
    // Neighbouring bytes differ by 7, so data written at a shifted offset does not match. With
    // seed 1 it runs 1, 8, 15 and repeats after 256 bytes.
    static std::vector<uint8_t> bytes(uint32_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
        return v;
    }
};

TEST_F(FlashTest, PartitionTableFromProcMtd)
{
    std::string eleven = "dev:\n";
    for (int i = 0; i < 11; ++i) eleven += mtd_line(i, kBlock, "p" + std::to_string(i));
    struct Row {
        const char* name;
        const char* text;  // nullptr: no "/proc/mtd"
        int ret;
        std::vector<std::string> names;
        std::vector<uint32_t> starts;
    };
    // 0x1000001 is one byte over 16 MiB. The scan ends there without an error, so "a" stays and
    // "c" is not reached.
    const std::string big = "dev:\n" + mtd_line(0, kBlock, "a") + mtd_line(1, 0x1000001, "big") + mtd_line(2, kBlock, "c");
    const std::string bad = "dev:\nmtd0: zz\n" + mtd_line(1, kBlock, "b") + "junk mtd line\n" + mtd_line(2, kBlock, "c");
    // Unlike the oversized entry, an unreadable line makes the whole table invalid: "a" was read
    // before it and must not remain.
    const std::string junk = "dev:\n" + mtd_line(0, kBlock, "a") + "junk mtd line\n" + mtd_line(2, kBlock, "c");
    // No name, erase size 0: skipped, their space kept.
    const std::string skipped = "dev:\nmtd0: 00020000 00010000\n" + mtd_line(1, kBlock, "b") +
                                "mtd2: 00030000 00000000 \"zero\"\n" + mtd_line(3, kBlock, "c");
    const std::string longName = "dev:\n" + mtd_line(0, kBlock, std::string(40, 'n'));
    const Row rows[] = {
        {"no dev: header", "mtd0: 00010000 00010000 \"a\"\n", -1, {}, {}},
        {"missing file", nullptr, 0, {}, {}},
        {"the box", kBoxMtd, 0, {"boot", "kernel", "rootfs", "app", "info"}, {0, 0x80000, 0x380000, 0xB80000, kInfo}},
        {"16 MiB + 1 stops the scan", big.c_str(), 0, {"a"}, {0}},
        {"11 partitions give 10", eleven.c_str(), 0,
         {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"},
         {0, kBlock, 2 * kBlock, 3 * kBlock, 4 * kBlock, 5 * kBlock, 6 * kBlock, 7 * kBlock, 8 * kBlock, 9 * kBlock}},
        {"a size that cannot be read refuses the table", bad.c_str(), -1, {}, {}},
        {"a line that is no partition refuses the table", junk.c_str(), -1, {}, {}},
        {"unparsed lines skipped, their space kept", skipped.c_str(), 0, {"b", "c"}, {0x20000, 0x60000}},
        {"40-character name cut to 31", longName.c_str(), 0, {std::string(31, 'n')}, {0}},
    };
    // The rows share the global table, so each one also checks that FlashInit drops the last
    // result: the refused table after the eleven partitions must leave none of their ten entries.
    for (const Row& r : rows) {
        // An earlier row may have left the file behind, so it has to be deleted for this case.
        if (r.text == nullptr)
            std::remove(real("/proc/mtd").c_str());
        else
            writeFile("/proc/mtd", r.text);
        StdoutCapture quiet;
        EXPECT_EQ(FlashInit(), r.ret) << r.name;
        EXPECT_EQ(names(), r.names) << r.name;
        std::vector<uint32_t> starts;
        for (int i = 0; i < g_mtd_cnt; ++i) starts.push_back(g_sect[i].u32Start);
        EXPECT_EQ(starts, r.starts) << r.name;
    }

    ASSERT_EQ(init(kBoxMtd), 0);
    uint32_t start = 0, size = 0;
    StdoutCapture quiet;
    EXPECT_EQ(FlashGetStartAddrByName("app", &start, &size), 0);
    EXPECT_EQ(start, 0xB80000u);
    EXPECT_EQ(size, 0x470000u);
    EXPECT_EQ(FlashGetStartAddrByName("", &start, &size), -1);
    EXPECT_EQ(FlashGetStartAddrByName("nope", &start, &size), -1);
    uint32_t esize = 0;
    EXPECT_EQ(FlashGetSectorSize(&esize), 0);
    EXPECT_EQ(esize, kBlock);
    uint32_t total = 0;
    EXPECT_EQ(FlashGetTotalSize(&total), 0);
    // 0xFF0000 + 0x10000 = 0x1000000, so the box's table fills the flash exactly up to the limit.
    EXPECT_EQ(total, FLASH_MAX_ADDR);
    ASSERT_EQ(init(skipped), 0);
    EXPECT_EQ(FlashGetTotalSize(&total), 0);
    // The total includes the two skipped lines: 0x20000 + 0x10000 + 0x30000 + 0x10000. The same
    // sum without the last term gives the start of "c", 0x60000.
    EXPECT_EQ(total, 0x70000u);
    ASSERT_EQ(init(bad), -1);
    EXPECT_EQ(FlashGetTotalSize(&total), 0);
    // A refused table leaves a total of 0, not the 0x70000 of the table before it.
    EXPECT_EQ(total, 0u);
}

TEST_F(FlashTest, CompareAndRewriteKeepsTheRestOfTheBlock)
{
    // The identity partition holds a head and, behind it, another record.
    const std::vector<uint8_t> old = bytes(4096, 1);
    writeFile("/dev/mtd4", std::string(old.begin(), old.end()));
    ASSERT_EQ(init(kBoxMtd), 0);
    std::vector<uint8_t> head(old.begin(), old.begin() + 776);
    struct Row {
        const char* name;
        uint32_t addr;
        int32_t len;
        int flip;  // byte of the head changed, -1 none
        int ret;
        int erases;
    };
    // The order matters: "identical data" has to run while the flash still holds the old bytes.
    // The row across a partition end starts in the last block of "app" and would run on into
    // "info".
    const Row rows[] = {
        {"identical data", kInfo, 776, -1, 0, 0},
        {"one changed byte", kInfo, 776, 100, 0, 1},
        {"misaligned offset", kInfo + 1, 776, 100, -1, 0},
        {"above 16 MiB", 0x1000001, 776, 100, -1, 0},
        {"across a partition end", kInfo - kBlock, static_cast<int32_t>(2 * kBlock), 100, -1, 0},
        {"negative length", kInfo, -1, 100, -1, 0},
    };
    for (const Row& r : rows) {
        // Starts the erase and write counts from zero, so each row sees only its own call.
        box_mtd_host_reset();
        std::vector<uint8_t> data = head;
        // XOR with a non-zero value changes the byte whatever it held.
        if (r.flip >= 0) data[static_cast<size_t>(r.flip)] ^= 0x5A;
        // The longest row passes a length of two blocks, so the buffer is made that large for
        // every row.
        data.resize(2 * kBlock, 0xFF);
        StdoutCapture quiet;
        EXPECT_EQ(FlashWrite(data.data(), r.addr, r.len), r.ret) << r.name;
        int erases = 0, writes = 0;
        // Sums over all five partitions, so a write that landed in the wrong one would be counted
        // too.
        for (int m = 0; m < 5; ++m)
            for (const BoxMtdBlockCount& c : box_mtd_host_counts(m)) {
                erases += c.s32Erases;
                writes += c.s32Writes;
            }
        EXPECT_EQ(erases, r.erases) << r.name;
        EXPECT_EQ(writes, r.erases) << r.name;
    }
    // The changed byte is in, and the record behind the head is still there.
    std::vector<uint8_t> want = old;
    want[100] ^= 0x5A;
    // The device file held only 4096 bytes; the rest of the block must read as erased flash, 0xFF.
    want.resize(kBlock, 0xFF);
    std::vector<uint8_t> got(kBlock);
    StdoutCapture quiet;
    ASSERT_EQ(FlashRead(got.data(), kInfo, static_cast<int32_t>(kBlock)), static_cast<int>(kBlock));
    EXPECT_EQ(got, want);
    // Starts 16 bytes before "info" and asks for 32, so half would come from each partition.
    EXPECT_EQ(FlashRead(got.data(), kInfo - 0x10, 0x20), -1) << "across a partition end";
    EXPECT_EQ(FlashRead(got.data(), 0x1000001, 1), -1);
    EXPECT_EQ(FlashRead(got.data(), kInfo, -1), -1);
}

TEST_F(FlashTest, FileRegionIntoAPartitionThenTheRestErased)
{
    // 1 MiB partition with stale data over its first half.
    writeFile("/dev/mtd0", std::string(0x80000, '\x11'));
    ASSERT_EQ(init("dev:\n" + mtd_line(0, 0x100000, "app")), 0);
    const uint32_t kLen = 100 * 1024;
    // 16 bytes to skip, the 102400 to write, and 50 behind them that must not reach the flash.
    std::vector<uint8_t> file = bytes(16 + kLen + 50, 3);
    writeFile("/tmp/fw.bin", std::string(file.begin(), file.end()));
    // The written size is a running total, so it is cleared before the call that is measured.
    FlashResetWriteSizeAll();
    {
        StdoutCapture quiet;
        ASSERT_EQ(FlashEraseAndWriteByFile("app", 16, static_cast<int32_t>(kLen), "/tmp/fw.bin"), 0);
    }
    std::vector<BoxMtdBlockCount> counts = box_mtd_host_counts(0);
    ASSERT_EQ(counts.size(), 16u);
    for (size_t b = 0; b < counts.size(); ++b) {
        EXPECT_EQ(counts[b].s32Erases, 1) << b;
        // 102400 bytes fill one 65536-byte block and part of a second, so two blocks are written
        // while all 16 are erased.
        EXPECT_EQ(counts[b].s32Writes, b < 2 ? 1 : 0) << b;
    }
    uint32_t written = 0;
    FlashGetWriteSizeAll(&written);
    // Progress counts the whole partition, erased remainder included, and not just the 102400
    // bytes of data.
    EXPECT_EQ(written, 0x100000u);
    std::vector<uint8_t> got(0x100000);
    StdoutCapture quiet;
    ASSERT_EQ(FlashRead(got.data(), 0, 0x100000), 0x100000);
    std::vector<uint8_t> want(file.begin() + 16, file.begin() + 16 + kLen);
    want.resize(0x100000, 0xFF);
    EXPECT_EQ(got, want);

    // An erase that fails: its result comes back, nothing leaks.
    box_mtd_host_fail(0, 5, true);
    EXPECT_EQ(FlashEraseAndWriteByFile("app", 16, static_cast<int32_t>(kLen), "/tmp/fw.bin"), -1);
    EXPECT_EQ(FlashEraseAndWriteByFile("app", 16, 0x100001, "/tmp/fw.bin"), -1) << "longer than the partition";
    EXPECT_EQ(FlashEraseAndWriteByFile("app", 16, static_cast<int32_t>(kLen), "/tmp/none.bin"), -1);
    // From offset 16 + 102400 only 50 bytes are left in the file.
    EXPECT_EQ(FlashEraseAndWriteByFile("app", 16 + kLen, static_cast<int32_t>(kLen), "/tmp/fw.bin"), -1)
        << "the file ends early";
    // All four calls above return -1, so the captured text is what shows that the missing file and
    // the short read were each recognised.
    std::string text = quiet.text();
    EXPECT_NE(text.find("FlashWriteByFile fopen failed!"), std::string::npos);
    EXPECT_NE(text.find("File Read Error"), std::string::npos);
}

}  // namespace
