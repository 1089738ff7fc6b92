// The web server's timers: one-shot and periodic callbacks with millisecond
// intervals on the monotonic clock (webd_clock.h), fired by the server loop
// after each poll. Only the web server thread uses them; no locks.
#pragma once
#include <sys/time.h>

// Pointer-sized data handed back to the callback.
union ClientData {
    void* p;
    int i;
    long l;
};

extern ClientData JunkClientData;

typedef void TimerProc(ClientData client_data, struct timeval* nowP);

struct Timer;

void tmr_init();
// Arms a timer `msecs` after *nowP (the clock when null). Null when no
// record can be had.
Timer* tmr_create(const struct timeval* nowP, TimerProc* timer_proc, ClientData client_data, long msecs,
                  int periodic);
// Milliseconds until the earliest timer: 0 when one is due, -1 with none.
long tmr_mstimeout(const struct timeval* nowP);
// The same as a timeval in a static record; null with no timer.
struct timeval* tmr_timeout(const struct timeval* nowP);
// Fires every timer due at *nowP that was armed before this call; a timer
// armed or re-armed by a callback waits for the next call.
void tmr_run(const struct timeval* nowP);
// Re-arms the timer one interval after *nowP.
void tmr_reset(const struct timeval* nowP, Timer* timer);
// Disarms the timer and keeps its record for reuse. A callback may cancel
// any timer, its own included.
void tmr_cancel(Timer* timer);
// Frees the records kept for reuse.
void tmr_cleanup();
// Cancels every timer, then tmr_cleanup.
void tmr_term();
void tmr_logstats(long secs);

struct TmrCounts {
    int alloc_count;
    int active_count;
    int free_count;
};
TmrCounts tmr_counts();
// When the timer is next due (tests).
struct timeval tmr_due(const Timer* timer);
