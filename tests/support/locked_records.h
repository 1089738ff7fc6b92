// The core of the test recorders: records a callback thread appends under one
// mutex, a condition it signals, and the two ways the test thread reads them
// (a copy taken under the lock, a bounded wait for a condition).
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

class LockedRecords {
protected:
    // What `read` returns, called with m_mutex held.
    template <typename Read>
    auto underLock(Read read)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read();
    }
    // A copy of one record, taken under the lock.
    template <typename T>
    T locked(const T& record)
    {
        return underLock([&] { return record; });
    }
    // Waits up to `ms` for `done` (called with m_mutex held) to hold.
    template <typename Done>
    bool waitFor(int ms, Done done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), done);
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
};
