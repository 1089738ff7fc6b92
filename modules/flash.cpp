// Flash partitions: the table from "/proc/mtd", absolute reads, the identity
// block's compare-and-rewrite and the upgrade's partition writer. Called by
// the identity code and the upgrade thread; the module's lock keeps their
// calls apart, while the written-bytes counter is read freely for progress.
#include "flash.h"

#include "platform/box_dev.h"
#include "platform/box_path.h"

#include <fcntl.h>
#include <mtd/mtd-abi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

// Turns the kernel's partition table into a flat address space: FlashInit lays the partitions end
// to end in table order and keeps one open descriptor for each, and the other calls find their
// partition there by address or by name. Offsets passed to the device are relative to the
// partition, not to that flat space. FlashWrite patches single blocks and skips unchanged ones,
// while the two FlashEraseAndWrite functions share one routine that rewrites a whole partition.
// Until FlashInit has filled the table every lookup fails. Address and name lookups for writing
// also make the partition current, which changes the sector size reported.
FlashSect g_sect[FLASH_MAX_SECT];
int g_mtd_cnt = 0;
std::atomic<uint32_t> g_mtd_esize{0};
std::atomic<uint32_t> g_mtd_writesizeall{0};
std::atomic<uint32_t> g_mtd_total{0};
int32_t g_mtd_fd = -1;
uint32_t g_mtd_start = 0;

namespace {

// Guards the table and the current-partition variables. It is not recursive, so the helpers ending
// in _locked expect it held and must not call the public functions that take it.
std::mutex s_lock;

// JFFS2 clean-marker node header: an erased block as the file system leaves it.
const uint8_t kCleanMarker[12] = {0x85, 0x19, 0x03, 0x20, 0x0C, 0x00, 0x00, 0x00, 0xB1, 0xB0, 0x1E, 0xE4};

using Buffer = std::unique_ptr<uint8_t[]>;
// Gives a null buffer instead of throwing when memory is short, so callers must test it. The bytes
// start out uninitialised.
Buffer alloc_block(uint32_t n) { return Buffer(new (std::nothrow) uint8_t[n]); }

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool all_ff(const uint8_t* p, uint32_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

int destroy_locked()
{
    for (int i = 0; i < g_mtd_cnt; ++i)
        if (g_sect[i].s32Fd >= 0) box_dev_close(g_sect[i].s32Fd);
    // The descriptor is set to -1 because a cleared record would hold 0, which is a valid
    // descriptor.
    for (FlashSect& s : g_sect) {
        s = FlashSect{};
        s.s32Fd = -1;
    }
    g_mtd_cnt = 0;
    g_mtd_total = 0;
    g_mtd_fd = -1;
    g_mtd_start = 0;
    return 0;
}

// The partition holding `u32Addr`, made current; nullptr when none.
const FlashSect* map_locked(uint32_t u32Addr)
{
    // A failed lookup leaves the current partition as it was.
    if (u32Addr > FLASH_MAX_ADDR) return nullptr;
    for (int i = 0; i < g_mtd_cnt; ++i) {
        const FlashSect& s = g_sect[i];
        // Subtracting instead of adding start and size keeps the test free of wrap-around. With
        // start 0x80000 and size 0x40000, address 0xBFFFF gives 0x3FFFF and matches; 0xC0000 gives
        // 0x40000 and does not.
        if (u32Addr >= s.u32Start && u32Addr - s.u32Start < s.u32Size) {
            g_mtd_fd = s.s32Fd;
            g_mtd_start = s.u32Start;
            g_mtd_esize = s.u32EraseSize;
            return &s;
        }
    }
    return nullptr;
}

// The partition of [addr, addr + len), which must lie inside it.
const FlashSect* range_locked(uint32_t u32Addr, int32_t s32Len)
{
    const FlashSect* s = s32Len < 0 ? nullptr : map_locked(u32Addr);
    if (s == nullptr) {
        printf("Invalid Addr: %x\n", u32Addr);
        return nullptr;
    }
    // Compares the length with the room left behind the address. With start 0x80000, size 0x40000
    // and address 0xB0000 the room is 0x10000, so a length of 0x10000 passes and 0x10001 is
    // refused. Length 0 passes too, but only for an address inside a partition.
    if (static_cast<uint32_t>(s32Len) > s->u32Size - (u32Addr - s->u32Start)) {
        printf("Invalid Addr: %x\n", u32Addr + static_cast<uint32_t>(s32Len));
        return nullptr;
    }
    return s;
}

const FlashSect* by_name_locked(const char* pName)
{
    if (pName == nullptr) return nullptr;
    for (int i = 0; i < g_mtd_cnt; ++i) {
        printf("%s: i %d mtdname %s sectname %s\n", "FlashGetStartAddrByName", i, pName, g_sect[i].azName);
        // An empty name matches nothing, and of two partitions with the same name the first in the
        // table wins.
        if (pName[0] != '\0' && strcmp(pName, g_sect[i].azName) == 0) return &g_sect[i];
    }
    return nullptr;
}

// A short read counts as a failure, so callers never work on a partly filled buffer.
bool read_exact(const FlashSect& s, uint8_t* p, uint32_t n, uint32_t off)
{
    return box_dev_pread(s.s32Fd, p, n, off) == static_cast<int>(n);
}

// Erases exactly one block; `off` must be a multiple of the partition's erase size. Flash
// programming cannot turn cleared bits back on, so each rewrite needs this first.
int erase_block(const FlashSect& s, uint32_t off)
{
    erase_info_user ei{off, s.u32EraseSize};
    return box_dev_ioctl(s.s32Fd, MEMERASE, &ei);
}

// Next bytes of the region to write: the count it gave.
using RegionSource = std::function<size_t(uint8_t* p, size_t n)>;

// Writes s32Len bytes from `src` into the partition block by block, each
// block erased first, then erases the rest of the partition.
int write_region_locked(const FlashSect& s, int32_t s32Len, const RegionSource& src)
{
    const uint32_t esize = s.u32EraseSize;
    Buffer flash = alloc_block(esize);
    Buffer data = alloc_block(esize);
    if (!flash || !data) {
        printf("malloc data_file Failed!\n");
        return -1;
    }
    Buffer empty = alloc_block(esize);
    if (!empty) {
        printf("malloc data_empty Failed!\n");
        return -1;
    }
    memset(empty.get(), 0xFF, esize);
    const uint32_t len = static_cast<uint32_t>(s32Len);
    uint32_t off = 0;
    // With an erase size of 0x10000, a partition of 0x40000 and 0x18000 bytes to write, this loop
    // handles offsets 0 and 0x10000 with chunks of 0x10000 and 0x8000. The loop below then erases
    // 0x20000 and 0x30000. A failure returns at once, with the earlier blocks already rewritten.
    for (; off < len; off += esize) {
        const uint32_t chunk = std::min(esize, len - off);
        if (!read_exact(s, flash.get(), chunk, off)) {
            perror("read mtd");
            return -1;
        }
        memset(data.get(), 0, esize);
        // The source is read before the erase, so data that runs out leaves the current block as
        // it was.
        size_t got = src(data.get(), chunk);
        if (got != chunk) {
            printf("File Read Error\n");
            printf("ret %d length %d\n", static_cast<int>(got), static_cast<int>(chunk));
            perror("read File");
            return -1;
        }
        // An upgrade rewrites the block all the same.
        if (memcmp(flash.get(), data.get(), chunk) == 0) printf("same1,rw_offset %llx\n", static_cast<unsigned long long>(off));
        printf("start:%x,length:%x\n", off, esize);
        int r = erase_block(s, off);
        if (r != 0) {
            perror("erase mtd");
            return r;
        }
        // Only the chunk is programmed; what lies behind a short last chunk stays erased.
        if (box_dev_pwrite(s.s32Fd, data.get(), chunk, off) != static_cast<int>(chunk)) {
            perror("write mtd");
            return -1;
        }
        // Counts whole erase blocks, even for a short last chunk, so progress ends at the
        // partition size rather than the data length.
        g_mtd_writesizeall += esize;
    }
    printf("%s: empty space %x\n", s.azName, s.u32Size - len);
    for (; off < s.u32Size; off += esize) {
        if (!read_exact(s, flash.get(), esize, off)) {
            perror("read mtd");
            return -1;
        }
        // Recognises a block that is already blank, with or without the file system's marker. The
        // result only selects a message; the block is erased either way.
        const bool head = memcmp(flash.get(), kCleanMarker, sizeof kCleanMarker) == 0 ||
                          memcmp(flash.get(), empty.get(), sizeof kCleanMarker) == 0;
        if (head && all_ff(flash.get() + sizeof kCleanMarker, esize - sizeof kCleanMarker))
            printf("same2,rw_offset %llx\n", static_cast<unsigned long long>(off));
        printf("start:%x,length:%x\n", off, esize);
        int r = erase_block(s, off);
        // The result of the erase request is passed on unchanged, so callers should test for
        // non-zero rather than for -1.
        if (r != 0) {
            perror("erase mtd");
            return r;
        }
        g_mtd_writesizeall += esize;
    }
    return 0;
}

}  // namespace

int FlashInit()
{
    std::lock_guard<std::mutex> lock(s_lock);
    // Closes the descriptors of an earlier table first, so calling this again rebuilds it without
    // leaking them.
    destroy_locked();
    File fp(fopen(box_path("/proc/mtd").c_str(), "r"));
    // A table that cannot be opened gives success with no partitions, whereas a missing header row
    // gives -1.
    if (!fp) return 0;
    char line[256];
    if (fgets(line, sizeof line, fp.get()) == nullptr || strstr(line, "dev:") == nullptr) return -1;
    uint32_t u32Start = 0;
    uint32_t u32MaxErase = 0;
    while (g_mtd_cnt < FLASH_MAX_SECT && fgets(line, sizeof line, fp.get()) != nullptr) {
        if (strstr(line, "mtd") == nullptr) continue;
        FlashSect s{};
        unsigned size, esize;
        // The width of 31 leaves room for the terminator. `esize` is set only from three fields
        // on, which is why the field count is tested before it below.
        const int s32Fields = sscanf(line, "mtd%d: %x %x \"%31[^\"]", &s.s32Index, &size, &esize, s.azName);
        // Every later partition starts behind this one: without its size
        // none of their addresses can be trusted.
        if (s32Fields < 2) {
            printf("/proc/mtd: no size in \"%.*s\", table refused\n", static_cast<int>(strcspn(line, "\n")), line);
            destroy_locked();
            return -1;
        }
        // Ends the table here but keeps the partitions found so far. The last test stops the
        // running start address from wrapping.
        if (size < 0x10000 || size > FLASH_MAX_ADDR || size > UINT32_MAX - u32Start) break;
        // An unusable row whose size is known still takes up its space: if it has size 0x40000 at
        // 0x80000, the next partition starts at 0xC0000.
        if (s32Fields != 4 || s.s32Index < 0 || esize == 0) {
            u32Start += size;
            continue;
        }
        s.u32Start = u32Start;
        s.u32Size = size;
        s.u32EraseSize = esize;
        snprintf(s.azDev, sizeof s.azDev, "/dev/mtd%d", s.s32Index);
        s.s32Fd = box_dev_open(s.azDev, O_RDWR | O_SYNC);
        if (s.s32Fd < 0) {
            printf("Open %s error\n", s.azDev);
            break;
        }
        printf("mtd%d,start:%x,size:%x,esize:%x name:%s\n", s.s32Index, s.u32Start, s.u32Size, s.u32EraseSize,
               s.azName);
        u32MaxErase = std::max(u32MaxErase, esize);
        u32Start += size;
        // Stored only after the open succeeded, so each counted entry has a usable descriptor.
        g_sect[g_mtd_cnt++] = s;
    }
    // Holds the largest erase size until a lookup by address replaces it with that partition's
    // own.
    g_mtd_esize = u32MaxErase;
    g_mtd_total = u32Start;
    return 0;
}

int FlashDestroy()
{
    std::lock_guard<std::mutex> lock(s_lock);
    return destroy_locked();
}

int FlashMap(uint32_t u32Addr)
{
    std::lock_guard<std::mutex> lock(s_lock);
    return map_locked(u32Addr) ? 0 : -1;
}

int FlashRead(uint8_t* pu8Buf, uint32_t u32Addr, int32_t s32Len)
{
    std::lock_guard<std::mutex> lock(s_lock);
    const FlashSect* s = range_locked(u32Addr, s32Len);
    if (s == nullptr || (pu8Buf == nullptr && s32Len > 0)) return -1;
    if (s32Len > 0 && !read_exact(*s, pu8Buf, static_cast<uint32_t>(s32Len), u32Addr - s->u32Start)) {
        printf("FlashRead Error\n");
        return -1;
    }
    // Success returns the length, not 0, so a read of nothing returns 0.
    return s32Len;
}

int FlashWrite(const uint8_t* pu8Buf, uint32_t u32Addr, int32_t s32Len)
{
    printf("addr:%X  cnt:%X\n", u32Addr, static_cast<unsigned>(s32Len));
    std::lock_guard<std::mutex> lock(s_lock);
    const FlashSect* s = range_locked(u32Addr, s32Len);
    if (s == nullptr || (pu8Buf == nullptr && s32Len > 0)) return -1;
    const uint32_t esize = s->u32EraseSize;
    const uint32_t base = u32Addr - s->u32Start;
    // Blocks are erased whole, so the write must begin on a block boundary of its partition; the
    // length may be anything that fits.
    if (base % esize != 0) {
        printf("offset 0x%llx  Doesn't Alias 0x%x %s\n", static_cast<unsigned long long>(base), esize, s->azName);
        return -1;
    }
    Buffer block = alloc_block(esize);
    if (!block) {
        printf("malloc Failed!\n");
        return -1;
    }
    const uint32_t len = static_cast<uint32_t>(s32Len);
    for (uint32_t done = 0; done < len; done += esize) {
        const uint32_t chunk = std::min(esize, len - done);
        const uint32_t off = base + done;
        // The whole block, so that what lies behind a short last chunk (the
        // identity head leaves the legacy settings record there) is kept.
        const uint32_t whole = std::min(esize, s->u32Size - off);
        if (!read_exact(*s, block.get(), whole, off)) {
            printf("FlashRead Error\n");
            perror("read mtd");
            return -1;
        }
        // Only the caller's bytes are compared, and an equal block is neither erased nor written.
        // With 0x10000 blocks and a length of 0x10100, the second block compares 0x100 bytes; if
        // they differ, these are patched in and all 0x10000 bytes go back.
        if (memcmp(block.get(), pu8Buf + done, chunk) == 0) continue;
        memcpy(block.get(), pu8Buf + done, chunk);
        if (erase_block(*s, off) != 0) {
            printf("Mem Erase Failed\n");
            perror("erase mtd");
            return -1;
        }
        if (box_dev_pwrite(s->s32Fd, block.get(), whole, off) != static_cast<int>(whole)) {
            printf("FlashWrite Error\n");
            perror("write mtd");
            return -1;
        }
    }
    return 0;
}

int FlashGetStartAddrByName(const char* pName, uint32_t* pu32Start, uint32_t* pu32Size)
{
    std::lock_guard<std::mutex> lock(s_lock);
    const FlashSect* s = by_name_locked(pName);
    if (s == nullptr) return -1;
    // Either output may be null; on failure neither is touched.
    if (pu32Start) *pu32Start = s->u32Start;
    if (pu32Size) *pu32Size = s->u32Size;
    return 0;
}

int FlashEraseAndWriteByFile(const char* pName, uint32_t u32Offset, int32_t s32Len, const char* pPath)
{
    File fp(pPath ? fopen(box_path(pPath).c_str(), "rb") : nullptr);
    if (!fp) {
        printf("FlashWriteByFile fopen failed!\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(s_lock);
    const FlashSect* s = by_name_locked(pName);
    // Makes the partition current, so the sector size read during the write is its own.
    if (s == nullptr || map_locked(s->u32Start) == nullptr) return -1;
    printf("mtd name %s, start addr %x, mtdsize %x, buflen %x\n", s->azName, s->u32Start, s->u32Size,
           static_cast<unsigned>(s32Len));
    printf("g_mtd_esize %x\n", static_cast<unsigned>(g_mtd_esize));
    if (s32Len < 0 || static_cast<uint32_t>(s32Len) > s->u32Size) {
        printf("%s: buflen %x over mtd size %x\n", __func__, static_cast<unsigned>(s32Len), s->u32Size);
        return -1;
    }
    // The offset applies to the file; writing still begins at the start of the partition.
    if (fseek(fp.get(), static_cast<long>(u32Offset), SEEK_SET) != 0) {
        perror("read File");
        return -1;
    }
    FILE* in = fp.get();
    return write_region_locked(*s, s32Len, [in](uint8_t* p, size_t n) { return fread(p, 1, n, in); });
}

int FlashEraseAndWrite(const char* pName, const uint8_t* pu8Buf, int32_t s32Len)
{
    std::lock_guard<std::mutex> lock(s_lock);
    const FlashSect* s = by_name_locked(pName);
    if (s == nullptr || map_locked(s->u32Start) == nullptr) return -1;
    printf("mtd name %s, start addr %x, mtdsize %x\n", s->azName, s->u32Start, s->u32Size);
    if (s32Len < 0 || static_cast<uint32_t>(s32Len) > s->u32Size || (pu8Buf == nullptr && s32Len > 0)) {
        printf("%s: buflen %x over mtd size %x\n", __func__, static_cast<unsigned>(s32Len), s->u32Size);
        return -1;
    }
    size_t pos = 0;
    // `pos` is captured by reference so that it advances from block to block. The length check
    // above keeps the chunks within the s32Len bytes the caller must supply.
    return write_region_locked(*s, s32Len, [pu8Buf, &pos](uint8_t* p, size_t n) {
        memcpy(p, pu8Buf + pos, n);
        pos += n;
        return n;
    });
}

// The writers only add to the counter, so without this call progress runs on from the previous
// partition. It takes no lock and does not wait for a write in progress.
int FlashResetWriteSizeAll()
{
    g_mtd_writesizeall = 0;
    return 0;
}

int FlashGetWriteSizeAll(uint32_t* pu32Size)
{
    if (pu32Size == nullptr) return -1;
    *pu32Size = g_mtd_writesizeall;
    return 0;
}

int FlashGetSectorSize(uint32_t* pu32Size)
{
    if (pu32Size == nullptr) return -1;
    *pu32Size = g_mtd_esize;
    return 0;
}

// Covers skipped rows whose size was known, but nothing from the row that ended the table onwards.
int FlashGetTotalSize(uint32_t* pu32Size)
{
    if (pu32Size == nullptr) return -1;
    *pu32Size = g_mtd_total;
    return 0;
}

// Touches no flash; blocks are erased only as part of the write functions.
int FlashErase() { return 0; }
int FlashGetClientArea() { return 0; }
