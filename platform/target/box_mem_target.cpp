// Box registers: "/dev/mem" mapped page by page.
#include "box_mem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

struct BoxMemMap {
    volatile uint32_t* words;  // the mapping, as the 32-bit registers it holds
    size_t maplen;
    uint32_t u32Page;
    size_t len;
};

// The word at `offset` lies wholly inside `len` bytes. Written without
// offset + 4, which wraps for offsets near 4 GiB (size_t is 32 bits on the box).
static bool word_inside(size_t len, uint32_t offset) { return len >= 4 && offset <= len - 4; }

int box_mem_open() { return open("/dev/mem", O_RDWR | O_SYNC); }
void box_mem_close(int fd) { if (fd >= 0) close(fd); }

BoxMemMap* box_mem_map(int fd, uint32_t phys, size_t len)
{
    uint32_t page = phys & ~0xFFFu;
    size_t maplen = ((phys - page) + len + 0xFFF) & ~static_cast<size_t>(0xFFF);
    void* p = mmap(nullptr, maplen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(page));
    if (p == MAP_FAILED) return nullptr;
    return new BoxMemMap{static_cast<volatile uint32_t*>(p), maplen, page, len};
}

void box_mem_unmap(BoxMemMap* map)
{
    if (map == nullptr) return;
    munmap(const_cast<uint32_t*>(map->words), map->maplen);
    delete map;
}

uint32_t box_mem_read32(BoxMemMap* map, uint32_t offset)
{
    if (map == nullptr || !word_inside(map->maplen, offset)) return 0;
    return map->words[offset / 4];
}

void box_mem_write32(BoxMemMap* map, uint32_t offset, uint32_t value)
{
    if (map == nullptr || !word_inside(map->maplen, offset)) return;
    map->words[offset / 4] = value;
}

uint32_t box_mem_phys(const BoxMemMap* map) { return map ? map->u32Page : 0; }

std::vector<BoxMemWrite> box_mem_host_log() { return {}; }
void box_mem_host_reset() {}
uint32_t box_mem_host_peek(uint32_t) { return 0; }
void box_mem_host_poke(uint32_t, uint32_t) {}
void box_mem_host_fail_open(bool) {}
void box_mem_host_fail_map(bool) {}
void box_mem_host_gpio_input(uint32_t, unsigned, int) {}
