// Entry point of the Windows module. The filter has no start-up work of its
// own: on process attach it only turns off the per-thread notifications it
// has no use for, and it reports success for every notification.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
