// The file map cache: served files are mapped read-only once and shared by
// every connection that sends them, then unmapped when unused for a while.
// Only the web server thread calls it; no locks.
//
// A mapped file that is truncated in place raises SIGBUS on the next read of
// its lost pages, which ends the application. Everything in the web root is
// therefore replaced by rename, never rewritten in place (the box does so
// with its snapshot and idle picture): a connection holding the old map
// keeps the old bytes, and the next mmc_map sees the new file.
#pragma once
#include <sys/stat.h>
#include <sys/time.h>

// Maps `filename` read-only, sharing an existing map of the same file. The
// identity and size are those of the file actually opened: when `sbP` is
// given, it is looked up first and, when the file must be opened, filled
// with that file's status, so a reply's length always matches the map. A
// null `nowP` reads the clock. Null on failure (logged).
void* mmc_map(const char* filename, struct stat* sbP, const struct timeval* nowP);
// Releases one use of a map.
void mmc_unmap(void* addr, const struct stat* sbP, const struct timeval* nowP);
// Unmaps maps unused for the expiry age, retunes the age, trims spare records.
void mmc_cleanup(const struct timeval* nowP);
// Unmaps everything and frees every record.
void mmc_term();
void mmc_logstats(long secs);

// Counts for tests and statistics.
struct MmcCounts {
    int alloc_count;
    int map_count;
    int free_count;
    long long mapped_bytes;
    long expire_age;
};
MmcCounts mmc_counts();
