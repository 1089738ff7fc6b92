// The timer package: time-outs, periodic re-arming (late and very late),
// cancelling from callbacks, arming during a run, and the record counts.
#include <gtest/gtest.h>

#include <vector>

#include "platform/box_clock.h"
#include "webd_test_support.h"
#include "webserver/xtimers.h"

namespace {

// Checks the timer package on made-up times: each test passes its own now to the tmr_ calls, so it
// runs without sleeping and its due times are exact. The fixture starts the package afresh for
// every test and tears it down afterwards, so the record counts begin at zero. Callbacks append to
// the shared vector fired, which a test clears before relying on it. Callbacks that must cancel a
// timer find it through file-level pointers, because a plain function pointer cannot carry
// captures.
timeval ms(long long v) { return timeval{static_cast<time_t>(v / 1000), static_cast<suseconds_t>(v % 1000 * 1000)}; }
// Lets a temporary be passed where a pointer is wanted. The pointer is good only until the end of
// the full expression, so use it inside one call and don't store it.
const timeval* ptr(const timeval& tv) { return &tv; }
long long msOf(const timeval& tv) { return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000; }

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override { tmr_init(); }
    void TearDown() override
    {
        // A test may already have called tmr_term itself, so a second call must do no harm.
        tmr_term();
        box_clock_test(false);
    }
    // Every allocated record is either active or on the free list; a record lost or freed twice
    // breaks this sum.
    static void countsAddUp()
    {
        const TmrCounts c = tmr_counts();
        EXPECT_EQ(c.alloc_count, c.active_count + c.free_count);
    }
    static ClientData data(void* p)
    {
        ClientData cd;
        cd.p = p;
        return cd;
    }
    // Callbacks note their client data in `fired`.
    static std::vector<int> fired;
    // Reads an int through the client data, so a timer created with data(nullptr) must be
    // cancelled before a run reaches it.
    static void note(ClientData cd, timeval*) { fired.push_back(*static_cast<int*>(cd.p)); }
};
std::vector<int> TimersTest::fired;

TEST_F(TimersTest, TimeoutToTheEarliestTimer)
{
    const timeval t0 = ms(10000);
    // With no timer armed the answers are -1 and a null pointer, distinct from 0, which means a
    // timer is already due.
    EXPECT_EQ(tmr_mstimeout(&t0), -1);
    EXPECT_EQ(tmr_timeout(&t0), nullptr);
    int a = 1;
    tmr_create(&t0, note, data(&a), 1500, 0);
    tmr_create(&t0, note, data(&a), 250, 0);
    // The later timer was armed first, so this shows that the due time counts and not the order of
    // creation.
    EXPECT_EQ(tmr_mstimeout(&t0), 250);
    const timeval t1 = ms(10100);
    EXPECT_EQ(tmr_mstimeout(&t1), 150);
    EXPECT_EQ(msOf(*tmr_timeout(&t1)), 150);
    const timeval t2 = ms(10400);
    // The earliest timer was due at 10250, 150 ms ago; the time-out stops at 0 and does not go
    // negative.
    EXPECT_EQ(tmr_mstimeout(&t2), 0);
    countsAddUp();
    // A null time reads the monotonic seam.
    box_clock_test(true, 10000);
    EXPECT_EQ(tmr_mstimeout(nullptr), 250);
}

TEST_F(TimersTest, PeriodicTimersKeepTheirRhythmOrRestartFromNow)
{
    fired.clear();
    int p = 7;
    Timer* t = tmr_create(ptr(ms(10500)), note, data(&p), 1000, 1);
    const timeval late = ms(12200);  // due at 11.5 s
    tmr_run(&late);
    EXPECT_EQ(fired.size(), 1u);
    // The run came 700 ms late, yet the next due time is 11500 + 1000 and not 12200 + 1000, so
    // small delays don't add up.
    EXPECT_EQ(msOf(tmr_due(t)), 12500);
    // Five intervals late: once, then one interval after now.
    const timeval stalled = ms(17700);
    tmr_run(&stalled);
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(msOf(tmr_due(t)), 18700);
    countsAddUp();
}

// Timer pointers handed from one callback to another.
Timer* g_victim = nullptr;
Timer* g_self = nullptr;

TEST_F(TimersTest, ACallbackCancelsAnotherDueInTheSameRun)
{
    fired.clear();
    int a = 1, b = 2;
    const timeval t0 = ms(1000);
    tmr_create(&t0, [](ClientData cd, timeval* n) {
        note(cd, n);
        tmr_cancel(g_victim);
    }, data(&a), 100, 0);
    // Set after the first timer exists but before the run, which is when the callback reads it.
    g_victim = tmr_create(&t0, note, data(&b), 200, 0);
    const timeval t1 = ms(2000);
    tmr_run(&t1);
    // Both timers are due at 2000 (1100 and 1200). The earlier one runs first and cancels the
    // other, which the same run must then pass over.
    EXPECT_EQ(fired, std::vector<int>{1});
    EXPECT_EQ(tmr_counts().active_count, 0);
    EXPECT_EQ(tmr_counts().free_count, 2);
    countsAddUp();
    tmr_run(&t1);
    EXPECT_EQ(fired, std::vector<int>{1});
}

TEST_F(TimersTest, ATimerArmedForNowDuringARunWaitsForTheNextRun)
{
    fired.clear();
    int a = 1;
    const timeval t0 = ms(1000);
    // Each call arms another for now: a run must still end.
    tmr_create(&t0, [](ClientData cd, timeval* n) {
        note(cd, n);
        tmr_create(n, note, cd, 0, 0);
    }, data(&a), 0, 0);
    tmr_run(&t0);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(tmr_counts().active_count, 1);
    tmr_run(&t0);
    // The second firing comes from the timer armed inside the first run; its callback is plain
    // note, so nothing is armed after it.
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(tmr_counts().active_count, 0);
    // A periodic timer of 0 ms fires once per run.
    tmr_create(&t0, note, data(&a), 0, 1);
    tmr_run(&t0);
    tmr_run(&t0);
    EXPECT_EQ(fired.size(), 4u);
    countsAddUp();
}

TEST_F(TimersTest, AOneShotThatCancelsItselfIsFreedOnce)
{
    const timeval t0 = ms(1000);
    g_self = tmr_create(&t0, [](ClientData, timeval*) { tmr_cancel(g_self); }, data(nullptr), 10, 0);
    const timeval t1 = ms(1010);
    tmr_run(&t1);
    // Both the cancel in the callback and the end of a one-shot could release the record; it must
    // reach the free list once.
    EXPECT_EQ(tmr_counts().free_count, 1);
    EXPECT_EQ(tmr_counts().alloc_count, 1);
    // Reused once, not twice.
    Timer* x = tmr_create(&t0, note, data(nullptr), 10, 0);
    Timer* y = tmr_create(&t0, note, data(nullptr), 10, 0);
    // A record listed twice as free would be handed out for both x and y. Here x reuses the old
    // record and y needs a new one, hence two allocated.
    EXPECT_NE(x, y);
    EXPECT_EQ(tmr_counts().alloc_count, 2);
    countsAddUp();
    // A self-cancelled periodic timer is not re-armed either.
    tmr_cancel(x);
    tmr_cancel(y);
    g_self = tmr_create(&t0, [](ClientData, timeval*) { tmr_cancel(g_self); }, data(nullptr), 10, 1);
    tmr_run(&t1);
    EXPECT_EQ(tmr_counts().active_count, 0);
    EXPECT_EQ(tmr_counts().free_count, 2);
    countsAddUp();
}

TEST_F(TimersTest, ResetCleanupTermAndStatistics)
{
    WebdLogCapture log;
    fired.clear();
    int a = 1;
    const timeval t0 = ms(1000);
    Timer* t = tmr_create(&t0, note, data(&a), 100, 0);
    const timeval t1 = ms(1090);
    tmr_reset(&t1, t);
    EXPECT_EQ(msOf(tmr_due(t)), 1190);
    // 1150 lies past the first due time of 1100 but before the reset one of 1190, so a reset that
    // left the old time in place would fire here.
    tmr_run(ptr(ms(1150)));
    EXPECT_TRUE(fired.empty());
    tmr_run(ptr(ms(1190)));
    EXPECT_EQ(fired.size(), 1u);
    tmr_create(&t0, note, data(&a), 100, 1);
    tmr_logstats(1);
    // The fired one-shot left its record free and the periodic timer took it over, so the total
    // stays at 1.
    EXPECT_TRUE(log.has("  timers - 1 allocated, 1 active, 0 free"));
    tmr_cleanup();
    // Cleanup gives back free records only; the active periodic timer keeps its own until
    // tmr_term.
    EXPECT_EQ(tmr_counts().alloc_count, 1);
    tmr_term();
    EXPECT_EQ(tmr_counts().alloc_count, 0);
    EXPECT_EQ(tmr_counts().active_count, 0);
    EXPECT_FALSE(log.has("timer counts don't add up!"));
}

}  // namespace
