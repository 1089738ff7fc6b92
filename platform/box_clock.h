// Monotonic time and sleeping. Tests switch to a manual clock that sleep
// advances, so timed state machines run without waiting.
// Safe from any thread.
#pragma once
#include <cstdint>
#include <functional>

uint64_t box_now_ms();
void box_sleep_ms(uint32_t ms);
void box_sleep_us(uint32_t us);

// Seconds since the system started (the kernel's uptime), or what a test set.
uint32_t box_uptime_s();

// Test clock: while on, box_now_ms() returns a manual value and sleeps add
// to it instead of waiting.
void box_clock_test(bool on, uint64_t start_ms = 0);
void box_clock_advance(uint64_t ms);
// Test clock: `fn` runs on the sleeping thread at the start of every sleep,
// with its length, so that a test sees the state a thread holds while it
// waits. An empty function removes it.
void box_clock_test_on_sleep(std::function<void(uint32_t ms)> fn);
// Test uptime: box_uptime_s() answers `seconds`; a negative value goes back
// to the kernel's.
void box_uptime_test(int64_t seconds);
