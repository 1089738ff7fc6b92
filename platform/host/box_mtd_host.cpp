// Host flash model behind "/dev/mtd%d": each partition is the file
// dev/mtdN under the box root, sized and blocked as "/proc/mtd" there says.
// It behaves like NOR: erase fills whole blocks with 0xFF, a write only
// clears bits, and bytes past the end of a short file read as erased, so
// fixtures stay small. Any thread; the hook runs without the model's lock.
#include "box_mtd_model.h"

#include "box_dev.h"
#include "box_path.h"

#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace {

struct MtdOpen {
    int s32Index;
    uint32_t u32Size;
    uint32_t u32EraseSize;
};

std::mutex g_mutex;
std::map<int, MtdOpen> g_open;  // descriptor -> partition
std::map<int, std::vector<BoxMtdBlockCount>> g_counts;
std::set<std::tuple<int, uint32_t, bool>> g_fail;  // (mtd, block, erase)
BoxMtdHook g_hook;

// Size and erase size of partition `index` from the box's "/proc/mtd".
bool partition_of(int index, uint32_t* pu32Size, uint32_t* pu32Erase)
{
    FILE* fp = fopen(box_path("/proc/mtd").c_str(), "r");
    if (fp == nullptr) return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, fp) != nullptr) {
        int i;
        unsigned size, erase;
        found = sscanf(line, "mtd%d: %x %x", &i, &size, &erase) == 3 && i == index && erase > 0;
        if (found) {
            *pu32Size = size;
            *pu32Erase = erase;
        }
    }
    fclose(fp);
    return found;
}

// Reads [offset, offset + len) of the backing file; what lies past its end
// reads as erased.
bool read_file(int fd, uint8_t* p, uint32_t len, uint32_t offset)
{
    memset(p, 0xFF, len);
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, p + done, len - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    if (done < len) memset(p + done, 0xFF, len - done);
    return true;
}

bool write_file(int fd, const uint8_t* p, uint32_t len, uint32_t offset)
{
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, p + done, len - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// A file shorter than `offset` grows with erased bytes up to it, so that a
// write there leaves no zero-filled hole.
bool pad_to(int fd, uint32_t offset)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size >= static_cast<off_t>(offset)) return true;
    std::vector<uint8_t> ff(offset - static_cast<uint32_t>(st.st_size), 0xFF);
    return write_file(fd, ff.data(), static_cast<uint32_t>(ff.size()), static_cast<uint32_t>(st.st_size));
}

// Looks `fd` up and runs the hook once per block of [offset, offset + len).
// Returns false when fd is not a partition; sets *pFailed when an injected
// failure covers one of the blocks.
bool begin_op(int fd, uint32_t offset, uint32_t len, bool erase, MtdOpen* pPart, bool* pFailed)
{
    BoxMtdHook hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_open.find(fd);
        if (it == g_open.end()) return false;
        *pPart = it->second;
        hook = g_hook;
        *pFailed = false;
        for (uint32_t b = offset / pPart->u32EraseSize; len > 0 && b <= (offset + len - 1) / pPart->u32EraseSize; ++b)
            if (g_fail.count({pPart->s32Index, b, erase})) *pFailed = true;
    }
    if (hook && len > 0)
        for (uint32_t b = offset / pPart->u32EraseSize; b <= (offset + len - 1) / pPart->u32EraseSize; ++b)
            hook(pPart->s32Index, b, erase);
    return true;
}

void count_op(const MtdOpen& part, uint32_t offset, uint32_t len, bool erase)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& v = g_counts[part.s32Index];
    v.resize((part.u32Size + part.u32EraseSize - 1) / part.u32EraseSize);
    for (uint32_t b = offset / part.u32EraseSize; len > 0 && b <= (offset + len - 1) / part.u32EraseSize; ++b)
        erase ? v[b].s32Erases++ : v[b].s32Writes++;
}

}  // namespace

bool box_mtd_model_path(const char* path, int* ps32Index)
{
    if (strncmp(path, "/dev/mtd", 8) != 0) return false;
    const char* d = path + 8;
    size_t n = strspn(d, "0123456789");
    if (n == 0 || n > 4 || d[n] != '\0') return false;
    *ps32Index = atoi(d);
    return true;
}

int box_mtd_model_open(int s32Index)
{
    MtdOpen part{s32Index, 0, 0};
    if (!partition_of(s32Index, &part.u32Size, &part.u32EraseSize)) {
        errno = ENODEV;
        return -1;
    }
    char dev[32];
    snprintf(dev, sizeof dev, "/dev/mtd%d", s32Index);
    std::string real = box_path(dev);
    int fd = real.empty() ? -1 : open(real.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open[fd] = part;
    return fd;
}

bool box_mtd_model_close(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_open.erase(fd) > 0;
}

int box_mtd_model_ioctl(int fd, unsigned long request, void* arg)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_open.count(fd) == 0) return -2;
    }
    if (request != MEMERASE) {
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    erase_info_user ei;
    memcpy(&ei, arg, sizeof ei);
    MtdOpen part;
    bool failed;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        part = g_open[fd];
    }
    if (ei.length == 0 || ei.start % part.u32EraseSize != 0 || ei.length % part.u32EraseSize != 0 ||
        ei.start > part.u32Size || ei.length > part.u32Size - ei.start) {
        errno = EINVAL;
        return -1;
    }
    if (!begin_op(fd, ei.start, ei.length, true, &part, &failed)) return -2;
    if (failed) {
        errno = EIO;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    uint32_t end = static_cast<uint32_t>(std::min<off_t>(st.st_size, static_cast<off_t>(ei.start) + ei.length));
    if (end > ei.start) {
        std::vector<uint8_t> ff(end - ei.start, 0xFF);
        if (!write_file(fd, ff.data(), static_cast<uint32_t>(ff.size()), ei.start)) return -1;
    }
    count_op(part, ei.start, ei.length, true);
    return 0;
}

int box_mtd_model_pread(int fd, void* buf, unsigned len, uint32_t offset)
{
    MtdOpen part;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_open.find(fd);
        if (it == g_open.end()) return -2;
        part = it->second;
    }
    if (offset >= part.u32Size) return 0;
    uint32_t n = std::min<uint32_t>(len, part.u32Size - offset);
    if (!read_file(fd, static_cast<uint8_t*>(buf), n, offset)) return -1;
    return static_cast<int>(n);
}

int box_mtd_model_pwrite(int fd, const void* buf, unsigned len, uint32_t offset)
{
    MtdOpen part;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_open.find(fd);
        if (it == g_open.end()) return -2;
        part = it->second;
    }
    uint32_t n = offset >= part.u32Size ? 0 : std::min<uint32_t>(len, part.u32Size - offset);
    if (n == 0) {
        if (len == 0) return 0;
        errno = ENOSPC;
        return -1;
    }
    bool failed;
    if (!begin_op(fd, offset, n, false, &part, &failed)) return -2;
    if (failed) {
        errno = EIO;
        return -1;
    }
    // NOR programming only clears bits: what was not erased stays mixed in.
    std::vector<uint8_t> cells(n);
    if (!read_file(fd, cells.data(), n, offset)) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    for (uint32_t i = 0; i < n; ++i) cells[i] &= p[i];
    if (!pad_to(fd, offset) || !write_file(fd, cells.data(), n, offset)) return -1;
    count_op(part, offset, n, false);
    return static_cast<int>(n);
}

std::vector<BoxMtdBlockCount> box_mtd_host_counts(int s32Mtd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_counts.find(s32Mtd);
    return it == g_counts.end() ? std::vector<BoxMtdBlockCount>{} : it->second;
}

void box_mtd_host_hook(BoxMtdHook hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(hook);
}

void box_mtd_host_fail(int s32Mtd, uint32_t u32Block, bool bErase)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fail.insert({s32Mtd, u32Block, bErase});
}

void box_mtd_host_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_counts.clear();
    g_fail.clear();
    g_hook = nullptr;
}
