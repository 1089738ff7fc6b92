// Register access through the host model of "/dev/mem": a word that does not
// lie wholly inside the mapping is neither read nor written, whatever the
// offset (offset + 4 wraps in 32 bits near 4 GiB).
#include "platform/box_mem.h"
#include "support/box_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>

using BoxMemBounds = BoxRootTest;

TEST_F(BoxMemBounds, WordsOutsideTheMappingAreRefused)
{
    int fd = box_mem_open();
    ASSERT_GE(fd, 0);
    BoxMemMap* map = box_mem_map(fd, 0x12190000, 4096);
    ASSERT_NE(map, nullptr);
    box_mem_host_poke(0x12190FFC, 0xCAFE);
    EXPECT_EQ(0xCAFEu, box_mem_read32(map, 0xFFC));  // the last word is inside

    for (uint32_t offset : {0x1000u, 0xFFDu, UINT32_MAX - 3, UINT32_MAX - 1, UINT32_MAX}) {
        box_mem_write32(map, offset, 0x5A5A5A5A);
        EXPECT_EQ(0u, box_mem_read32(map, offset)) << std::hex << offset;
    }
    EXPECT_TRUE(box_mem_host_log().empty());
    EXPECT_EQ(0xCAFEu, box_mem_host_peek(0x12190FFC));
    EXPECT_EQ(0u, box_mem_host_peek(0x12190000));
    box_mem_unmap(map);
    box_mem_close(fd);
}
