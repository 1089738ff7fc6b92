// The web server's clock: the monotonic seam (box_now_ms), as a timeval, for
// timers and map ages. Tests drive it with box_clock_test/box_clock_advance.
// The wall clock is used only for HTTP dates. Any thread.
#pragma once
#include <sys/time.h>

#include <cstdint>

#include "platform/box_clock.h"

inline void webd_now(struct timeval* tv)
{
    const uint64_t ms = box_now_ms();
    tv->tv_sec = static_cast<time_t>(ms / 1000);
    tv->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
}

// A caller's time, or the seam's when it passed none.
inline struct timeval webd_time_or_now(const struct timeval* given)
{
    struct timeval tv;
    if (given) return *given;
    webd_now(&tv);
    return tv;
}
