// Threads that share the conversions of one frame: run() splits a job into
// numbered parts, runs them on the pool's threads and on the calling thread,
// and returns when all are done. Several threads may call run() at once
// (the conversion into records of one frame and out of records of another);
// their parts are served in the order the jobs came.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "error.h"

namespace tavrik {

// A thread could not be started (the system's limit on processes, or on
// address space for its stack).
class ThreadStartError : public Error {
public:
    using Error::Error;
};

class WorkerPool {
public:
    // `threads` counts the calling thread: 1 makes no threads at all.
    // Throws ThreadStartError when a thread cannot be started (none is
    // left running).
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }
    // Calls part(i) once for each i in [0, parts); rethrows the first
    // exception a part threw, after every part has finished. Only as many
    // threads are woken as there are parts besides the caller's: a job of
    // one part runs on the calling thread alone.
    void run(int parts, const std::function<void(int)>& part);

private:
    struct Job {
        const std::function<void(int)>* part = nullptr;
        int parts = 0;
        int next = 0;  // the first part nobody has taken
        int done = 0;
        std::exception_ptr error;
    };
    void work();
    // Lets the threads finish and waits for them.
    void stop();
    // Takes the next part of the oldest job with parts left; false if none.
    bool take(Job*& job, int& index);
    void finish(Job& job, std::exception_ptr error);

    std::mutex mutex_;
    std::condition_variable work_ready_, job_done_;
    std::deque<Job*> jobs_;  // jobs with parts not yet taken
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tavrik
