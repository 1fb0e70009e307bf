// The DLL entry point of the filter on Windows. The library has no state to
// set up or tear down, so the only work is to turn off the per-thread
// attach and detach notifications, which it has no use for.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    (void)pReserved;  // static or dynamic load makes no difference here
    if (dwReason == DLL_PROCESS_ATTACH)
        (void)DisableThreadLibraryCalls(hInstance);  // an optimisation only; failure changes nothing
    return TRUE;
}
