// Named threads (the name shows in ps/top as the box's thread names) with an
// optional SCHED_RR priority that quietly falls back when not permitted.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

// Starts `fn` in `th` under `name` (at most 15 characters are kept).
// Returns 0, or the error of the thread creation.
int box_thread_start(std::thread& th, const char* name, std::function<void()> fn, int rr_priority = 0);
// Joins `th` if it runs; safe to call twice.
void box_thread_join(std::thread& th);

// A thread that loops while `run` is set: sets it and starts `fn`. A thread
// still there (started and not stopped) is refused with EBUSY and keeps its
// flag; a failed start leaves the flag 0. Returns 0 or the error.
int box_thread_start_flagged(std::thread& th, std::atomic<int>& run, const char* name, std::function<void()> fn);
// Clears `run` and joins.
void box_thread_stop_flagged(std::thread& th, std::atomic<int>& run);
