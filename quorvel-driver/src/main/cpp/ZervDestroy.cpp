#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <memory>

using namespace quorvel::driver;
using namespace quorvel::driver::common;

extern "C" Zerv_Error Zerv_destroy(void* handle) {
    QLOG(Info) << handle_tag(handle) << "Destroying the driver.";
    try {
        if (DriverContext::deliveringContext() == handle) {
            // Freeing the instance here would join the log thread this call runs on.
            QUORVEL_THROW(ERTR_INVALID_CALL_ERROR(
                "Cannot destroy the driver from its own log callback: the callback runs on the driver's log thread."));
        }
        std::shared_ptr<DriverContext> context = driver_context::remove(handle);
        DriverBusyScope scope = context->busyGuard().tryLock(DriverBusyGuard::TASK_DESTROY);
        if (!scope.isLocked()) {
            QLOG(Warning) << "Destroying the driver while there is any pending operation: [" << scope.currentTaskName()
                          << "].";
        }
        // No open that runs or comes later on the instance may connect.
        context->ces().interruptOpensForGood();
        // Guard and reference are released on every way out, so a failed
        // disconnect still ends the instance.
        context->ces().disconnect();
        scope.unlock();
        context.reset();
        return Zerv_Error_NONE;
    } catch (...) {
        QLOG(Error) << boost::current_exception_diagnostic_information();
        return static_cast<Zerv_Error>(driver_adapters::currentExceptionToErrorCode());
    }
}
