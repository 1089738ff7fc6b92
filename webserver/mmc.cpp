// The file map cache: records keyed by inode, device, size and change time,
// shared with use counts, expired by age on the monotonic clock, spare
// records kept for reuse. Web server thread only.
#include "mmc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <unordered_map>

#include "webd_clock.h"
#include "webd_log.h"

namespace {

constexpr long kDefaultExpireAge = 600;
constexpr int kDesiredFreeCount = 100;
constexpr long long kDesiredMaxMappedBytes = 1000000000;
constexpr int kDesiredMaxMapCount = 1000;
constexpr int kLowMapCount = 500;

// The change time is part of the key, so a changed file misses its old map and gets a new one; the
// old map stays until it is unused and expires.
struct Key {
    uint64_t ino;
    uint64_t dev;
    int64_t size;
    int64_t ctime;
    bool operator==(const Key& o) const
    {
        return ino == o.ino && dev == o.dev && size == o.size && ctime == o.ctime;
    }
};

struct KeyHash {
    size_t operator()(const Key& k) const
    {
        // Only the low 32 bits of each field are mixed in. That is enough because operator==
        // compares the full values: a collision costs a longer search, not a wrong map.
        uint32_t h = 0x2B5A5;
        h = (h ^ static_cast<uint32_t>(k.ino)) * 33;
        h = (h ^ static_cast<uint32_t>(k.dev)) * 33;
        h = (h ^ static_cast<uint32_t>(k.size)) * 33;
        h ^= static_cast<uint32_t>(k.ctime);
        return h;
    }
};

// A record is on one list at a time through `next`: `maps` while active, when s_table points to it
// too, or `free_maps` while spare. `refcount` is the number of uses handed out by mmc_map and not
// yet released.
struct Map {
    Key key;
    int refcount;
    time_t reftime;
    void* addr;
    Map* next;
};

// Empty files map to this: non-null, never unmapped.
char s_empty_marker;

std::unordered_map<Key, Map*, KeyHash> s_table;
Map* maps = nullptr;
Map* free_maps = nullptr;
int alloc_count = 0;
int map_count = 0;
int free_count = 0;
long long mapped_bytes = 0;
long expire_age = kDefaultExpireAge;

Key keyOf(const struct stat& sb)
{
    return Key{static_cast<uint64_t>(sb.st_ino), static_cast<uint64_t>(sb.st_dev), static_cast<int64_t>(sb.st_size),
               static_cast<int64_t>(sb.st_ctime)};
}

time_t secondsOf(const struct timeval* nowP) { return webd_time_or_now(nowP).tv_sec; }

// Takes the address of the link that leads to the record, so it can unlink from a singly linked
// list without searching for the predecessor. Afterwards that same link holds the next record,
// which is why unmapUnused does not advance after calling it.
void really_unmap(Map** mmP)
{
    Map* m = *mmP;
    if (m->key.size != 0 && munmap(m->addr, static_cast<size_t>(m->key.size)) < 0)
        webd_syslog(LOG_ERR, "munmap - %m");
    mapped_bytes -= m->key.size;
    s_table.erase(m->key);
    *mmP = m->next;
    --map_count;
    m->next = free_maps;
    free_maps = m;
    ++free_count;
}

// Unmaps every unused map older than `age` (0: every unused map).
void unmapUnused(time_t now, long age)
{
    for (Map** mm = &maps; *mm;) {
        // With an age of 600, a map last used at 1000 goes at 1600 but not at 1599; one still in
        // use stays however old it is.
        if ((*mm)->refcount == 0 && now - (*mm)->reftime >= age)
            really_unmap(mm);
        else
            mm = &(*mm)->next;
    }
}

// A spare record comes back with its old field values, so mmc_map has to set them all. alloc_count
// moves only for new memory, as spare records are already counted in it.
Map* takeRecord()
{
    if (free_maps) {
        Map* m = free_maps;
        free_maps = m->next;
        --free_count;
        return m;
    }
    Map* m = new (std::nothrow) Map{};
    if (m) ++alloc_count;
    return m;
}

void freeRecord(Map* m)
{
    delete m;
    --alloc_count;
}

Map* lookup(const Key& key)
{
    auto it = s_table.find(key);
    return it == s_table.end() ? nullptr : it->second;
}

void* shareMap(Map* m, time_t now)
{
    ++m->refcount;
    m->reftime = now;
    return m->addr;
}

void* mapFile(int fd, size_t size)
{
    void* addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (addr == MAP_FAILED && errno == ENOMEM) {
        webd_syslog(LOG_ERR, "mmc panic - freeing all unreferenced maps");
        unmapUnused(0, 0);
        addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    return addr;
}

}  // namespace

void* mmc_map(const char* filename, struct stat* sbP, const struct timeval* nowP)
{
    const time_t now = secondsOf(nowP);
    // A caller's status names one file; its map, when present, matches it.
    if (sbP) {
        if (Map* m = lookup(keyOf(*sbP))) return shareMap(m, now);
    }
    const int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        webd_syslog(LOG_ERR, "open - %m");
        return nullptr;
    }
    // The name may now lead to another file than the caller saw: key and map
    // what was opened, and tell the caller.
    struct stat sb;
    if (fstat(fd, &sb) < 0) {
        webd_syslog(LOG_ERR, "stat - %m");
        close(fd);
        return nullptr;
    }
    if (sbP) *sbP = sb;
    const Key key = keyOf(sb);
    // Looks again under the key of the opened file: without a caller's status, or with an outdated
    // one, that file may be mapped already, and the table holds one map per key.
    if (Map* m = lookup(key)) {
        close(fd);
        return shareMap(m, now);
    }
    // A size the box's address space cannot hold is refused, never cut.
    if (key.size < 0 || static_cast<uint64_t>(key.size) > SIZE_MAX) {
        webd_syslog(LOG_ERR, "mmap - %s", "file too large");
        close(fd);
        return nullptr;
    }
    Map* m = takeRecord();
    if (!m) {
        webd_syslog(LOG_ERR, "out of memory allocating a Map");
        close(fd);
        return nullptr;
    }
    m->key = key;
    m->refcount = 1;
    m->reftime = now;
    // mmap refuses a length of 0, so empty files share the marker's address instead.
    if (key.size == 0) {
        m->addr = &s_empty_marker;
    } else {
        m->addr = mapFile(fd, static_cast<size_t>(key.size));
        if (m->addr == MAP_FAILED) {
            webd_syslog(LOG_ERR, "mmap - %m");
            close(fd);
            freeRecord(m);
            return nullptr;
        }
    }
    close(fd);
    try {
        // The table comes first because this step can fail: until it succeeds the record is on no
        // list and in no map count, so undoing it takes just the munmap and freeRecord.
        s_table.emplace(key, m);
    } catch (const std::bad_alloc&) {
        webd_syslog(LOG_ERR, "add_hash() failure");
        if (key.size != 0) munmap(m->addr, static_cast<size_t>(key.size));
        freeRecord(m);
        return nullptr;
    }
    m->next = maps;
    maps = m;
    ++map_count;
    mapped_bytes += key.size;
    return m->addr;
}

void mmc_unmap(void* addr, const struct stat* sbP, const struct timeval* nowP)
{
    Map* m = nullptr;
    if (sbP) {
        Map* found = lookup(keyOf(*sbP));
        // The map found by status counts only if it has the address being released; otherwise the
        // list is searched by address.
        if (found && found->addr == addr) m = found;
    }
    if (!m) {
        for (Map* p = maps; p; p = p->next)
            if (p->addr == addr) {
                m = p;
                break;
            }
    }
    if (!m) {
        webd_syslog(LOG_ERR, "mmc_unmap failed to find entry!");
        return;
    }
    if (m->refcount <= 0) {
        webd_syslog(LOG_ERR, "mmc_unmap found zero or negative refcount!");
        return;
    }
    --m->refcount;
    // The age runs from the last release; the map stays ready for sharing until mmc_cleanup drops
    // it.
    m->reftime = secondsOf(nowP);
}

void mmc_cleanup(const struct timeval* nowP)
{
    unmapUnused(secondsOf(nowP), expire_age);
    // The new age applies from the next call on. Over a limit it shrinks by a third, 600 to 400,
    // down to 60; under 500 maps it grows by a quarter, 600 to 750, up to 1800. In between it
    // stays as it is.
    if (mapped_bytes > kDesiredMaxMappedBytes || map_count > kDesiredMaxMapCount) {
        expire_age = expire_age * 2 <= 182 ? 60 : expire_age * 2 / 3;
    } else if (map_count < kLowMapCount) {
        expire_age = expire_age * 5 >= 7200 ? 1800 : expire_age * 5 / 4;
    }
    while (free_count > kDesiredFreeCount) {
        Map* m = free_maps;
        free_maps = m->next;
        --free_count;
        freeRecord(m);
    }
}

// Ignores use counts, so mapped addresses that callers still hold become invalid here.
void mmc_term()
{
    while (maps) really_unmap(&maps);
    while (free_maps) {
        Map* m = free_maps;
        free_maps = m->next;
        --free_count;
        freeRecord(m);
    }
    s_table.clear();
    expire_age = kDefaultExpireAge;
}

void mmc_logstats(long)
{
    webd_syslog(LOG_NOTICE,
                "  map cache - %d allocated, %d active (%lld bytes), %d free; hash size: %d; expire age: %ld",
                alloc_count, map_count, mapped_bytes, free_count, static_cast<int>(s_table.bucket_count()),
                expire_age);
    if (map_count + free_count != alloc_count) webd_syslog(LOG_ERR, "map counts don't add up!");
}

MmcCounts mmc_counts() { return MmcCounts{alloc_count, map_count, free_count, mapped_bytes, expire_age}; }
