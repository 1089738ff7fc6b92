// Board services of the chip stack: the reset pulse on the register seam,
// the arena and the debug output.
#include "chip_fixture.h"

#include "hdmichip/gpio.h"
#include "platform/box_clock.h"
#include "platform/box_mem.h"

#include <sys/stat.h>

namespace {
constexpr uint32_t kData = 0x121503FC;
constexpr uint32_t kDir = 0x12150400;

TEST_F(ChipTest, ResetPulseDrivesGpio0Bit2LowFor50ms)
{
    // Bit 2 starts high and the other bits hold a mixed pattern, so the later checks show that the
    // pulse changes bit 2 alone: F4 to F0 and back to F4.
    box_mem_host_poke(kData, 0xF0F0F0F4);
    // Every other pin an output, so the data register reads back what was written.
    box_mem_host_poke(kDir, 0xFFFFFFFB);
    box_clock_test(true, 1000);
    EXPECT_EQ(GsvRstInit(), 0);
    const auto log = box_mem_host_log();
    // The order matters: the direction write makes bit 2 an output (0xFFFFFFFB | 4 = 0xFFFFFFFF)
    // before the data register goes low, then high.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].u32Addr, kDir);
    EXPECT_EQ(log[0].u32Value, 0xFFFFFFFFu);
    EXPECT_EQ(log[1].u32Addr, kData);
    EXPECT_EQ(log[1].u32Value, 0xF0F0F0F0u);
    EXPECT_EQ(log[2].u32Addr, kData);
    EXPECT_EQ(log[2].u32Value, 0xF0F0F0F4u);
    EXPECT_GE(box_now_ms(), 1050u);
    // Bits of 32 and above touch nothing; a failed mapping is reported.
    EXPECT_EQ(GpioBitWrite(0, 32, 1), 0);
    // Still the three writes of the reset, so bit 32 returned 0 without a write.
    EXPECT_EQ(box_mem_host_log().size(), 3u);
    box_mem_host_fail_map(true);
    StdoutCapture out;
    EXPECT_EQ(GpioBitWrite(0, 2, 0), -1);
    EXPECT_EQ(out.text(), "Memory Map Failed For Address\n");
}

TEST_F(ChipTest, ArenaHandsOutAlignedBlocksUntilTheFillWouldReach1024)
{
    void* a = nullptr;
    void* b = nullptr;
    // Starts non-null, so the null check below proves that a failed call clears the pointer.
    void* c = reinterpret_cast<void*>(1);
    ASSERT_EQ(AvUapiAllocateMemory(2, &a), 0);
    ASSERT_EQ(AvUapiAllocateMemory(997, &b), 0);
    EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 4);
    // 4 + 1000 are handed out; 20 more would make 1024.
    EXPECT_EQ(AvUapiAllocateMemory(20, &c), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(chip_dbg_lines(), std::vector<std::string>{"ERROR: global static buffer exhausted."});
    // 19 fits although it rounds up to 20 as well: the limit is tested with the size as requested,
    // 1004 + 19 = 1023.
    EXPECT_EQ(AvUapiAllocateMemory(19, &c), 0);
    // Added in 32 bits, this size would lower the fill by one and seem to fit.
    EXPECT_EQ(AvUapiAllocateMemory(0xFFFFFFFFu, &c), -1) << "no sum wraps";
}

TEST_F(ChipTest, DebugLineIsCutAnd2DropsIt)
{
    const std::string big(500, 'x');
    AvUapiOuputDbgMsg("%s", big.c_str());
    ASSERT_EQ(chip_dbg_lines().size(), 1u);
    EXPECT_EQ(chip_dbg_lines()[0], std::string(131, 'x'));
    g_bFileDebugOn = 2;
    AvUapiOuputDbgMsg("dropped");
    g_bFileDebugOn = 10;
    AvUapiOuputDbgMsg("printed");
    // The cut line and "printed"; the line sent under mode 2 adds nothing.
    EXPECT_EQ(chip_dbg_lines().size(), 2u);
    // The default sink stamps the line.
    AvUapiSetDbgSink(nullptr);
    StdoutCapture out;
    AvUapiOuputDbgMsg("hello %d", 5);
    const std::string text = out.text();
    EXPECT_EQ(text.front(), '[');
    EXPECT_NE(text.find("]: hello 5\n"), std::string::npos) << text;
}

TEST_F(ChipTest, FileModeWritesUnderTheBoxRootReadableByAll)
{
    g_bFileDebugOn = 1;
    g_azDebugFile[0] = '\0';
    StdoutCapture out;
    AvUapiOuputDbgMsg("first");
    AvUapiOuputDbgMsg("second");
    // Two lines but one open message: the second call reuses the open file.
    EXPECT_EQ(out.text(), "g_debug_fp open\n");
    const std::string text = readFile("/tmp/debug_main.txt");
    EXPECT_NE(text.find("]: first\n"), std::string::npos) << text;
    EXPECT_NE(text.find("]: second\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(real("/tmp/debug_main.txt").c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
}  // namespace
