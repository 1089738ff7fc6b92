// Monotonic time and sleeping. Tests switch to a manual clock that sleep
// advances, so timed state machines run without waiting.
// Safe from any thread.
#pragma once
#include <cstdint>

uint64_t box_now_ms();
void box_sleep_ms(uint32_t ms);
void box_sleep_us(uint32_t us);

// Test clock: while on, box_now_ms() returns a manual value and sleeps add
// to it instead of waiting.
void box_clock_test(bool on, uint64_t start_ms = 0);
void box_clock_advance(uint64_t ms);
