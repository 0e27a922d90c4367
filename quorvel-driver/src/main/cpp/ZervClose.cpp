#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <memory>

using namespace quorvel::driver;
using namespace quorvel::driver::common;

namespace {

const char* const FAILED = "Close operation failed: ";

// Logs out unless the switch is off, this close ends a running open, the
// transport is broken or another operation holds the guard; the code of the
// step (0 when nothing failed).
int logout(DriverContext& context, const DriverBusyScope& scope, bool endsOpen) {
    core::CoreExchangeService& ces = context.ces();
    try {
        if (!ces.config().login.get()) {
            QLOG(Warning) << "Sending Logout message skipped due to configuration.";
            return Zerv_Error_NONE;
        }
        // A close that interrupts a running open ends it as it ends any other
        // operation: the open fails with the broken-connection error (or as
        // busy, when it comes to the guard while this close holds it) and the
        // close reports no error of its own. The error stored meanwhile is
        // the open's: the one the last close left until the open connects,
        // or the one of the open's own undoing, which may disconnect before
        // this step. Neither says anything about this close. Nor is there a
        // session of its own to log out of, even when the open had not yet
        // claimed the guard and this close holds it.
        if (!endsOpen && ces.hasStoredError()) {
            QLOG(Info) << "Sending logout request skipped due to bad state of transport layer.";
            QLOG(Verbose) << "Setting close() error code: " << "TRANSPORT_CONNECTION_BROKEN";
            return Zerv_Error_TRANSPORT_CONNECTION_BROKEN;
        }
        if (!scope.isLocked()) {
            QLOG(Warning) << "Sending Logout message skipped because another task owns the lock: "
                          << log_param_helper(scope.currentTaskName());
        } else if (endsOpen) {
            QLOG(Warning) << "Sending Logout message skipped because the close interrupted a starting open.";
        } else {
            QLOG(Verbose) << "Trying to logout.";
            ces.logout();
        }
        return Zerv_Error_NONE;
    } catch (...) {
        call_frame::logFailure(to_string(FAILED, "logout has failed with: "));
        return driver_adapters::currentExceptionToErrorCode();
    }
}

int disconnect(DriverContext& context) {
    core::CoreExchangeService& ces = context.ces();
    try {
        if (ces.config().connect.get()) {
            QLOG(Verbose) << "Trying to disconnect.";
            ces.disconnect();
        } else {
            QLOG(Warning) << "Disconnect skipped due to configuration.";
        }
        return Zerv_Error_NONE;
    } catch (...) {
        call_frame::logFailure(to_string(FAILED, "transport layer disconnecting has failed with: "));
        return driver_adapters::currentExceptionToErrorCode();
    }
}

}  // namespace

extern "C" Zerv_Error Zerv_close(void* handle) {
    // The frame's catch-all, with the close's own prefix; the look-up comes before any line.
    return static_cast<Zerv_Error>(call_frame::run(handle, "Zerv_close", FAILED, [](DriverContext& context) {
        DriverBusyScope scope = context.busyGuard().tryLock(DriverBusyGuard::TASK_CLOSE);
        if (!scope.isLocked()) {
            if (scope.currentTaskName() == DriverBusyGuard::TASK_CLOSE) {
                QUORVEL_THROW(ERTR_DRIVER_IS_BUSY_ERROR(
                    "Failed to lock the driver for close operation: Another close operation is in progress."));
            }
            QLOG(Warning) << "Skipping locking the driver for close operation: Another operation is in progress: "
                          << log_param_helper(scope.currentTaskName())
                          << ", continuing the close operation by force.";
        }
        // An open still starting must not connect, log in or start the
        // heartbeat after this close: it is interrupted before the close
        // disconnects. Whether that ends a running open decides the logout,
        // not who holds the guard: the open takes its ticket before the guard.
        const bool endsOpen = context.ces().interruptOpen();
        int code = logout(context, scope, endsOpen);
        const int disconnectCode = disconnect(context);
        if (code == Zerv_Error_NONE) {
            code = disconnectCode;
        }
        return code;
    }));
}
