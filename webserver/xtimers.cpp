// Timers in one container ordered by due time (microseconds), ties in arming
// order. tmr_run fires one due timer at a time and looks for the earliest
// again after each callback, so a callback may cancel any timer. Web server
// thread only.
#include "xtimers.h"

#include <cstdint>
#include <map>
#include <new>

#include "webd_clock.h"
#include "webd_log.h"

ClientData JunkClientData;

namespace {

using Due = std::multimap<int64_t, Timer*>;

}  // namespace

struct Timer {
    TimerProc* timer_proc;
    ClientData client_data;
    long msecs;
    int periodic;
    struct timeval time;
    // Where it sits in the container while armed; `armed` false on the free list.
    Due::iterator pos;
    bool armed;
    // Which tmr_run may fire it: armed in an earlier pass than the run's.
    uint64_t armed_seq;
    // Counts the record's lives, so tmr_run notices a record reused by its callback.
    uint64_t generation;
    Timer* next;
};

namespace {

Due s_due;
Timer* free_timers = nullptr;
int alloc_count = 0;
int active_count = 0;
int free_count = 0;
uint64_t s_arm_seq = 0;

int64_t usecOf(const struct timeval& tv)
{
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + static_cast<int64_t>(tv.tv_usec);
}

struct timeval timevalOf(int64_t usec)
{
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(usec / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(usec % 1000000);
    return tv;
}

void arm(Timer* t, int64_t due)
{
    t->time = timevalOf(due);
    t->pos = s_due.emplace(due, t);
    t->armed = true;
    t->armed_seq = ++s_arm_seq;
}

void unlink(Timer* t)
{
    s_due.erase(t->pos);
    t->armed = false;
}

void l_cancel(Timer* t)
{
    unlink(t);
    t->next = free_timers;
    free_timers = t;
    --active_count;
    ++free_count;
}

}  // namespace

void tmr_init()
{
    s_due.clear();
    free_timers = nullptr;
    alloc_count = active_count = free_count = 0;
}

Timer* tmr_create(const struct timeval* nowP, TimerProc* timer_proc, ClientData client_data, long msecs, int periodic)
{
    Timer* t;
    if (free_timers) {
        t = free_timers;
        free_timers = t->next;
        --free_count;
    } else {
        t = new (std::nothrow) Timer{};
        if (!t) return nullptr;
        ++alloc_count;
    }
    t->timer_proc = timer_proc;
    t->client_data = client_data;
    t->msecs = msecs;
    t->periodic = periodic;
    t->next = nullptr;
    ++t->generation;
    try {
        arm(t, usecOf(webd_time_or_now(nowP)) + static_cast<int64_t>(msecs) * 1000);
    } catch (const std::bad_alloc&) {
        t->next = free_timers;
        free_timers = t;
        ++free_count;
        return nullptr;
    }
    ++active_count;
    return t;
}

long tmr_mstimeout(const struct timeval* nowP)
{
    if (s_due.empty()) return -1;
    const int64_t ms = (s_due.begin()->first - usecOf(webd_time_or_now(nowP))) / 1000;
    return ms < 0 ? 0 : static_cast<long>(ms);
}

struct timeval* tmr_timeout(const struct timeval* nowP)
{
    static struct timeval timeout;
    const long msecs = tmr_mstimeout(nowP);
    if (msecs < 0) return nullptr;
    timeout.tv_sec = msecs / 1000;
    timeout.tv_usec = (msecs % 1000) * 1000;
    return &timeout;
}

void tmr_run(const struct timeval* nowP)
{
    struct timeval now = webd_time_or_now(nowP);
    const int64_t nowUs = usecOf(now);
    const uint64_t runSeq = s_arm_seq;
    for (;;) {
        Timer* t = nullptr;
        for (auto it = s_due.begin(); it != s_due.end() && it->first <= nowUs; ++it)
            if (it->second->armed_seq <= runSeq) {
                t = it->second;
                break;
            }
        if (!t) return;
        const uint64_t generation = t->generation;
        const uint64_t armedSeq = t->armed_seq;
        const int64_t due = usecOf(t->time);
        (t->timer_proc)(t->client_data, &now);
        // Cancelled, reused or re-armed by a callback: that stands.
        if (!t->armed || t->generation != generation || t->armed_seq != armedSeq) continue;
        if (!t->periodic) {
            l_cancel(t);
            continue;
        }
        unlink(t);
        int64_t next = due + static_cast<int64_t>(t->msecs) * 1000;
        // More than one interval late (a stalled loop): count from now.
        if (next <= nowUs) next = nowUs + static_cast<int64_t>(t->msecs) * 1000;
        arm(t, next);
    }
}

void tmr_reset(const struct timeval* nowP, Timer* t)
{
    if (!t->armed) return;
    unlink(t);
    arm(t, usecOf(webd_time_or_now(nowP)) + static_cast<int64_t>(t->msecs) * 1000);
}

void tmr_cancel(Timer* t)
{
    // Already cancelled (by its own callback, say): never on the free list twice.
    if (!t || !t->armed) return;
    l_cancel(t);
}

void tmr_cleanup()
{
    while (free_timers) {
        Timer* t = free_timers;
        free_timers = t->next;
        --free_count;
        delete t;
        --alloc_count;
    }
}

void tmr_term()
{
    while (!s_due.empty()) l_cancel(s_due.begin()->second);
    tmr_cleanup();
}

void tmr_logstats(long)
{
    webd_syslog(LOG_NOTICE, "  timers - %d allocated, %d active, %d free", alloc_count, active_count, free_count);
    if (active_count + free_count != alloc_count) webd_syslog(LOG_ERR, "timer counts don't add up!");
}

TmrCounts tmr_counts() { return TmrCounts{alloc_count, active_count, free_count}; }

struct timeval tmr_due(const Timer* t) { return t->time; }
