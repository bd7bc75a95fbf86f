// A small pool of worker threads that runs the filter's tasks for hosts
// that allow threads (the command-line host, the frei0r plug-in, the
// 64-bit ExEdit2 module). Its runner() is what such a host puts into its
// filter record. The thread that calls run takes part in the work, so a
// pool of n workers keeps n - 1 threads of its own, asleep between jobs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/parallel_runner.h"

class ThreadPool {
public:
    // The most workers a pool has, the calling thread included.
    static constexpr int32_t kMaxWorkers = 64;

    // Use create_thread_pool, which reports failure instead of throwing.
    // `workers` is clamped to kMaxWorkers.
    explicit ThreadPool(int32_t workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The workers it has: the calling thread and the threads it started.
    int32_t workers() const { return runner_.workers; }
    const ParallelRunner* runner() const { return &runner_; }

    // Runs task(task_context, i) for every i below task_count and returns
    // when all are done. Calls from several threads take turns.
    void run(int32_t task_count, ParallelTask task, void* task_context);

private:
    static void run_on(void* pool, int32_t task_count, ParallelTask task, void* task_context);
    void work();
    // Runs the next task of the job, if one is left; `lock` holds mutex_.
    bool run_next(std::unique_lock<std::mutex>& lock);

    ParallelRunner runner_;
    // A plain array: a container of threads would be a template of the
    // standard library's, which the plug-in modules would export.
    std::thread threads_[kMaxWorkers - 1];
    int32_t thread_count_ = 0;
    std::mutex run_mutex_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    ParallelTask task_ = nullptr;
    void* task_context_ = nullptr;
    int32_t task_count_ = 0;
    int32_t next_task_ = 0;
    int32_t unfinished_ = 0;
    bool stopping_ = false;
};

// A pool of `workers` (0: one per processor the system reports; at most
// ThreadPool::kMaxWorkers), with as many threads as the system grants; null only when not even the pool
// itself can be had. Never throws.
ThreadPool* create_thread_pool(int32_t workers);
void destroy_thread_pool(ThreadPool* pool);
