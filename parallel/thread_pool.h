// The portable pool of worker threads, shared by the hosts that allow
// threads on a portable C++ runtime: the command-line host and the frei0r
// plug-in. (The ExEdit2 module keeps a pool on KERNEL32's threads of its
// own, but hands the filter the same ParallelRunner.) The filter library
// starts no thread: it only sees the runner() a pool puts into its record.
//
// Several threads may call run() at once (the command-line host converts
// one frame into records while it converts another out of them): their
// jobs are queued in the order they came and the pool's threads serve the
// oldest job with parts left, while each caller works on its own job. A
// pool of n workers keeps n - 1 threads of its own, asleep between jobs.
//
// It includes only the runner's declaration (core/parallel_runner.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/parallel_runner.h"

namespace tavrik {

class ThreadPool {
public:
    // The most workers a pool has, the calling thread included.
    static constexpr int32_t kMaxWorkers = 64;

    // `workers` counts the calling thread (0: one per processor the system
    // reports) and is clamped to kMaxWorkers. A thread the system refuses
    // leaves the pool smaller, not broken: workers() says what was granted.
    // Plug-ins use create_thread_pool, which never throws.
    explicit ThreadPool(int32_t workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The workers it has: the calling thread and the threads it started.
    int32_t workers() const { return runner_.workers; }
    const ParallelRunner* runner() const { return &runner_; }

    // Runs task(task_context, i) once for every i below task_count and
    // returns when all are done. Tasks must not throw (the command-line
    // host wraps its parts to carry exceptions across).
    void run(int32_t task_count, ParallelTask task, void* task_context);

private:
    // One caller's job, on that caller's stack while it runs, linked into
    // the queue of jobs with parts not yet taken. A plain list rather than
    // a standard container: the plug-in modules would export its template.
    struct Job {
        ParallelTask task;
        void* task_context;
        int32_t count;
        int32_t next;  // the first part nobody has taken
        int32_t done;
        Job* later;    // the next job in the queue
    };

    static void run_on(void* pool, int32_t task_count, ParallelTask task, void* task_context);
    void work();
    // Takes the next part of the oldest job with parts left; false if none.
    // `mutex_` is held.
    bool take(Job*& job, int32_t& index);
    void unlink(Job& job);
    void finish(Job& job);

    ParallelRunner runner_;
    std::thread threads_[kMaxWorkers - 1];
    int32_t thread_count_ = 0;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    Job* oldest_ = nullptr;
    Job* newest_ = nullptr;
    bool stopping_ = false;
};

// A pool of `workers` (0: one per processor; at most
// ThreadPool::kMaxWorkers), with as many threads as the system grants;
// null only when not even the pool itself can be had. Never throws.
ThreadPool* create_thread_pool(int32_t workers);
void destroy_thread_pool(ThreadPool* pool);

}  // namespace tavrik
