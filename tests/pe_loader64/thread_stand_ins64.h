// Stand-ins for the KERNEL32 thread and event functions a 64-bit module's
// worker pool imports: CreateThread, CreateEventW, SetEvent,
// WaitForSingleObject, WaitForMultipleObjects, CloseHandle, GetSystemInfo.
//
// A thread is a host thread (std::thread) with a thread environment block
// of its own behind %gs (prepare_windows_thread), calling the module's
// thread function with the Windows x64 convention. An event is a mutex, a
// condition variable and a flag. Handles point at these objects; the
// record below tells tests what the module made, whether its threads did
// work, and whether it stopped and closed everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pe64 {

struct ThreadRecord {
    int threads_made = 0;
    int threads_running = 0;     // thread functions that have not returned
    int handles_open = 0;        // threads and events not yet closed
    int threads_refused = 0;
    // CPU seconds of each thread the module made, taken when its thread
    // function returned: work done there and not on the calling thread.
    std::vector<double> thread_cpu_seconds;
    std::vector<std::string> faults;
};

// A copy of the record (under its lock), and a reset of it.
ThreadRecord thread_record();
void reset_thread_record();

// What GetSystemInfo reports as the processor count (0: this machine's).
void set_reported_processors(int count);
// CreateThread fails (returns null) while this is set.
void set_refuse_threads(bool refuse);

#define WIN64_THREAD_STAND_IN __attribute__((ms_abi))
WIN64_THREAD_STAND_IN void* k32_CreateThread(void* security, size_t stack, void* function, void* parameter,
                                             uint32_t flags, uint32_t* thread_id);
WIN64_THREAD_STAND_IN void* k32_CreateEventW(void* security, int32_t manual_reset, int32_t initial,
                                             const char16_t* name);
WIN64_THREAD_STAND_IN int32_t k32_SetEvent(void* handle);
WIN64_THREAD_STAND_IN uint32_t k32_WaitForSingleObject(void* handle, uint32_t milliseconds);
WIN64_THREAD_STAND_IN uint32_t k32_WaitForMultipleObjects(uint32_t count, void* const* handles, int32_t wait_all,
                                                          uint32_t milliseconds);
WIN64_THREAD_STAND_IN int32_t k32_CloseHandle(void* handle);
WIN64_THREAD_STAND_IN void k32_GetSystemInfo(uint8_t* info);
#undef WIN64_THREAD_STAND_IN

}  // namespace pe64
