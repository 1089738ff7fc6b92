// Single GPIO pins by read-modify-write of a group's registers. Called by the
// key and LED threads, the FPGA power and reset sequences and the HDMI 5 V
// helpers, each on its own group.
#include "gpio.h"

#include "platform/box_mem.h"

#include <cstdio>

static constexpr uint32_t kGpioData = 0x3FC;
static constexpr uint32_t kGpioDir = 0x400;
static constexpr uint32_t kGpioPage = 4096;

static bool gpio_pin_ok(const BoxMemMap* pMap, int s32Pin) { return pMap != nullptr && s32Pin >= 0 && s32Pin <= 7; }

static void gpio_bit(BoxMemMap* pMap, uint32_t u32Reg, int s32Pin, bool bSet)
{
    uint32_t v = box_mem_read32(pMap, u32Reg);
    uint32_t bit = 1u << s32Pin;
    box_mem_write32(pMap, u32Reg, bSet ? (v | bit) : (v & ~bit));
}

BoxMemMap* GPIO_INIT(uint32_t u32PhyAddr)
{
    int fd = box_mem_open();
    if (fd < 0) {
        printf("mem dev Open Failed\n");
        return nullptr;
    }
    BoxMemMap* pMap = box_mem_map(fd, u32PhyAddr, kGpioPage);
    // The mapping outlives the descriptor.
    box_mem_close(fd);
    if (pMap == nullptr) printf("Memory Map Failed For Address\n");
    return pMap;
}

int GPIO_DEINIT(BoxMemMap* pMap)
{
    if (pMap == nullptr) return -1;
    box_mem_unmap(pMap);
    return 0;
}

int GPIO_OUTPUT(BoxMemMap* pMap, int s32Pin)
{
    if (!gpio_pin_ok(pMap, s32Pin)) return -1;
    gpio_bit(pMap, kGpioDir, s32Pin, true);
    return 0;
}

int GPIO_INPUT(BoxMemMap* pMap, int s32Pin)
{
    if (!gpio_pin_ok(pMap, s32Pin)) return -1;
    gpio_bit(pMap, kGpioDir, s32Pin, false);
    return 0;
}

int GPIO_GET(BoxMemMap* pMap, int s32Pin)
{
    if (!gpio_pin_ok(pMap, s32Pin)) return 0;
    return (box_mem_read32(pMap, kGpioData) >> s32Pin) & 1;
}

BoxMemMap* GPIO_SET(BoxMemMap* pMap, int s32Pin, int s32Level)
{
    if (!gpio_pin_ok(pMap, s32Pin)) return nullptr;
    gpio_bit(pMap, kGpioData, s32Pin, s32Level == 1);
    return pMap;
}
