/*
 * Windows event and thread handles are emulated with host threads, mutexes and condition
 * variables. Every handle is a heap-allocated WaitObject: CreateEventW and CreateThread make one,
 * SetEvent and a returning thread function signal it, the wait functions block on it, and
 * CloseHandle frees it. A process-wide ThreadRecord, guarded by record_mutex, counts threads and
 * open handles and collects each misuse as a fault string instead of stopping the test.
 * GetSystemInfo reports a processor count that tests can override.
 */
#include "thread_stand_ins64.h"

#include <pthread.h>
#include <time.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "win_thread64.h"

namespace pe64 {
namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
// Tag checked by object_of before any handle is used; CloseHandle clears it before freeing, so a
// handle that is already closed is refused.
constexpr uint32_t kMagic = 0x7ab1e5u;

// A waitable object: an event, or a thread (signalled when its function
// has returned).
struct WaitObject {
    uint32_t magic = kMagic;
    bool is_thread = false;
    // Threads are manual-reset, so once a thread has finished every later wait on it returns at
    // once; an auto-reset event wakes one waiter and clears again.
    bool manual_reset = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
    // Joined only in CloseHandle; a thread handle that is never closed keeps its std::thread
    // joinable.
    std::thread thread;
};

std::mutex record_mutex;
ThreadRecord record;
// Zero means the host's own count is reported.
int reported_processors = 0;
bool refuse_threads = false;

void fault(const std::string& text)
{
    std::lock_guard<std::mutex> guard(record_mutex);
    record.faults.push_back(text);
}

// Takes any pointer the module passes as a handle; null or an untagged pointer records a fault
// naming the calling function and yields null, so callers only need the null check.
WaitObject* object_of(void* handle, const char* function)
{
    WaitObject* object = static_cast<WaitObject*>(handle);
    if (object == nullptr || object->magic != kMagic) {
        fault(std::string(function) + " of a handle that is not open");
        return nullptr;
    }
    return object;
}

void signal(WaitObject& object)
{
    std::lock_guard<std::mutex> guard(object.mutex);
    object.signalled = true;
    if (object.manual_reset)
        object.changed.notify_all();
    else
        object.changed.notify_one();
}

void wait_for(WaitObject& object)
{
    std::unique_lock<std::mutex> lock(object.mutex);
    // The predicate loop absorbs spurious wake-ups and returns at once when the object is already
    // signalled.
    object.changed.wait(lock, [&] { return object.signalled; });
    if (!object.manual_reset)
        object.signalled = false;
}

using ThreadFunction = __attribute__((ms_abi)) uint32_t (*)(void*);

// Runs on the new host thread; the module's function needs its own TEB behind %gs first, so a
// failed setup records a fault and skips the function but still counts the thread as finished and
// signals its handle.
void thread_body(WaitObject* self, ThreadFunction function, void* parameter)
{
    std::string error;
    if (!prepare_windows_thread(&error))
        fault("a module thread: " + error);
    else
        function(parameter);
    // Per-thread CPU clock, read on this thread after the function returns, so only work done by
    // the module's thread is counted.
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    {
        std::lock_guard<std::mutex> guard(record_mutex);
        --record.threads_running;
        record.thread_cpu_seconds.push_back(static_cast<double>(cpu.tv_sec) + cpu.tv_nsec * 1e-9);
    }
    // Signalled last, after the record update, so a waiter released by the handle already sees
    // threads_running decremented and the CPU time recorded.
    signal(*self);
}

}  // namespace

ThreadRecord thread_record()
{
    std::lock_guard<std::mutex> guard(record_mutex);
    // Returned by value under the lock, so tests get a consistent snapshot while module threads
    // keep running.
    return record;
}

void reset_thread_record()
{
    std::lock_guard<std::mutex> guard(record_mutex);
    record = ThreadRecord{};
}

void set_reported_processors(int count) { reported_processors = count; }
void set_refuse_threads(bool refuse) { refuse_threads = refuse; }

#define WIN64_THREAD_STAND_IN __attribute__((ms_abi))

WIN64_THREAD_STAND_IN void* k32_CreateThread(void*, size_t, void* function, void* parameter, uint32_t flags,
                                             uint32_t* thread_id)
{
    // Any creation flag (for example a suspended start) is refused as a fault.
    if (flags != 0) {
        fault("CreateThread with flags this host does not serve");
        return nullptr;
    }
    if (refuse_threads) {
        std::lock_guard<std::mutex> guard(record_mutex);
        // A refused thread is counted but opens no handle; the module sees the null return of a
        // failed CreateThread.
        ++record.threads_refused;
        return nullptr;
    }
    WaitObject* object = new WaitObject;
    object->is_thread = true;
    object->manual_reset = true;
    {
        std::lock_guard<std::mutex> guard(record_mutex);
        ++record.threads_made;
        ++record.threads_running;
        ++record.handles_open;
    }
    // Started only after the object is complete and the counters are raised, so the thread's
    // decrement of threads_running can never come before its increment.
    object->thread = std::thread(thread_body, object, reinterpret_cast<ThreadFunction>(function), parameter);
    if (thread_id != nullptr)
        *thread_id = 0;
    return object;
}

WIN64_THREAD_STAND_IN void* k32_CreateEventW(void*, int32_t manual_reset, int32_t initial, const char16_t* name)
{
    if (name != nullptr) {
        fault("CreateEventW of a named event");
        return nullptr;
    }
    WaitObject* object = new WaitObject;
    object->manual_reset = manual_reset != 0;
    object->signalled = initial != 0;
    std::lock_guard<std::mutex> guard(record_mutex);
    ++record.handles_open;
    return object;
}

WIN64_THREAD_STAND_IN int32_t k32_SetEvent(void* handle)
{
    WaitObject* object = object_of(handle, "SetEvent");
    if (object == nullptr || object->is_thread) {
        // Reached both for an invalid handle (which then records two faults) and for a thread
        // handle.
        fault("SetEvent of something that is not an event");
        return 0;
    }
    signal(*object);
    return 1;
}

WIN64_THREAD_STAND_IN uint32_t k32_WaitForSingleObject(void* handle, uint32_t milliseconds)
{
    WaitObject* object = object_of(handle, "WaitForSingleObject");
    if (object == nullptr)
        return kWaitFailed;
    if (milliseconds != kInfinite) {
        fault("WaitForSingleObject with a time-out this host does not serve");
        return kWaitFailed;
    }
    wait_for(*object);
    return 0;
}

// Waits for all objects one after another: for the module's use (its own
// helpers' events and threads, which nothing else waits on) that is the
// same as Windows' wait for all at once.
WIN64_THREAD_STAND_IN uint32_t k32_WaitForMultipleObjects(uint32_t count, void* const* handles, int32_t wait_all,
                                                          uint32_t milliseconds)
{
    // Only an infinite wait for all of 1 to 64 handles is served; wait-any and time-outs are
    // refused.
    if (count == 0 || count > 64 || !wait_all || milliseconds != kInfinite) {
        fault("WaitForMultipleObjects with a count, mode or time-out this host does not serve");
        return kWaitFailed;
    }
    for (uint32_t i = 0; i < count; ++i) {
        WaitObject* object = object_of(handles[i], "WaitForMultipleObjects");
        if (object == nullptr)
            return kWaitFailed;
        // Waits in order; an invalid handle further on returns failure even if earlier waits
        // already consumed auto-reset signals.
        wait_for(*object);
    }
    return 0;
}

WIN64_THREAD_STAND_IN int32_t k32_CloseHandle(void* handle)
{
    WaitObject* object = object_of(handle, "CloseHandle");
    if (object == nullptr)
        return 0;
    if (object->is_thread) {
        bool finished;
        {
            std::lock_guard<std::mutex> guard(object->mutex);
            finished = object->signalled;
        }
        if (!finished)
            fault("CloseHandle of a thread still running: the module did not wait for it");
        // Blocks until the thread body returns, even when it had not finished, so the WaitObject
        // is never freed while the thread still uses it.
        object->thread.join();
    }
    object->magic = 0;
    delete object;
    std::lock_guard<std::mutex> guard(record_mutex);
    --record.handles_open;
    return 1;
}

// SYSTEM_INFO, 48 bytes: the processor count at byte 32, the page size at
// byte 4, the allocation granularity at byte 40.
WIN64_THREAD_STAND_IN void k32_GetSystemInfo(uint8_t* info)
{
    std::memset(info, 0, 48);
    const uint32_t page = 4096, granularity = 65536;
    // Example: override 0 and a host whose hardware_concurrency is unknown (0) gives 0, which the
    // next step turns into 1.
    uint32_t processors = reported_processors > 0 ? static_cast<uint32_t>(reported_processors)
                                                  : std::thread::hardware_concurrency();
    if (processors == 0)
        processors = 1;
    const uint16_t architecture_amd64 = 9;
    // Architecture code at byte 0 of the structure.
    std::memcpy(info, &architecture_amd64, 2);
    std::memcpy(info + 4, &page, 4);
    std::memcpy(info + 32, &processors, 4);
    std::memcpy(info + 40, &granularity, 4);
}

}  // namespace pe64
