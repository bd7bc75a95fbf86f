#include "parallel/thread_pool.h"

#include <new>

ThreadPool::ThreadPool(int32_t workers) : runner_{run_on, this, 1}
{
    if (workers <= 0) {
        const unsigned processors = std::thread::hardware_concurrency();
        workers = processors == 0 ? 1 : static_cast<int32_t>(processors);
    }
    if (workers > kMaxWorkers)
        workers = kMaxWorkers;
    for (int32_t i = 1; i < workers; ++i) {
        // A thread the system refuses leaves the pool smaller, not broken.
        try {
            threads_[thread_count_] = std::thread([this] { work(); });
        } catch (...) {
            break;
        }
        ++thread_count_;
        ++runner_.workers;
    }
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (int32_t i = 0; i < thread_count_; ++i)
        threads_[i].join();
}

void ThreadPool::run_on(void* pool, int32_t task_count, ParallelTask task, void* task_context)
{
    static_cast<ThreadPool*>(pool)->run(task_count, task, task_context);
}

bool ThreadPool::run_next(std::unique_lock<std::mutex>& lock)
{
    if (next_task_ >= task_count_)
        return false;
    // The task and its index are taken together under the lock, so a
    // thread never pairs a task of one job with an index of the next.
    const int32_t index = next_task_++;
    const ParallelTask task = task_;
    void* const context = task_context_;
    lock.unlock();
    task(context, index);
    lock.lock();
    if (--unfinished_ == 0)
        work_done_.notify_all();
    return true;
}

void ThreadPool::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || next_task_ < task_count_; });
        if (stopping_)
            return;
        run_next(lock);
    }
}

void ThreadPool::run(int32_t task_count, ParallelTask task, void* task_context)
{
    if (task_count <= 0)
        return;
    std::lock_guard<std::mutex> turn(run_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = task;
    task_context_ = task_context;
    task_count_ = task_count;
    next_task_ = 0;
    unfinished_ = task_count;
    if (thread_count_ > 0)
        work_ready_.notify_all();
    while (run_next(lock)) {
    }
    work_done_.wait(lock, [this] { return unfinished_ == 0; });
    task_count_ = 0;
    next_task_ = 0;
}

ThreadPool* create_thread_pool(int32_t workers)
{
    try {
        return new ThreadPool(workers);
    } catch (...) {
        return nullptr;
    }
}

void destroy_thread_pool(ThreadPool* pool) { delete pool; }
