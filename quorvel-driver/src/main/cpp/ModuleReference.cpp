#include <quorvel/driver/ModuleReference.hpp>

#ifdef _WIN32

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/String.hpp>

#include <windows.h>

namespace quorvel {
namespace driver {

namespace {

// An address inside the module: the reference is taken to whichever module
// holds it (the DLL; a program that links the library statically refers to
// itself, which changes nothing).
const char g_addressInModule = 0;

}  // namespace

ModuleReference::ModuleReference() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&g_addressInModule),
                            &module)) {
        const DWORD error = GetLastError();
        QUORVEL_THROW(common::Exception(
            common::to_string("Cannot keep the driver's module loaded: GetModuleHandleExW has failed with: [", error,
                              "].")));
    }
    m_module = module;
}

ModuleReference::~ModuleReference() {
    FreeLibrary(static_cast<HMODULE>(m_module));
}

}  // namespace driver
}  // namespace quorvel

#else

namespace quorvel {
namespace driver {

ModuleReference::ModuleReference() = default;
ModuleReference::~ModuleReference() = default;

}  // namespace driver
}  // namespace quorvel

#endif
