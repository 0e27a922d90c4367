/*
 * Exported C entries that return the driver's version text and, as the interface version, its
 * major number.
 */
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Version.hpp>

extern "C" const char* Zerv_getVersion(void) {
    return quorvel::driver::common::getVersion();
}

extern "C" int32_t Zerv_getApiVersion(void) {
    return quorvel::driver::common::getMajorVersion();
}
