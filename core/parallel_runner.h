// Work that a host may spread over threads of its own. The filter itself
// starts no thread: a host that allows threads hands its record a runner,
// and the rebuilds split their work into tasks and give them to it. Every
// task writes its own part of the output, so the result does not depend on
// which thread runs which task, nor in what order.
#pragma once

#include <cstdint>

// One task of a split job: runs part `index` of the job described by
// `task_context`.
using ParallelTask = void (*)(void* task_context, int32_t index);

// A host's way of running tasks. `run` calls task(task_context, i) exactly
// once for every i from 0 to task_count - 1, on any of its threads and in
// any order, and returns when all have returned. `workers` is how many
// tasks it runs at once at most (the filter splits its work by it).
struct ParallelRunner {
    void (*run)(void* context, int32_t task_count, ParallelTask task, void* task_context);
    void* context;
    int32_t workers;
};

// Runs the tasks on the runner, or one after another on this thread when
// there is none (null), it runs one task at a time, or there is one task.
inline void run_tasks(const ParallelRunner* runner, int32_t task_count, ParallelTask task, void* task_context)
{
    if (task_count <= 0)
        return;
    if (runner == nullptr || runner->run == nullptr || runner->workers <= 1 || task_count == 1) {
        for (int32_t i = 0; i < task_count; ++i)
            task(task_context, i);
        return;
    }
    runner->run(runner->context, task_count, task, task_context);
}

// The workers a runner offers: 1 without one.
inline int32_t runner_workers(const ParallelRunner* runner)
{
    if (runner == nullptr || runner->run == nullptr || runner->workers < 1)
        return 1;
    return runner->workers;
}
