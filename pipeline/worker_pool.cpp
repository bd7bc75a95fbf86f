#include "pipeline/worker_pool.h"

#include <exception>
#include <mutex>
#include <new>
#include <string>

namespace tavrik {

WorkerPool::WorkerPool(int threads) {
    const int asked = threads < 1 ? 1 : threads;
    pool_ = std::make_unique<ThreadPool>(asked);
    // A pool with fewer threads than asked would still work, but the
    // stream's back-off wants to know: it halves the threads and its
    // slots, and sizes its stacks, from what it asked for.
    if (pool_->workers() < asked && asked <= ThreadPool::kMaxWorkers) {
        pool_.reset();
        throw ThreadStartError("cannot start a thread: only " + std::to_string(asked) + " asked, fewer granted");
    }
}

namespace {

// One job's parts and the first exception any of them threw.
struct ThrowingJob {
    const std::function<void(int)>* part;
    std::mutex mutex;
    std::exception_ptr error;
};

void run_part(void* context, int32_t index) {
    auto& job = *static_cast<ThrowingJob*>(context);
    try {
        (*job.part)(index);
    } catch (...) {
        std::lock_guard<std::mutex> lock(job.mutex);
        if (!job.error) job.error = std::current_exception();
    }
}

}  // namespace

void WorkerPool::run(int parts, const std::function<void(int)>& part) {
    if (parts <= 0) return;
    ThrowingJob job{&part, {}, nullptr};
    pool_->run(parts, run_part, &job);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace tavrik
