// The entry point of quorvel-driver.dll. mingw-w64's start-up code calls it on
// every notification, and at DLL_PROCESS_DETACH before it destroys the DLL's
// static objects.
//
// A detach with a non-null `reserved` is the process ending (the application
// returned from main or called exit): Windows has already ended every other
// thread of the process, the driver's threads included. The registry then
// leaves the instances that the application did not destroy to the system;
// tearing them down would wait forever for I/O and threads that are gone. A
// detach with a null `reserved` is FreeLibrary dropping the last reference,
// which happens only once no instance is left: each instance keeps the DLL
// loaded (ModuleReference).

#include <quorvel/driver/DriverContext.hpp>

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    static_cast<void>(instance);
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        quorvel::driver::driver_context::processEnding();
    }
    return TRUE;
}
