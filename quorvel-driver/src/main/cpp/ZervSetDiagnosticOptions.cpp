/*
 * Exported C entry that reads a text of diagnostic options and applies it to the session branch of
 * the configuration's option tree. Inside the call frame it checks the text's UTF-8, takes the
 * busy guard, refuses a text of only whitespace, parses into a fresh tree, and only then updates
 * the session tree. Any exception leaves as an error code.
 */
#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace quorvel::driver;
using namespace quorvel::driver::common;

extern "C" Zerv_Error Zerv_setDiagnosticOptions(void* handle, const char* diagnosticOptions) {
    // Checked before the handle look-up, so a NULL text gets PARAM_IS_NULL with no func.begin or
    // func.end line.
    if (call_frame::isNull(diagnosticOptions, "diagnosticOptions")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    return static_cast<Zerv_Error>(call_frame::run(
        handle, "Zerv_setDiagnosticOptions", "Zerv_setDiagnosticOptions has failed with: ", [&](DriverContext& context) {
            nexo::NexoConfig& config = context.ces().config();
            // With validate_utf8 off, an invalid text only logs a Warning and the call goes on.
            driver_adapters::validateUtf8Field<ERTR_INVALID_CALL_ERROR>("diagnosticOptions", diagnosticOptions,
                                                                        config.validate_utf8.get());
            DriverBusyScope scope = context.busyGuard().lock(DriverBusyGuard::TASK_SET_DIAGNOSTIC_OPTIONS);
            QLOG(Debug) << "Setting diagnostic options: " << diagnosticOptions;
            // The tree reader takes an empty text as "nothing to load"; here it is
            // a text that cannot be read, reported as a failure.
            if (std::all_of(diagnosticOptions, diagnosticOptions + std::strlen(diagnosticOptions),
                            [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
                QUORVEL_THROW(Exception("Property tree is not loaded: Given content is empty."));
            }
            auto tree = config.options.tree().session();
            // Parsed into a new tree first: a text that cannot be read changes nothing.
            boost::property_tree::ptree options;
            ptree_from_any(options, diagnosticOptions);
            ptree_update(options, *tree);
            // A parse failure throws before this point, and the frame turns it into the returned
            // code.
            return static_cast<int>(Zerv_Error_NONE);
        }));
}
