// Open descriptors and threads of the test process, for tests that must
// leave none behind. Read from /proc/self by the test thread.
#pragma once
#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

inline size_t process_entries(const char* dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

struct Usage {
    size_t fds = process_entries("/proc/self/fd");
    size_t threads = process_entries("/proc/self/task");
};

// The thread count once it is `want`, or after `ms`: a joined thread can
// stay listed for a moment (under emulation for longer), a leaked one stays.
inline size_t process_threads_back_to(size_t want, int ms = 2000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t n = process_entries("/proc/self/task");
    while (n != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = process_entries("/proc/self/task");
    }
    return n;
}
