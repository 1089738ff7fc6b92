// The connection watcher over socketpairs: result order and client data after
// a delete, a closed peer, the descriptor cap and misuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "webd_test_support.h"
#include "webserver/fdwatch.h"

namespace {

// Checks the connection watcher's contract on real socketpairs: which descriptors are ready, whose
// client data comes back and in what order, and what gets logged on misuse. Each test adds one end
// of a pair, makes it ready through the other end, polls, then walks the results until FDW_END. A
// pair closes whatever ends it still holds, so a test that closes one itself must set it to -1.
// The fixture starts the watcher before each test and ends it afterwards, with the log captured in
// between.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

class FdwatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(fdwatch_get_nfiles(), 0); }
    void TearDown() override
    {
        // The cap outlasts a single test, so it is put back before the next one starts.
        fdwatch_set_cap(kFdwatchDefaultCap);
        fdwatch_term();
    }
    WebdLogCapture log;
};

// Removing the first of three entries must not shift client data between the remaining two.
TEST_F(FdwatchTest, DeletedFirstLeavesTheOthersTheirOwnData)
{
    Pair a, b, c;
    int da = 1, db = 2, dc = 3;
    fdwatch_add_fd(a.fd[0], &da, 0);
    fdwatch_add_fd(b.fd[0], &db, 0);
    fdwatch_add_fd(c.fd[0], &dc, 0);
    fdwatch_del_fd(a.fd[0]);
    ASSERT_EQ(write(c.fd[1], "x", 1), 1);
    EXPECT_EQ(fdwatch(1000), 1);
    EXPECT_TRUE(fdwatch_check_fd(c.fd[0]));
    EXPECT_FALSE(fdwatch_check_fd(b.fd[0]));
    // Compared by address: each descriptor has to return the very pointer it was added with.
    EXPECT_EQ(fdwatch_get_next_client_data(), &dc);
    EXPECT_EQ(fdwatch_get_next_client_data(), FDW_END);
    EXPECT_EQ(fdwatch_get_next_client_data(), FDW_END);
    // Nothing ready: the walk ends at once.
    char x;
    // Takes the byte out, as the descriptor would otherwise still be ready in the next poll.
    ASSERT_EQ(read(c.fd[0], &x, 1), 1);
    EXPECT_EQ(fdwatch(0), 0);
    EXPECT_EQ(fdwatch_get_next_client_data(), FDW_END);
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(FdwatchTest, ClosedPeerIsReadableAndWritersAreReady)
{
    Pair r, w;
    int dr = 1, dw = 2;
    fdwatch_add_fd(r.fd[0], &dr, 0);
    // The last argument selects the direction: 0 watches for reading, 1 for writing. An empty
    // socket buffer is writable at once.
    fdwatch_add_fd(w.fd[0], &dw, 1);
    close(r.fd[1]);
    r.fd[1] = -1;
    EXPECT_EQ(fdwatch(1000), 2);
    EXPECT_TRUE(fdwatch_check_fd(r.fd[0]));
    EXPECT_TRUE(fdwatch_check_fd(w.fd[0]));
    // Both are ready in the same poll, and the walk is expected to follow the order in which they
    // were added.
    EXPECT_EQ(fdwatch_get_next_client_data(), &dr);
    EXPECT_EQ(fdwatch_get_next_client_data(), &dw);
    EXPECT_EQ(fdwatch_get_next_client_data(), FDW_END);
}

TEST_F(FdwatchTest, DescriptorAtTheCapAndMisuseAreRefusedWithTheirLines)
{
    fdwatch_set_cap(64);
    ASSERT_EQ(fdwatch_get_nfiles(), 64);
    Pair p;
    // Duplicates to the lowest free number from 64 up, the first one outside a cap of 64, where 0
    // to 63 are valid.
    const int high = fcntl(p.fd[0], F_DUPFD_CLOEXEC, 64);
    ASSERT_EQ(high, 64);
    int d = 1;
    fdwatch_add_fd(high, &d, 0);
    EXPECT_EQ(log.count("bad fd (64) passed to fdwatch_add_fd!"), 1u);
    fdwatch_add_fd(-1, &d, 0);
    EXPECT_EQ(log.count("bad fd (-1) passed to fdwatch_add_fd!"), 1u);
    // Within the cap but not added yet, so the delete is refused as well.
    fdwatch_del_fd(p.fd[0]);
    EXPECT_EQ(log.count("bad fd (" + std::to_string(p.fd[0]) + ") passed to fdwatch_del_fd!"), 1u);
    EXPECT_EQ(fdwatch_check_fd(high), 0);
    EXPECT_EQ(log.count("bad fd (64) passed to fdwatch_check_fd!"), 1u);
    // A second add of a watched descriptor changes nothing.
    fdwatch_add_fd(p.fd[0], &d, 0);
    fdwatch_add_fd(p.fd[0], nullptr, 1);
    // Three lines by now: for 64, for -1 and for the repeated add.
    EXPECT_EQ(log.count("passed to fdwatch_add_fd!"), 3u);
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    EXPECT_EQ(fdwatch(1000), 1);
    // The first add's data and read direction still hold after the refused one.
    EXPECT_EQ(fdwatch_get_next_client_data(), &d);
    // The duplicate does not belong to the pair, so it is closed by hand.
    close(high);
}

TEST_F(FdwatchTest, StatisticsCountPolls)
{
    fdwatch(0);
    fdwatch(0);
    // The argument is the number of seconds covered: 2 polls over 2 seconds give 1 per second.
    // With 0 seconds no line is written, so the count below stays at 1.
    fdwatch_logstats(2);
    EXPECT_TRUE(log.has("  fdwatch - 2 polls (1/sec)"));
    fdwatch_logstats(0);
    EXPECT_EQ(log.count("fdwatch -"), 1u);
}

}  // namespace
