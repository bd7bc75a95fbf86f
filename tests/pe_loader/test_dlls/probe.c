// A small DLL that lets the loader's tests look at what the loader did:
// relocated pointers, the static TLS block and its callback, the entry
// point's notifications, and the conditions a call arrives with. Built
// like the filter's module (MinGW, 4-byte incoming stack alignment).
#include <windows.h>

#include <stdint.h>

#define EXPORT __declspec(dllexport)

// ---- relocations: pointers in initialised data, fixed up at load -------
static const char alpha[] = "alpha";
static const char beta[] = "beta";
EXPORT const char* const probe_strings[2] = {alpha, beta};
EXPORT int probe_counter = 5;
EXPORT int* probe_counter_address(void) { return &probe_counter; }

// ---- static TLS: one variable in the TLS template, read through %fs ----
// (.tls$ sections sort by name between the runtime's .tls start and its
// .tls$ZZZ end marker.)
extern unsigned int _tls_index;
extern char _tls_start;
__attribute__((section(".tls$PROBE"))) EXPORT int probe_tls_value = 0x1234567;

// The address of this thread's copy of probe_tls_value, found the way
// compiled Windows code finds it: TEB -> TLS array -> block of this module.
EXPORT int* probe_tls_slot(void)
{
    char** blocks;
    __asm__ volatile("movl %%fs:0x2c, %0" : "=r"(blocks));
    return (int*)(blocks[_tls_index] + ((char*)&probe_tls_value - &_tls_start));
}

// ---- TLS callback and entry point: a log of notifications --------------
EXPORT int probe_events[16];
EXPORT int probe_event_count = 0;
static void log_event(int code)
{
    if (probe_event_count < 16)
        probe_events[probe_event_count++] = code;
}

static void NTAPI tls_callback(PVOID module, DWORD reason, PVOID reserved)
{
    (void)module;
    (void)reserved;
    log_event(100 + (int)reason);
}
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK probe_tls_callback = tls_callback;

EXPORT uint32_t probe_attach_handle = 0;
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    log_event((int)reason);
    if (reason == DLL_PROCESS_ATTACH) {
        probe_attach_handle = (uint32_t)(uintptr_t)instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// ---- calls: arguments, conventions and the state a call arrives with ----
EXPORT int probe_add(int a, int b, int c) { return a + 10 * b + 100 * c; }
EXPORT int __stdcall probe_stdcall_add(int a, int b) { return a + b; }

// Stack pointer at the caller's call instruction (just above the return address).
__attribute__((naked)) EXPORT uint32_t probe_stack_at_call(void)
{
    __asm__("lea 4(%esp), %eax\n\tret");
}

__attribute__((naked)) EXPORT uint32_t probe_control_word(void)
{
    __asm__("sub $4, %esp\n\tfnstcw (%esp)\n\tmovzwl (%esp), %eax\n\tadd $4, %esp\n\tret");
}

// Deliberate faults, one per rule the host-call checks enforce.
__attribute__((naked)) EXPORT void probe_clobber_ebx(void) { __asm__("mov $1, %ebx\n\tret"); }
__attribute__((naked)) EXPORT void probe_clobber_ebp(void) { __asm__("mov $1, %ebp\n\tret"); }
__attribute__((naked)) EXPORT void probe_leave_mmx(void) { __asm__("pxor %mm0, %mm0\n\tret"); }
__attribute__((naked)) EXPORT void probe_set_extended_precision(void)
{
    __asm__("push $0x037F\n\tfldcw (%esp)\n\tadd $4, %esp\n\tret");
}
__attribute__((naked)) EXPORT void probe_leave_x87_value(void) { __asm__("fld1\n\tret"); }
__attribute__((naked)) EXPORT void probe_flush_denormals(void)
{
    __asm__("sub $4, %esp\n\tstmxcsr (%esp)\n\torl $0x8040, (%esp)\n\tldmxcsr (%esp)\n\tadd $4, %esp\n\tret");
}

// Heap use through the stand-ins.
#include <malloc.h>
#include <stdlib.h>
EXPORT void* probe_malloc(size_t bytes) { return malloc(bytes); }
EXPORT void probe_free(void* block) { free(block); }
EXPORT void* probe_aligned_malloc(size_t bytes, size_t alignment) { return _aligned_malloc(bytes, alignment); }
EXPORT void probe_aligned_free(void* block) { _aligned_free(block); }
