// Writes one physical register through a one-page mapping of "/dev/mem".
#include "reg.h"

#include "platform/box_mem.h"

#include <cstdio>

int SysRegWrite_(uint32_t u32Addr, uint32_t u32Value)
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
    box_mem_write32(pMap, u32Addr & 0xFFFu, u32Value);
    box_mem_unmap(pMap);
    box_mem_close(fd);
    return 0;
}
