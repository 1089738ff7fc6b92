// Monotonic clock and sleep, with a manual clock for tests.
#include "box_clock.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// Reads and sleeps follow the steady clock until s_test is set; then both work on s_test_now,
// which sleeps and box_clock_advance move forward. Uptime has its own override, independent of
// that switch.
static std::atomic<bool> s_test{false};
static std::atomic<uint64_t> s_test_now{0};
static std::atomic<int64_t> s_test_uptime{-1};
static std::atomic<bool> s_has_on_sleep{false};  // spares every other sleep the lock
static std::mutex s_sleep_mutex;
static std::function<void(uint32_t)> s_on_sleep;

static void test_sleep(uint64_t ms)
{
    if (s_has_on_sleep) {
        std::function<void(uint32_t)> fn;
        {
            // The hook is copied out and called unlocked, so it may itself sleep or replace the
            // hook without deadlock.
            std::lock_guard<std::mutex> lock(s_sleep_mutex);
            fn = s_on_sleep;
        }
        // Empty if the hook was removed after the flag was read.
        if (fn) fn(static_cast<uint32_t>(ms));
    }
    // Added after the hook, which therefore still sees the time at which the sleep began.
    s_test_now += ms;
    std::this_thread::yield();
}

uint64_t box_now_ms()
{
    if (s_test) return s_test_now;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void box_sleep_ms(uint32_t ms)
{
    if (s_test) return test_sleep(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void box_sleep_us(uint32_t us)
{
    // Whole milliseconds only: 1500 us adds 1, 999 us adds 0.
    if (s_test) return test_sleep(us / 1000);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void box_clock_test(bool on, uint64_t start_ms)
{
    // Set before the switch, so a thread that sees test mode on never reads the earlier manual
    // time.
    s_test_now = start_ms;
    s_test = on;
}

void box_clock_advance(uint64_t ms) { s_test_now += ms; }

void box_clock_test_on_sleep(std::function<void(uint32_t ms)> fn)
{
    std::lock_guard<std::mutex> lock(s_sleep_mutex);
    s_has_on_sleep = static_cast<bool>(fn);
    s_on_sleep = std::move(fn);
}

uint32_t box_uptime_s()
{
    // One load, so the test and the result use the same value; 0 is a valid set uptime.
    int64_t t = s_test_uptime;
    if (t >= 0) return static_cast<uint32_t>(t);
    struct sysinfo si {};
    if (sysinfo(&si) != 0 || si.uptime < 0) return 0;
    return static_cast<uint32_t>(si.uptime);
}

void box_uptime_test(int64_t seconds) { s_test_uptime = seconds < 0 ? -1 : seconds; }
