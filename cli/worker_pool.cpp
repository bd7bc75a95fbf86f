/*
 * Runs numbered parts of jobs on the pool's own threads and on the thread that calls run(). The
 * constructor starts threads - 1 workers, and each loops in work(). run() queues a Job that lives
 * on its own stack, wakes workers and takes parts itself. It then waits on job_done_ until the
 * done count reaches parts, removes the job and rethrows the first error. mutex_ guards the queue,
 * stopping_ and every Job counter; parts are handed out by bumping next under that lock and
 * counted in finish().
 */
#include "worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "error.h"

namespace tavrik {

// The caller counts as one thread, so threads - 1 workers are made; max(…, 0) makes 0 or a
// negative count start none.
WorkerPool::WorkerPool(int threads) {
    try {
        workers_.reserve(static_cast<size_t>(std::max(threads - 1, 0)));
        for (int i = 1; i < threads; ++i)
            workers_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "tavrik-pool");
                work();
            });
    } catch (const std::system_error& e) {
        // Joins the workers already started before throwing, because destroying a joinable
        // std::thread calls std::terminate.
        stop();
        throw ThreadStartError(std::string("cannot start a thread: ") + e.what());
    } catch (...) {
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

// stopping_ is set under the lock so a waiting worker's predicate sees it; it short-circuits
// before take(), so that worker returns without taking more parts.
void WorkerPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
}

// Called with mutex_ held, from the wait predicate. A job whose parts are all taken (parts 3, next
// 3) leaves the queue here even while its parts still run; run() waits on done, not on the queue.
bool WorkerPool::take(Job*& job, int& index) {
    while (!jobs_.empty() && jobs_.front()->next == jobs_.front()->parts) jobs_.pop_front();
    if (jobs_.empty()) return false;
    job = jobs_.front();
    index = job->next++;
    return true;
}

// Only the first error is kept. With parts 4, the thread whose finish brings done to 4 wakes
// run().
void WorkerPool::finish(Job& job, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error && !job.error) job.error = error;
    if (++job.done == job.parts) job_done_.notify_all();
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        int index = 0;
        work_ready_.wait(lock, [&] { return stopping_ || take(job, index); });
        if (job == nullptr) return;  // stopping, nothing taken
        // Unlocked while the part runs, so other threads can take parts and finish() can lock.
        lock.unlock();
        std::exception_ptr error;
        try {
            (*job->part)(index);
        } catch (...) {
            error = std::current_exception();
        }
        finish(*job, error);
        lock.lock();
    }
}

void WorkerPool::run(int parts, const std::function<void(int)>& part) {
    if (parts <= 0) return;
    // A single part or no workers runs every part inline, in order; it goes on past failures and
    // then rethrows the first, as the threaded path does.
    if (parts == 1 || workers_.empty()) {
        std::exception_ptr error;
        for (int i = 0; i < parts; ++i) {
            try {
                part(i);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    // Only a pointer to this stack-held Job is queued, so run() must not return while the job is
    // still in jobs_.
    Job job;
    job.part = &part;
    job.parts = parts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(&job);
    }
    // The caller takes parts too: wake one thread for each of the others.
    if (parts - 1 >= static_cast<int>(workers_.size()))
        work_ready_.notify_all();
    else
        for (int i = 1; i < parts; ++i) work_ready_.notify_one();
    // The caller works on its own job until every part is taken.
    for (;;) {
        int index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (job.next == job.parts) break;
            index = job.next++;
        }
        std::exception_ptr error;
        try {
            part(index);
        } catch (...) {
            error = std::current_exception();
        }
        finish(job, error);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits on done rather than next, since parts taken by workers may still be running.
    job_done_.wait(lock, [&] { return job.done == job.parts; });
    // Fully taken jobs leave the queue in take(); make sure this one has
    // gone before it goes out of scope.
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
        if (*it == &job) {
            jobs_.erase(it);
            break;
        }
    // Rethrown only after the job has left the queue, so jobs_ keeps no pointer into this frame.
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace tavrik
