// The file map cache on real files: sharing, expiry, files replaced by rename
// (before and after the caller's stat), empty and missing files, retuning and
// the spare-record cap, with the counts checked after every step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "box_fixture.h"
#include "webd_test_support.h"
#include "webserver/mmc.h"

namespace {

class MmcTest : public BoxRootTest {
protected:
    void TearDown() override
    {
        mmc_term();
        BoxRootTest::TearDown();
    }
    std::string path(const std::string& name) const { return m_root + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // Writes a new file beside and renames it over `name`, as the box replaces its files.
    void replace(const std::string& name, const std::string& bytes) const
    {
        put(name + ".new", bytes);
        ASSERT_EQ(rename(path(name + ".new").c_str(), path(name).c_str()), 0);
    }
    static timeval at(time_t s) { return timeval{s, 0}; }
    static void countsAddUp()
    {
        const MmcCounts c = mmc_counts();
        EXPECT_EQ(c.alloc_count, c.map_count + c.free_count);
    }
    WebdLogCapture log;
};

TEST_F(MmcTest, SharedMapsExpireAndComeBackAsSpareRecords)
{
    put("a.txt", "hello");
    const timeval t0 = at(1000);
    void* a1 = mmc_map(path("a.txt").c_str(), nullptr, &t0);
    void* a2 = mmc_map(path("a.txt").c_str(), nullptr, &t0);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(memcmp(a1, "hello", 5), 0);
    EXPECT_EQ(mmc_counts().map_count, 1);
    EXPECT_EQ(mmc_counts().mapped_bytes, 5);
    countsAddUp();

    mmc_unmap(a1, nullptr, &t0);
    struct stat sb;
    ASSERT_EQ(stat(path("a.txt").c_str(), &sb), 0);
    mmc_unmap(a2, &sb, &t0);
    countsAddUp();
    // Still in use for nothing, but young: kept.
    const timeval early = at(1000 + 599);
    mmc_cleanup(&early);
    EXPECT_EQ(mmc_counts().map_count, 1);
    // Few maps: the age grows by a quarter.
    EXPECT_EQ(mmc_counts().expire_age, 750);
    const timeval late = at(1000 + 750);
    mmc_cleanup(&late);
    EXPECT_EQ(mmc_counts().map_count, 0);
    EXPECT_EQ(mmc_counts().free_count, 1);
    EXPECT_EQ(mmc_counts().mapped_bytes, 0);
    countsAddUp();

    // One unmap too many is refused with its line.
    void* b = mmc_map(path("a.txt").c_str(), nullptr, &t0);
    mmc_unmap(b, nullptr, &t0);
    mmc_unmap(b, nullptr, &t0);
    EXPECT_TRUE(log.has("mmc_unmap found zero or negative refcount!"));
    int x;
    mmc_unmap(&x, nullptr, &t0);
    EXPECT_TRUE(log.has("mmc_unmap failed to find entry!"));
    EXPECT_EQ(mmc_counts().alloc_count, 1);
    countsAddUp();
    mmc_logstats(10);
    EXPECT_TRUE(log.has("  map cache - 1 allocated, 1 active (5 bytes), 0 free; hash size: "));
    EXPECT_FALSE(log.has("map counts don't add up!"));
}

TEST_F(MmcTest, ChangedFilesGetNewMaps)
{
    put("a.txt", "one");
    void* a = mmc_map(path("a.txt").c_str(), nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    // Rewritten in place with a new size (never done to a mapped file on
    // the box; here the old map is unused): a new key, a new map.
    mmc_unmap(a, nullptr, nullptr);
    put("a.txt", "three");
    void* b = mmc_map(path("a.txt").c_str(), nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(memcmp(b, "three", 5), 0);
    EXPECT_EQ(mmc_counts().map_count, 2);
    // Same size, new change time.
    struct stat before, after;
    ASSERT_EQ(stat(path("a.txt").c_str(), &before), 0);
    do {
        usleep(50 * 1000);
        chmod(path("a.txt").c_str(), 0600);
        chmod(path("a.txt").c_str(), 0644);
        ASSERT_EQ(stat(path("a.txt").c_str(), &after), 0);
    } while (after.st_ctime == before.st_ctime);
    void* c = mmc_map(path("a.txt").c_str(), &after, nullptr);
    EXPECT_NE(c, b);
    EXPECT_EQ(mmc_counts().map_count, 3);
    countsAddUp();
}

TEST_F(MmcTest, RenamedOverFilesNeverTearAMap)
{
    put("snap.jpg", std::string(8192, 'A'));
    void* old = mmc_map(path("snap.jpg").c_str(), nullptr, nullptr);
    ASSERT_NE(old, nullptr);
    replace("snap.jpg", std::string(100, 'B'));
    // The holder of the old map keeps the old bytes; the name gives the new file.
    EXPECT_EQ(static_cast<const char*>(old)[8191], 'A');
    struct stat sb;
    void* now = mmc_map(path("snap.jpg").c_str(), &sb, nullptr);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);
    EXPECT_EQ(static_cast<const char*>(now)[0], 'B');

    // Replaced by a smaller file between the caller's stat and the map: the
    // status of what was mapped comes back, and all of it can be read.
    put("idle.jpg", std::string(64 * 1024, 'C'));
    ASSERT_EQ(stat(path("idle.jpg").c_str(), &sb), 0);
    replace("idle.jpg", std::string(10, 'D'));
    const char* m = static_cast<const char*>(mmc_map(path("idle.jpg").c_str(), &sb, nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sb.st_size, 10);
    EXPECT_EQ(std::string(m, static_cast<size_t>(sb.st_size)), std::string(10, 'D'));
    EXPECT_EQ(mmc_counts().mapped_bytes, 8192 + 100 + 10);
    countsAddUp();
}

TEST_F(MmcTest, EmptyMissingAndUnreadableFiles)
{
    put("empty", "");
    void* e = mmc_map(path("empty").c_str(), nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(mmc_counts().mapped_bytes, 0);
    EXPECT_EQ(mmc_counts().map_count, 1);
    mmc_unmap(e, nullptr, nullptr);

    EXPECT_EQ(mmc_map(path("missing").c_str(), nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.has("open - No such file or directory"));
    EXPECT_EQ(mmc_map(m_root.c_str(), nullptr, nullptr), nullptr);  // a directory cannot be mapped
    EXPECT_TRUE(log.has("mmap - "));
    countsAddUp();
    EXPECT_EQ(mmc_counts().map_count, 1);
}

TEST_F(MmcTest, ExpiryAgeRetunesAndSpareRecordsAreCapped)
{
    const timeval t0 = at(100);
    std::vector<void*> held;
    for (int i = 0; i < 10; ++i) {
        put("f" + std::to_string(i), "x" + std::to_string(i));
        held.push_back(mmc_map(path("f" + std::to_string(i)).c_str(), nullptr, &t0));
    }
    mmc_cleanup(&t0);
    EXPECT_EQ(mmc_counts().expire_age, 750);
    for (int i = 10; i < 1001; ++i) {
        put("f" + std::to_string(i), "x" + std::to_string(i));
        held.push_back(mmc_map(path("f" + std::to_string(i)).c_str(), nullptr, &t0));
    }
    mmc_term();
    // A fresh cache starts at 600.
    for (int i = 0; i < 1001; ++i) held[i] = mmc_map(path("f" + std::to_string(i)).c_str(), nullptr, &t0);
    mmc_cleanup(&t0);
    EXPECT_EQ(mmc_counts().expire_age, 400);
    EXPECT_EQ(mmc_counts().map_count, 1001);
    for (void* p : held) mmc_unmap(p, nullptr, &t0);
    const timeval later = at(100 + 400);
    mmc_cleanup(&later);
    EXPECT_EQ(mmc_counts().map_count, 0);
    EXPECT_EQ(mmc_counts().free_count, 100);
    EXPECT_EQ(mmc_counts().alloc_count, 100);
    countsAddUp();
}

}  // namespace
