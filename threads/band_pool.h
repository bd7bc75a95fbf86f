// A small pool of worker threads for hosts that filter a frame in bands of
// rows: run() hands out numbered parts to the workers and the calling
// thread and returns when every part is done. Built without exceptions, on
// POSIX threads: when the system refuses a thread the pool simply has fewer
// (down to none, when the calling thread does all the work), so a host
// never fails for want of threads, and results never depend on how many
// there are.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class BandPool {
public:
    // The most threads a pool has, the calling thread included.
    static constexpr int32_t kMaxThreads = 64;

    // Starts threads - 1 workers (threads is clamped to 1 to kMaxThreads),
    // or as many as the system allows.
    explicit BandPool(int32_t threads);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // The threads that share a run: the workers started and the caller.
    int32_t threads() const { return workers_ + 1; }

    using Part = void (*)(void* context, int32_t part, int32_t thread);
    // Calls part(context, i, t) once for each i in [0, parts), where t (0 to
    // threads() - 1) names the thread running it, unique among the calls
    // running at the same time: a part may use scratch memory of its
    // thread's own. The caller is thread 0 and works too; only as many
    // workers wake as there are parts beyond its first. One run at a time
    // per pool.
    void run(int32_t parts, Part part, void* context);

    // The same with any callable taking (part, thread).
    template <class F>
    void run(int32_t parts, F& f)
    {
        run(parts, [](void* context, int32_t p, int32_t t) { (*static_cast<F*>(context))(p, t); }, &f);
    }

private:
    struct Start {
        BandPool* pool;
        int32_t thread;
    };
    static void* thread_main(void* start);
    void work(int32_t thread);
    // Takes parts of the current run until none is left.
    void take_parts(int32_t thread);

    pthread_mutex_t mutex_;
    pthread_cond_t wake_;
    pthread_cond_t done_;
    pthread_t handles_[kMaxThreads];
    Start starts_[kMaxThreads];
    int32_t workers_ = 0;
    // The current run: which one (workers wait for a new number), how many
    // workers take part in it (threads 1 to joining_), and how many of those
    // have not finished it yet.
    uint64_t generation_ = 0;
    int32_t joining_ = 0;
    int32_t busy_ = 0;
    bool stopping_ = false;
    Part part_ = nullptr;
    void* context_ = nullptr;
    int32_t parts_ = 0;
    std::atomic<int32_t> next_{0};
};

// Threads for a host that did not ask for a count: one per processor, at
// most 8 (a frame's bands gain little from more).
int32_t default_band_threads();
