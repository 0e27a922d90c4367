#pragma once

namespace quorvel {
namespace driver {

// Keeps the module that holds the driver's code (the Windows DLL) loaded while
// the holder lives. A driver instance holds one: FreeLibrary by an application
// that still has instances then only drops its own reference, and the DLL,
// with the threads of those instances, stays until they are destroyed. The
// holder releases it last, once its threads have ended; the application holds
// its own reference while it calls into the DLL, so the release never unloads
// the code that makes it. Elsewhere the library cannot be unloaded under its
// threads' feet by the application's doing, and this holds nothing.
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
