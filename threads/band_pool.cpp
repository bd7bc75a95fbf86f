/*
 * Implements the pool: the constructor starts workers that sleep in work() on wake_, and run()
 * publishes a job under the mutex, bumps generation_ and broadcasts. The caller and the joining
 * workers then pull part numbers from next_. Each joining worker decrements busy_ when the parts
 * run out, and the last one signals done_, which run() waits on. The destructor sets stopping_ and
 * joins every started worker.
 */
#include "threads/band_pool.h"

#include <unistd.h>

#include <algorithm>

BandPool::BandPool(int32_t threads)
{
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&wake_, nullptr);
    pthread_cond_init(&done_, nullptr);
    // For example, threads = 4 gives 3 workers numbered 1 to 3, while threads = 0 clamps to 1 and
    // starts none.
    const int32_t wanted = std::clamp(threads, 1, kMaxThreads) - 1;
    for (int32_t i = 0; i < wanted; ++i) {
        starts_[i] = Start{this, i + 1};
        // Stopping at the first refusal keeps workers_ equal to the started handles, so the
        // destructor joins exactly those.
        if (pthread_create(&handles_[i], nullptr, &BandPool::thread_main, &starts_[i]) != 0)
            break;
        ++workers_;
    }
}

BandPool::~BandPool()
{
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);
    for (int32_t i = 0; i < workers_; ++i)
        pthread_join(handles_[i], nullptr);
    pthread_cond_destroy(&done_);
    pthread_cond_destroy(&wake_);
    pthread_mutex_destroy(&mutex_);
}

void* BandPool::thread_main(void* start)
{
    const Start* s = static_cast<const Start*>(start);
    s->pool->work(s->thread);
    return nullptr;
}

void BandPool::take_parts(int32_t thread)
{
    for (;;) {
        // Each number is handed out once; each thread draws one number at or past parts_ before it
        // stops.
        const int32_t p = next_.fetch_add(1, std::memory_order_relaxed);
        if (p >= parts_)
            return;
        part_(context_, p, thread);
    }
}

void BandPool::work(int32_t thread)
{
    uint64_t seen = 0;
    pthread_mutex_lock(&mutex_);
    for (;;) {
        while (!stopping_ && generation_ == seen)
            pthread_cond_wait(&wake_, &mutex_);
        if (stopping_)
            break;
        // Recording the generation even when skipping keeps an idle worker from waking again for
        // the same run.
        seen = generation_;
        if (thread > joining_)
            continue; // not needed for this run
        pthread_mutex_unlock(&mutex_);
        take_parts(thread);
        pthread_mutex_lock(&mutex_);
        if (--busy_ == 0)
            pthread_cond_signal(&done_);
    }
    pthread_mutex_unlock(&mutex_);
}

void BandPool::run(int32_t parts, Part part, void* context)
{
    if (parts <= 0)
        return;
    // For example, parts = 3 and workers_ = 7 give joining = 2, so threads 1 and 2 wake and the
    // caller makes three.
    const int32_t joining = std::min(workers_, parts - 1);
    if (joining == 0) {
        for (int32_t p = 0; p < parts; ++p)
            part(context, p, 0);
        return;
    }
    pthread_mutex_lock(&mutex_);
    part_ = part;
    context_ = context;
    parts_ = parts;
    next_.store(0, std::memory_order_relaxed);
    joining_ = joining;
    busy_ = joining;
    ++generation_;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);

    take_parts(0);

    pthread_mutex_lock(&mutex_);
    // run() returns only after every joining worker has left take_parts, so none still calls part_
    // with context_.
    while (busy_ > 0)
        pthread_cond_wait(&done_, &mutex_);
    pthread_mutex_unlock(&mutex_);
}

int32_t default_band_threads()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A sysconf result of -1 on error clamps to 1 thread.
    return static_cast<int32_t>(std::clamp(n, 1L, 8L));
}
