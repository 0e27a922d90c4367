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

// Logs out unless the switch is off, the transport is broken, another
// operation holds the guard, or this close ends an open while no session is
// logged in; the code of the step (0 when nothing failed).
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
        // close reports no error of its own. The error stored meanwhile may be
        // the open's: the one the last close left until the open connects, or
        // the one of the open's own undoing, which may disconnect before this
        // step. Neither says anything about this close.
        const bool broken = ces.hasStoredError();
        if (broken && !endsOpen) {
            QLOG(Info) << "Sending logout request skipped due to bad state of transport layer.";
            QLOG(Verbose) << "Setting close() error code: " << "TRANSPORT_CONNECTION_BROKEN";
            return Zerv_Error_TRANSPORT_CONNECTION_BROKEN;
        }
        if (!scope.isLocked()) {
            QLOG(Warning) << "Sending Logout message skipped because another task owns the lock: "
                          << log_param_helper(scope.currentTaskName());
        } else if (endsOpen && !ces.isLoggedIn()) {
            // No session to log out of: the instance is fresh or closed, and
            // the open ended here logs in no more.
            QLOG(Warning) << "Sending Logout message skipped because the close interrupted a starting open.";
        } else if (broken) {
            // A session is logged in, but its connection broke: the logout
            // cannot reach the terminal, and the error is the ended open's to
            // report.
            QLOG(Info) << "Sending logout request skipped due to bad state of transport layer.";
        } else {
            // Holding the guard, the close logs out a session that is logged
            // in, whether or not it also ended an open.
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
        // disconnects. Whether that ends a running open decides which error
        // the close reports; whether a session is logged in decides the
        // logout of a close that holds the guard.
        const bool endsOpen = context.ces().interruptOpen();
        int code = logout(context, scope, endsOpen);
        const int disconnectCode = disconnect(context);
        if (code == Zerv_Error_NONE) {
            code = disconnectCode;
        }
        return code;
    }));
}
