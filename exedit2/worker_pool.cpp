#include "exedit2/worker_pool.h"

#include <windows.h>

namespace {

// WaitForMultipleObjects waits on at most 64 handles.
constexpr int32_t kMaxHelpers = 63;

// One job of the pool: tasks [0, task_count) handed out one at a time
// from `next` to the helpers and to the calling thread.
struct Job {
    ParallelTask task = nullptr;
    void* task_context = nullptr;
    int32_t task_count = 0;
    volatile LONG next = 0;
};

struct Helper {
    HANDLE thread = nullptr;
    HANDLE start = nullptr;  // auto-reset: a job (or the stop) is posted
    HANDLE done = nullptr;   // auto-reset: the helper has left the job
};

Helper helpers[kMaxHelpers];
HANDLE done_events[kMaxHelpers];
int32_t helper_count = 0;
bool running = false;
Job job;
volatile LONG stopping = 0;
ParallelRunner runner{};

void take_tasks()
{
    for (;;) {
        const int32_t index = static_cast<int32_t>(InterlockedIncrement(&job.next)) - 1;
        if (index >= job.task_count)
            return;
        job.task(job.task_context, index);
    }
}

DWORD WINAPI helper_main(LPVOID parameter)
{
    Helper& self = *static_cast<Helper*>(parameter);
    for (;;) {
        WaitForSingleObject(self.start, INFINITE);
        if (InterlockedCompareExchange(&stopping, 0, 0) != 0)
            return 0;
        take_tasks();
        SetEvent(self.done);
    }
}

void run_on_pool(void* /*context*/, int32_t task_count, ParallelTask task, void* task_context)
{
    job.task = task;
    job.task_context = task_context;
    job.task_count = task_count;
    job.next = 0;
    // SetEvent orders the job's fields before the helpers' wake-up, and
    // the wait below orders their writes before this thread goes on.
    const int32_t wake = task_count - 1 < helper_count ? task_count - 1 : helper_count;
    for (int32_t i = 0; i < wake; ++i)
        SetEvent(helpers[i].start);
    take_tasks();
    if (wake > 0)
        WaitForMultipleObjects(static_cast<DWORD>(wake), done_events, TRUE, INFINITE);
}

int32_t processor_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int32_t>(info.dwNumberOfProcessors);
}

void close_helper(Helper& helper)
{
    if (helper.start != nullptr)
        CloseHandle(helper.start);
    if (helper.done != nullptr)
        CloseHandle(helper.done);
    if (helper.thread != nullptr)
        CloseHandle(helper.thread);
    helper = Helper{};
}

} // namespace

const ParallelRunner* start_worker_pool()
{
    if (running)
        return &runner;
    stopping = 0;
    helper_count = 0;
    const int32_t wanted = processor_count() - 1 < kMaxHelpers ? processor_count() - 1 : kMaxHelpers;
    for (int32_t i = 0; i < wanted; ++i) {
        Helper& helper = helpers[helper_count];
        helper.start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        helper.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (helper.start != nullptr && helper.done != nullptr)
            helper.thread = CreateThread(nullptr, 0, helper_main, &helper, 0, nullptr);
        if (helper.thread == nullptr) {
            close_helper(helper);
            break;  // no more threads to be had: the pool works with those it has
        }
        done_events[helper_count] = helper.done;
        ++helper_count;
    }
    runner = ParallelRunner{run_on_pool, nullptr, helper_count + 1};
    running = true;
    return &runner;
}

int32_t worker_pool_workers() { return running ? helper_count + 1 : 1; }

void stop_worker_pool()
{
    if (!running)
        return;
    InterlockedExchange(&stopping, 1);
    HANDLE threads[kMaxHelpers];
    for (int32_t i = 0; i < helper_count; ++i) {
        threads[i] = helpers[i].thread;
        SetEvent(helpers[i].start);
    }
    if (helper_count > 0)
        WaitForMultipleObjects(static_cast<DWORD>(helper_count), threads, TRUE, INFINITE);
    for (int32_t i = 0; i < helper_count; ++i)
        close_helper(helpers[i]);
    helper_count = 0;
    running = false;
}
