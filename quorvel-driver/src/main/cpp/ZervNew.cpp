#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>

#include <quorvel/driver/common/Log.hpp>

#include <boost/exception/diagnostic_information.hpp>

using namespace quorvel::driver;

extern "C" void* Zerv_new(void (*logCallback)(void* userData, Zerv_LogLevel level, const char* text),
                          void* userData) {
    try {
        // The registry keeps the only lasting reference; this copy goes on return.
        return driver_context::create(logCallback, userData).get();
    } catch (...) {
        QLOG(Error) << boost::current_exception_diagnostic_information();
        return nullptr;
    }
}
