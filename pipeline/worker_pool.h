// The command-line host's use of the portable pool (parallel/): a pool
// that starts every thread asked for or reports that it could not, and
// jobs whose parts may throw. run() splits a job into numbered parts, runs
// them on the pool's threads and on the calling thread, and returns when
// all are done; several threads may call it at once (the conversion into
// records of one frame and out of records of another).
#pragma once

#include <functional>
#include <memory>

#include "common/error.h"
#include "parallel/thread_pool.h"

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

    int threads() const { return pool_->workers(); }
    // The runner the filter module is lent: the same threads.
    const ParallelRunner* runner() const { return pool_->runner(); }
    // Calls part(i) once for each i in [0, parts); rethrows the first
    // exception a part threw, after every part has finished.
    void run(int parts, const std::function<void(int)>& part);

private:
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace tavrik
