#include "parallel/thread_pool.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <new>

namespace tavrik {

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
            threads_[thread_count_] = std::thread([this] {
#if defined(__linux__)
                pthread_setname_np(pthread_self(), "tavrik-pool");
#endif
                work();
            });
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

bool ThreadPool::take(Job*& job, int32_t& index)
{
    // Fully taken jobs leave the queue here; their callers still wait for
    // the parts in flight, and unlink() finds them gone.
    while (oldest_ != nullptr && oldest_->next == oldest_->count)
        unlink(*oldest_);
    if (oldest_ == nullptr)
        return false;
    job = oldest_;
    index = job->next++;
    return true;
}

void ThreadPool::unlink(Job& job)
{
    Job* before = nullptr;
    for (Job* j = oldest_; j != nullptr; before = j, j = j->later) {
        if (j != &job)
            continue;
        (before == nullptr ? oldest_ : before->later) = j->later;
        if (newest_ == j)
            newest_ = before;
        j->later = nullptr;
        return;
    }
}

void ThreadPool::finish(Job& job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (++job.done == job.count)
        job_done_.notify_all();
}

void ThreadPool::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        int32_t index = 0;
        work_ready_.wait(lock, [&] { return stopping_ || take(job, index); });
        if (job == nullptr)
            return;  // stopping, nothing taken
        // The task and its index are taken together under the lock, so a
        // thread never pairs a task of one job with an index of another.
        const ParallelTask task = job->task;
        void* const context = job->task_context;
        lock.unlock();
        task(context, index);
        finish(*job);
        lock.lock();
    }
}

void ThreadPool::run(int32_t task_count, ParallelTask task, void* task_context)
{
    if (task_count <= 0)
        return;
    if (task_count == 1 || thread_count_ == 0) {
        for (int32_t i = 0; i < task_count; ++i)
            task(task_context, i);
        return;
    }
    Job job{task, task_context, task_count, 0, 0, nullptr};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (newest_ == nullptr ? oldest_ : newest_->later) = &job;
        newest_ = &job;
    }
    // The caller takes parts too: wake one thread for each of the others.
    if (task_count - 1 >= thread_count_)
        work_ready_.notify_all();
    else
        for (int32_t i = 1; i < task_count; ++i)
            work_ready_.notify_one();
    // The caller works on its own job until every part is taken.
    for (;;) {
        int32_t index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (job.next == job.count)
                break;
            index = job.next++;
        }
        task(task_context, index);
        finish(job);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    job_done_.wait(lock, [&] { return job.done == job.count; });
    // Make sure the job has left the queue before it goes out of scope.
    unlink(job);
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

}  // namespace tavrik
