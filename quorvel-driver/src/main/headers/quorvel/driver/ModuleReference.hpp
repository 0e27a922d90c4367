#pragma once

namespace quorvel {
namespace driver {

// Keeps the module that holds the driver's code (the Windows DLL) loaded while
// the holder lives. A driver instance holds one, so FreeLibrary by an
// application that still has instances only drops the application's own
// reference, and the DLL stays loaded with the threads of those instances.
// The holder releases it last, once its threads have ended, in the DLL's own
// code on the thread that lets the instance's last reference go: should that
// be the DLL's last reference, the DLL is unmapped under the code that made
// the release. That is safe only as long as the application still holds its
// own reference: before its FreeLibrary, and not during that call. It is not
// when the application calls into the DLL after its FreeLibrary (Zerv_destroy
// on an instance it left alive), nor when a log callback holds the last
// reference to an instance while it is destroyed. Elsewhere the library cannot
// be unloaded under its threads' feet by the application's doing, and this
// holds nothing.
class ModuleReference {
public:
    // Adds a reference to the module; Exception when the system refuses.
    ModuleReference();
    ~ModuleReference();

    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;

private:
#ifdef _WIN32
    void* m_module = nullptr;
#endif
};

}  // namespace driver
}  // namespace quorvel
