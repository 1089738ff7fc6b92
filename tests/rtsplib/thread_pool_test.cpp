// Thread pool of the stream client: worker count, destroy waiting for running
// tasks, and tasks pushed from several threads.
#include "rtsplib/src/common/source/thread-pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A one-shot gate.
class Latch {
public:
    void open()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> l(m_mutex);
        m_cv.wait(l, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

struct LongJob {
    Latch started;
    Latch release;
    std::atomic<int> returned{0};
};

void longJob(void* param)
{
    auto* job = static_cast<LongJob*>(param);
    job->started.open();
    job->release.wait();
    job->returned = 1;
}

void noop(void*) {}

} // namespace

TEST(ThreadPool, OneLongJobKeepsExactlyOneWorker)
{
    thread_pool_t* pool = thread_pool_create(1, 1, 64);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(1, thread_pool_threads_count(pool));
    LongJob job;
    ASSERT_EQ(0, thread_pool_push(pool, longJob, &job));
    job.started.wait();
    EXPECT_EQ(1, thread_pool_threads_count(pool));
    job.release.open();
    thread_pool_destroy(pool);
    EXPECT_EQ(1, job.returned.load());
}

TEST(ThreadPool, DestroyReturnsOnlyAfterTheRunningJobReturned)
{
    thread_pool_t* pool = thread_pool_create(1, 1, 1);
    ASSERT_NE(nullptr, pool);
    LongJob job;
    ASSERT_EQ(0, thread_pool_push(pool, longJob, &job));
    job.started.wait();
    std::atomic<int> jobDoneWhenDestroyReturned{-1};
    std::thread destroyer([&] {
        thread_pool_destroy(pool);
        jobDoneWhenDestroyReturned = job.returned.load();
    });
    // Once a push is refused, destroy has begun; the job is still held.
    while (thread_pool_push(pool, noop, nullptr) == 0) std::this_thread::yield();
    EXPECT_EQ(-1, jobDoneWhenDestroyReturned.load());
    job.release.open();
    destroyer.join();
    EXPECT_EQ(1, jobDoneWhenDestroyReturned.load());
}

TEST(ThreadPool, PushesFromSeveralThreadsAllRunOnce)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    thread_pool_t* pool = thread_pool_create(1, 1, 8);
    ASSERT_NE(nullptr, pool);
    struct Slot {
        std::atomic<int> runs{0};
    };
    std::vector<Slot> slots(kThreads * kEach);
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    struct Arg {
        Slot* slot;
        std::mutex* m;
        std::condition_variable* cv;
        int* done;
    };
    std::vector<Arg> args;
    for (auto& s : slots) args.push_back(Arg{&s, &m, &cv, &done});
    auto task = [](void* p) {
        auto* a = static_cast<Arg*>(p);
        a->slot->runs++;
        std::lock_guard<std::mutex> l(*a->m);
        ++*a->done;
        a->cv->notify_all();
    };
    std::vector<std::thread> pushers;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; t++) {
        pushers.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                if (thread_pool_push(pool, task, &args[t * kEach + i]) != 0) refused++;
            }
        });
    }
    for (auto& th : pushers) th.join();
    EXPECT_EQ(0, refused.load());
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done == kThreads * kEach; });
    }
    EXPECT_LE(thread_pool_threads_count(pool), 8);
    thread_pool_destroy(pool);
    for (auto& s : slots) EXPECT_EQ(1, s.runs.load());
}

TEST(ThreadPool, RefusesBadCounts)
{
    EXPECT_EQ(nullptr, thread_pool_create(2, 1, 1));
    EXPECT_EQ(nullptr, thread_pool_create(-1, 1, 1));
    EXPECT_EQ(nullptr, thread_pool_create(0, 0, 0));
}
