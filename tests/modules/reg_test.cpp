// Single register writes and reads through the register model.
#include "box_fixture.h"

#include "modules/reg.h"
#include "platform/box_mem.h"

using RegTest = BoxRootTest;

TEST_F(RegTest, WriteThenReadOneRegister)
{
    ASSERT_EQ(SysRegWrite_(0x120F0070, 2), 0);
    uint32_t v = 0;
    ASSERT_EQ(SysRegRead_(0x120F0070, &v), 0);
    EXPECT_EQ(v, 2u);
    // One entry after a write and a read: reads are not logged.
    ASSERT_EQ(box_mem_host_log().size(), 1u);
    EXPECT_EQ(box_mem_host_log()[0].u32Addr, 0x120F0070u);

    StdoutCapture out;
    // This failure stays switched on below. The write still reports the open error, because the
    // device is opened before it is mapped.
    box_mem_host_fail_map(true);
    EXPECT_EQ(SysRegRead_(0x120F0070, &v), -1);
    box_mem_host_fail_open(true);
    EXPECT_EQ(SysRegWrite_(0x120F0070, 1), -1);
    // The failed write left no entry either.
    EXPECT_EQ(box_mem_host_log().size(), 1u);
    std::string text = out.text();
    EXPECT_NE(text.find("Memory Map Failed For Address"), std::string::npos);
    EXPECT_NE(text.find("mem dev Open Failed"), std::string::npos);
}
