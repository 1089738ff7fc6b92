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

// Host model, for tests: pages start zeroed; every write is logged.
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
