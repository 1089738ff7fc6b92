// A small pool of "pool_worker" threads running pushed tasks, newest first.
// The TCP sink runs its receive job on it. All calls are safe from any thread
// but a task of the same pool.
#include "rtsplib/src/common/source/thread-pool.h"

#include "platform/box_thread.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

struct Task {
    thread_pool_proc proc;
    void* param;
};

struct Worker {
    std::thread thread;
    bool ended = false; // the worker left its loop; join it
};

// How long an idle worker waits for work before it looks again.
constexpr std::chrono::seconds kIdleWait(60);

} // namespace

struct thread_pool_t {
    std::mutex mutex;
    std::condition_variable event;
    bool running = true;
    int minimum = 0;
    int second = 0;
    int maximum = 0;
    int threads = 0; // live workers
    int idle = 0;    // live workers not running a task
    std::vector<Task> tasks; // the back is the newest
    std::list<Worker> workers;
};

namespace {

void workerLoop(thread_pool_t* pool, Worker* self)
{
    std::unique_lock<std::mutex> lock(pool->mutex);
    while (pool->running) {
        if (!pool->tasks.empty()) {
            const Task task = pool->tasks.back();
            pool->tasks.pop_back();
            pool->idle--;
            lock.unlock();
            task.proc(task.param);
            lock.lock();
            pool->idle++;
            continue;
        }
        // Workers beyond the minimum go away once there is nothing to do.
        if (pool->idle > pool->minimum) break;
        pool->event.wait_for(lock, kIdleWait);
    }
    pool->idle--;
    pool->threads--;
    self->ended = true;
}

// Joins the workers that have ended. Called with the mutex held: an ended
// worker no longer takes it, so the join cannot wait on us.
void reapEnded(thread_pool_t* pool)
{
    for (auto it = pool->workers.begin(); it != pool->workers.end();) {
        if (it->ended) {
            box_thread_join(it->thread);
            it = pool->workers.erase(it);
        } else {
            ++it;
        }
    }
}

// Starts one worker; called with the mutex held. A new worker counts as idle
// at once, so a push right after it started needs no second one.
bool startWorker(thread_pool_t* pool)
{
    pool->workers.emplace_back();
    Worker* w = &pool->workers.back();
    pool->threads++;
    pool->idle++;
    if (box_thread_start(w->thread, "pool_worker", [pool, w]() { workerLoop(pool, w); }) != 0) {
        pool->threads--;
        pool->idle--;
        pool->workers.pop_back();
        return false;
    }
    return true;
}

} // namespace

thread_pool_t* thread_pool_create(int minimum, int second, int maximum)
{
    if (minimum < 0 || maximum < 1 || minimum > maximum) return nullptr;
    thread_pool_t* pool = new (std::nothrow) thread_pool_t();
    if (!pool) return nullptr;
    pool->minimum = minimum;
    pool->second = second;
    pool->maximum = maximum;
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        for (int i = 0; i < minimum && ok; i++) ok = startWorker(pool);
    }
    if (!ok) {
        thread_pool_destroy(pool);
        return nullptr;
    }
    return pool;
}

int thread_pool_push(thread_pool_t* pool, thread_pool_proc proc, void* param)
{
    if (!pool || !proc) return -1;
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (!pool->running) return -1;
    reapEnded(pool);
    pool->tasks.push_back(Task{proc, param});
    if (pool->idle == 0 && pool->threads < pool->maximum && !startWorker(pool) && pool->threads == 0) {
        // Nobody would ever run it.
        pool->tasks.pop_back();
        return -1;
    }
    pool->event.notify_one();
    return 0;
}

void thread_pool_destroy(thread_pool_t* pool)
{
    if (!pool) return;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->running = false;
        pool->event.notify_all();
    }
    // No worker is added any more, and workers never touch the list itself,
    // so it can be walked without the mutex while they finish their tasks.
    for (Worker& w : pool->workers) box_thread_join(w.thread);
    delete pool;
}

int thread_pool_threads_count(thread_pool_t* pool)
{
    if (!pool) return 0;
    std::lock_guard<std::mutex> lock(pool->mutex);
    return pool->threads;
}
