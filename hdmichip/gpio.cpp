// SoC register and GPIO access for the chip's reset line, over the register
// seam: each access maps and unmaps its page, as the box does. Any thread.
#include "hdmichip/gpio.h"

#include "platform/box_clock.h"
#include "platform/box_mem.h"

#include <cstdio>

namespace {
// Reads and writes single 32-bit SoC registers by physical address, and builds the pin operations
// on top as a register read, a bit change and a write back. Each pin operation computes its
// group's register address first, and GsvRstInit strings them together into the chip's reset
// pulse.
constexpr uint32_t kGpioBase = 0x12150000;
constexpr uint32_t kGpioData = 0x3FC;
constexpr uint32_t kGpioDir = 0x400;
constexpr uint32_t kPageSize = 4096;

// Runs `fn` on the mapped page that holds `u32Addr`.
template <class F>
int with_page(uint32_t u32Addr, F fn)
{
    int fd = box_mem_open();
    if (fd < 0) {
        printf("mem dev Open Failed\n");
        return -1;
    }
    BoxMemMap* map = box_mem_map(fd, u32Addr, kPageSize);
    if (map == nullptr) {
        printf("Memory Map Failed For Address\n");
        // The descriptor is already open here, so this path must close it too.
        box_mem_close(fd);
        return -1;
    }
    fn(map, u32Addr & (kPageSize - 1));
    box_mem_unmap(map);
    box_mem_close(fd);
    return 0;
}

// Groups are 0x10000 apart: the data register of group 2 is 0x12150000 + 0x20000 + 0x3FC =
// 0x121703FC.
uint32_t group_reg(uint32_t u32Group, uint32_t u32Offset) { return kGpioBase + (u32Group << 16) + u32Offset; }

int set_bit(uint32_t u32Addr, uint32_t u32Bit, uint8_t bOn)
{
    // Checked before the shift, because shifting a 32-bit value by 32 or more is undefined in C++.
    if (u32Bit >= 32) return 0;
    uint32_t v = 0;
    // A failed read must stop here: writing back v = 0 would clear the group's other pins.
    if (SysRegRead(u32Addr, &v) != 0) return -1;
    v = bOn ? (v | (1u << u32Bit)) : (v & ~(1u << u32Bit));
    return SysRegWrite(u32Addr, v);
}
}  // namespace

int SysRegRead(uint32_t u32Addr, uint32_t* pu32Value)
{
    return with_page(u32Addr, [&](BoxMemMap* map, uint32_t off) { *pu32Value = box_mem_read32(map, off); });
}

int SysRegWrite(uint32_t u32Addr, uint32_t u32Value)
{
    return with_page(u32Addr, [&](BoxMemMap* map, uint32_t off) { box_mem_write32(map, off, u32Value); });
}

int GpioBitDir(uint32_t u32Group, uint32_t u32Bit, uint8_t bOutput)
{
    return set_bit(group_reg(u32Group, kGpioDir), u32Bit, bOutput);
}

int GpioBitWrite(uint32_t u32Group, uint32_t u32Bit, uint8_t u8Value)
{
    return set_bit(group_reg(u32Group, kGpioData), u32Bit, u8Value);
}

int GpioBitRead(uint32_t u32Group, uint32_t u32Bit, uint8_t* pu8Value)
{
    if (u32Bit >= 32) return 0;
    uint32_t v = 0;
    // On failure v stays 0, so the pin reads as 0 and the result is -1.
    int r = SysRegRead(group_reg(u32Group, kGpioData), &v);
    *pu8Value = static_cast<uint8_t>((v >> u32Bit) & 1u);
    return r;
}

int GsvRstInit()
{
    GpioBitDir(0, 2, 1);
    GpioBitWrite(0, 2, 0);
    box_sleep_ms(50);
    GpioBitWrite(0, 2, 1);
    return 0;
}
