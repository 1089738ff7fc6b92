// Writes or reads one physical register through a one-page mapping of
// "/dev/mem".
#include "reg.h"

#include "platform/box_mem.h"

#include <cstdio>

// Maps the page of `u32Addr`, runs `op` on the word, unmaps.
template <typename Op>
static int sys_reg(uint32_t u32Addr, Op op)
{
    int fd = box_mem_open();
    if (fd < 0) {
        printf("mem dev Open Failed\n");
        return -1;
    }
    BoxMemMap* pMap = box_mem_map(fd, u32Addr, 4096);
    if (pMap == nullptr) {
        printf("Memory Map Failed For Address\n");
        box_mem_close(fd);
        return -1;
    }
    op(pMap, u32Addr & 0xFFFu);
    box_mem_unmap(pMap);
    box_mem_close(fd);
    return 0;
}

int SysRegWrite_(uint32_t u32Addr, uint32_t u32Value)
{
    return sys_reg(u32Addr, [u32Value](BoxMemMap* p, uint32_t off) { box_mem_write32(p, off, u32Value); });
}

int SysRegRead_(uint32_t u32Addr, uint32_t* pu32Value)
{
    if (pu32Value == nullptr) return -1;
    return sys_reg(u32Addr, [pu32Value](BoxMemMap* p, uint32_t off) { *pu32Value = box_mem_read32(p, off); });
}
