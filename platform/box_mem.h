// Physical registers of the SoC ("/dev/mem"): map a range, read and write
// 32-bit words through the mapping. Code above platform/ never touches a raw
// pointer, so the host model sees and logs every write.
// Safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct BoxMemMap;

// Opens "/dev/mem"; -1 on failure (host: unless a test made it fail).
int box_mem_open();
void box_mem_close(int fd);
// Maps `len` bytes from the page holding `phys`; nullptr on failure.
BoxMemMap* box_mem_map(int fd, uint32_t phys, size_t len);
void box_mem_unmap(BoxMemMap* map);
// Offsets are from the start of the mapped page.
uint32_t box_mem_read32(BoxMemMap* map, uint32_t offset);
void box_mem_write32(BoxMemMap* map, uint32_t offset, uint32_t value);
uint32_t box_mem_phys(const BoxMemMap* map);

// Host model, for tests: pages start zeroed; every write is logged. A read of
// a GPIO group's data register (0x12150000 + (n << 16), offset 0x3FC) gives
// (written & direction) | (inputs & ~direction); peek gives the written word.
struct BoxMemWrite {
    uint32_t u32Addr;
    uint32_t u32Value;
};
std::vector<BoxMemWrite> box_mem_host_log();
void box_mem_host_reset();
uint32_t box_mem_host_peek(uint32_t phys);
void box_mem_host_poke(uint32_t phys, uint32_t value);
void box_mem_host_fail_open(bool fail);
void box_mem_host_fail_map(bool fail);
// Input level of a GPIO pin (0..7) of the group at `group`. Reset gives the
// defaults: the front-panel keys (0x12170000 pin 3, 0x121A0000 pins 2 and 0)
// high, released; every other input low.
void box_mem_host_gpio_input(uint32_t group, unsigned pin, int level);
