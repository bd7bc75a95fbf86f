// A DLL importing functions the test host has no stand-ins for.
#include <windows.h>

__declspec(dllexport) int unknown_imports_use(void)
{
    Beep(440, 10);
    return MessageBoxA(NULL, "x", "y", 0);
}
