// The library's entry routine. The module's static objects are built before
// it runs; it has nothing else to set up or tear down.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
