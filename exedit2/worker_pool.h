// The 64-bit module's worker threads: a small pool on the Windows thread
// functions of KERNEL32 (the module's runtime has no std::thread), offered
// to the filter as a ParallelRunner. The frame's bands and the exact
// threaded rebuilds of the noise field run on it; every task writes its own
// part of the output, so the bytes are those of one thread.
//
// The pool is started lazily by the first frame that filters, with one
// worker per processor (the calling thread is one of them), at most 64.
// Threads the system refuses are simply not there: with none at all the
// runner runs every task on the calling thread. Not thread-safe: the
// module holds its lock around every use.
#pragma once

#include <cstdint>

// ParallelRunner, through the filter record that holds one.
#include "filter/filter_record.h"

// Starts the pool if it is not running; its runner (null before the first
// start), valid until stop_worker_pool.
const ParallelRunner* start_worker_pool();

// Tasks that may run at once: the helper threads plus the calling thread
// (1 when the pool is not running).
int32_t worker_pool_workers();

// Stops and joins every helper thread and closes their handles.
void stop_worker_pool();
