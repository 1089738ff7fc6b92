// A small pool of "pool_worker" threads running pushed tasks, newest first.
// The TCP sink runs its receive job on it. All calls are safe from any thread
// but a task of the same pool.
#pragma once

struct thread_pool_t;
typedef void (*thread_pool_proc)(void* param);

// Starts `minimum` workers; at most `maximum` run at once. `second` is kept
// for the callers' sake and not used. None on failure.
thread_pool_t* thread_pool_create(int minimum, int second, int maximum);
// Queues a task. 0, or -1 when no worker can run it or destroy has begun.
int thread_pool_push(thread_pool_t* pool, thread_pool_proc proc, void* param);
// Stops the workers and frees the pool. Returns only after every running
// task has returned; tasks not yet started are dropped.
void thread_pool_destroy(thread_pool_t* pool);
// Number of live workers.
int thread_pool_threads_count(thread_pool_t* pool);
