// Named threads with an optional real-time priority.
#include "box_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <cerrno>
#include <string>
#include <system_error>

// Wraps std::thread so that a failed start comes back as an errno value, and adds a start/stop
// pair around an atomic run flag for looping threads. The stop clears the flag before it joins, or
// the join would wait for a loop that never ends.
int box_thread_start(std::thread& th, const char* name, std::function<void()> fn, int rr_priority)
{
    if (th.joinable()) return EBUSY;
    // The kernel's name buffer is 16 bytes with the closing zero, which leaves 15.
    std::string n = name ? std::string(name).substr(0, 15) : std::string();
    try {
        th = std::thread([n, rr_priority, fn = std::move(fn)]() {
            if (!n.empty()) prctl(PR_SET_NAME, n.c_str(), 0, 0, 0);
            if (rr_priority > 0) {
                sched_param sp{};
                sp.sched_priority = rr_priority;
                // Without the right to real-time scheduling the thread simply
                // runs at normal priority.
                pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
            }
            fn();
        });
    } catch (const std::system_error& e) {
        return e.code().value() ? e.code().value() : EAGAIN;
    }
    return 0;
}

void box_thread_join(std::thread& th)
{
    if (th.joinable() && th.get_id() != std::this_thread::get_id()) th.join();
}

int box_thread_start_flagged(std::thread& th, std::atomic<int>& run, const char* name, std::function<void()> fn)
{
    if (th.joinable()) return EBUSY;
    // Set before the thread exists, or its loop could read 0 and leave at once.
    run = 1;
    int s32Ret = box_thread_start(th, name, std::move(fn));
    if (s32Ret != 0) run = 0;
    return s32Ret;
}

void box_thread_stop_flagged(std::thread& th, std::atomic<int>& run)
{
    run = 0;
    box_thread_join(th);
}
