// Host register model: zeroed 4 KiB pages created on first use, and a log of
// every 32-bit write in order. GPIO group pages answer a read of their data
// register with the levels of their input pins, as the hardware does.
#include "box_mem.h"

#include <array>
#include <map>
#include <mutex>

struct BoxMemMap {
    uint32_t u32Page;
    size_t len;
};

namespace {
std::mutex g_mutex;
std::map<uint32_t, std::array<uint32_t, 1024>> g_pages;
std::vector<BoxMemWrite> g_log;
bool g_fail_open = false;
bool g_fail_map = false;
constexpr int kMemFd = 0x6d656d;  // any value >= 0 stands for the open device

// GPIO groups: 0x12150000 + (n << 16), 8 pins each.
constexpr uint32_t kGpioBase = 0x12150000;
constexpr uint32_t kGpioGroups = 16;
constexpr uint32_t kGpioData = 0x3FC;
constexpr uint32_t kGpioDir = 0x400;
// The front-panel keys are released (high) while nobody presses them; every
// other input reads low.
std::map<uint32_t, uint32_t> default_inputs() { return {{0x12170000, 1u << 3}, {0x121A0000, (1u << 2) | (1u << 0)}}; }
std::map<uint32_t, uint32_t> g_inputs = default_inputs();  // group page -> levels, bit n = pin n

bool gpio_group(uint32_t page)
{
    return page >= kGpioBase && (page & 0xFFFFu) == 0 && ((page - kGpioBase) >> 16) < kGpioGroups;
}

uint32_t& word(uint32_t phys)
{
    auto& page = g_pages[phys & ~0xFFFu];  // value-initialised: zeroed
    return page[(phys & 0xFFFu) / 4];
}

// What a read of `addr` gives: the stored word, except that a GPIO data
// register shows the written level of its outputs and the input level of
// every other pin.
uint32_t read_locked(uint32_t addr)
{
    uint32_t page = addr & ~0xFFFu;
    if (!gpio_group(page) || (addr & 0xFFFu) != kGpioData) return word(addr);
    uint32_t dir = word(page + kGpioDir);
    auto it = g_inputs.find(page);
    uint32_t in = it == g_inputs.end() ? 0 : it->second;
    return (word(addr) & dir) | (in & ~dir & 0xFFu);
}
}  // namespace

// The word at `offset` lies wholly inside `len` bytes. Written without
// offset + 4, which wraps for offsets near 4 GiB (size_t is 32 bits on the box).
static bool word_inside(size_t len, uint32_t offset) { return len >= 4 && offset <= len - 4; }

int box_mem_open()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fail_open ? -1 : kMemFd;
}

void box_mem_close(int) {}

BoxMemMap* box_mem_map(int fd, uint32_t phys, size_t len)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (fd != kMemFd || g_fail_map || len == 0) return nullptr;
    return new BoxMemMap{phys & ~0xFFFu, len};
}

void box_mem_unmap(BoxMemMap* map) { delete map; }

uint32_t box_mem_read32(BoxMemMap* map, uint32_t offset)
{
    if (map == nullptr || !word_inside(map->len, offset)) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    return read_locked(map->u32Page + (offset & ~3u));
}

void box_mem_write32(BoxMemMap* map, uint32_t offset, uint32_t value)
{
    if (map == nullptr || !word_inside(map->len, offset)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t addr = map->u32Page + (offset & ~3u);
    word(addr) = value;
    g_log.push_back({addr, value});
}

uint32_t box_mem_phys(const BoxMemMap* map) { return map ? map->u32Page : 0; }

std::vector<BoxMemWrite> box_mem_host_log()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_log;
}

void box_mem_host_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pages.clear();
    g_log.clear();
    g_fail_open = g_fail_map = false;
    g_inputs = default_inputs();
}

uint32_t box_mem_host_peek(uint32_t phys)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return word(phys & ~3u);
}

void box_mem_host_poke(uint32_t phys, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    word(phys & ~3u) = value;
}

void box_mem_host_fail_open(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fail_open = fail;
}

void box_mem_host_fail_map(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fail_map = fail;
}

void box_mem_host_gpio_input(uint32_t group, unsigned pin, int level)
{
    if (pin > 7) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t& in = g_inputs[group & ~0xFFFu];
    in = level ? (in | (1u << pin)) : (in & ~(1u << pin));
}
