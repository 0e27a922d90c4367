/*
 * Tests how failures map to the C interface's error numbers. error_format prints a code as a name
 * with the number, and currentExceptionToErrorCode classifies the exception in flight. toErrorCode
 * turns an operation's status and reason into a code, with a fallback chosen by the caller. The
 * UTF-8 helpers find the first invalid byte of a text and then either throw or warn. The
 * table-driven tests label each case, so a failure names the case that broke.
 */
#include <quorvel/driver/DriverAdapters.hpp>

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::driver {
namespace {

using namespace common;
using driver_adapters::currentExceptionToErrorCode;
using testing::LogCapture;

std::string printed(int code) {
    std::stringstream out;
    // A code with no known name prints as UNKNOWN, as 42 does.
    out << api_c::error_format(code);
    return out.str();
}

TEST(ErrorFormat, PrintsNameAndNumber) {
    EXPECT_EQ(printed(0), "NONE(0)");
    EXPECT_EQ(printed(107), "POI_IS_BUSY(107)");
    EXPECT_EQ(printed(42), "UNKNOWN(42)");
}

// The mapping runs inside the catch block because it reads the exception currently being handled.
// A thrower that returns yields -1 and a failure.
int codeOf(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return currentExceptionToErrorCode();
    }
    ADD_FAILURE() << "nothing thrown";
    return -1;
}

// Each thrower built here carries the same message, so only the exception type decides the code.
template <typename E>
std::function<void()> raise() {
    return [] { throw E("failure"); };
}

std::function<void()> raiseWithReason(nexo::ErrorReason reason) {
    // The reason is attached as boost error info on a plain Exception, which has no code of its
    // own.
    return [reason] { throw Exception("Failed to login.") << nexo::tag_nexo_error_reason(reason); };
}

TEST(CurrentExceptionToErrorCode, MapsEveryFailureClassInOrder) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
        int code;
    };
    // A receive time-out carrying LoggedOut still gives 105, so the type decides before any
    // attached reason. A plain Exception with no reason or with an unmapped one such as Refusal
    // gives 1, and so does anything outside the family.
    const std::vector<Case> cases = {
        {"ERTR01", raise<ERTR01>(), 102},
        {"ERTR02", raise<ERTR02>(), 104},
        {"ERTR03", raise<ERTR03>(), 104},
        {"ERTR_RECEIVE_TIMEOUT", raise<ERTR_RECEIVE_TIMEOUT>(), 105},
        {"ERTR_MALFORMED_DATA", raise<ERTR_MALFORMED_DATA>(), 106},
        {"ERTR_TRANSPORT_DISCONNECT_ERROR", raise<ERTR_TRANSPORT_DISCONNECT_ERROR>(), 103},
        {"ERTR_UNSUPPORTED_FEATURE_ERROR", raise<ERTR_UNSUPPORTED_FEATURE_ERROR>(), 101},
        {"ERTR_MESSAGE_PARSING_ERROR", raise<ERTR_MESSAGE_PARSING_ERROR>(), 109},
        {"ERTR_INVALID_CALL_ERROR", raise<ERTR_INVALID_CALL_ERROR>(), 110},
        {"ERTR_DRIVER_IS_BUSY_ERROR", raise<ERTR_DRIVER_IS_BUSY_ERROR>(), 107},
        {"a time-out carrying a reason is still a time-out",
         [] { throw ERTR_RECEIVE_TIMEOUT("late") << nexo::tag_nexo_error_reason(nexo::ErrorReason::LoggedOut); }, 105},
        {"Exception without reason", raise<Exception>(), 1},
        {"reason Busy", raiseWithReason(nexo::ErrorReason::Busy), 107},
        {"reason DeviceOut", raiseWithReason(nexo::ErrorReason::DeviceOut), 107},
        {"reason NotAllowed", raiseWithReason(nexo::ErrorReason::NotAllowed), 107},
        {"reason LoggedOut", raiseWithReason(nexo::ErrorReason::LoggedOut), 108},
        {"reason MessageFormat", raiseWithReason(nexo::ErrorReason::MessageFormat), 109},
        {"reason UnavailableDevice", raiseWithReason(nexo::ErrorReason::UnavailableDevice), 101},
        {"reason UnavailableService", raiseWithReason(nexo::ErrorReason::UnavailableService), 101},
        {"reason Refusal", raiseWithReason(nexo::ErrorReason::Refusal), 1},
        {"std::runtime_error", [] { throw std::runtime_error("outside the family"); }, 1},
        {"an int", [] { throw 5; }, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeOf(c.thrower), c.code) << c.what;
    }
}

TEST(ToErrorCode, OkAndPartialSucceedAndReasonsMapOrFallBack) {
    using nexo::ErrorReason;
    using nexo::OperationStatus;
    struct Case {
        OperationStatus status;
        ErrorReason reason;
        int code;
    };
    // Ok and Partial give 0 whatever the reason. For Nok, the reason picks the same codes as it
    // does for exceptions. Unmapped reasons such as Refusal and Aborted, and the Undefined status,
    // take the fallback, which is 77 here.
    const std::vector<Case> cases = {
        {OperationStatus::Ok, ErrorReason::None, 0},
        {OperationStatus::Partial, ErrorReason::Busy, 0},
        {OperationStatus::Nok, ErrorReason::Busy, 107},
        {OperationStatus::Nok, ErrorReason::DeviceOut, 107},
        {OperationStatus::Nok, ErrorReason::NotAllowed, 107},
        {OperationStatus::Nok, ErrorReason::LoggedOut, 108},
        {OperationStatus::Nok, ErrorReason::MessageFormat, 109},
        {OperationStatus::Nok, ErrorReason::UnavailableDevice, 101},
        {OperationStatus::Nok, ErrorReason::UnavailableService, 101},
        {OperationStatus::Nok, ErrorReason::Refusal, 77},
        {OperationStatus::Nok, ErrorReason::Aborted, 77},
        {OperationStatus::Undefined, ErrorReason::None, 77},
    };
    for (const Case& c : cases) {
        // Status and reason print as integers, so a failing row identifies itself.
        EXPECT_EQ(driver_adapters::toErrorCode(nexo::Result(c.status, c.reason), 77), c.code)
            << static_cast<int>(c.status) << "/" << static_cast<int>(c.reason);
    }
}

TEST(ValidateUtf8Field, ReportsTheFirstInvalidByte) {
    struct Case {
        std::string text;
        long index;  // -1: valid
    };
    // The index is that of the first byte breaking a sequence. Where a sequence runs into the end
    // of the text, the index equals the text's length, as two cases show.
    const std::vector<Case> cases = {
        {"", -1},
        {"plain ascii", -1},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", -1},
        {"ab\xC3\x28", 3},
        {"\xE2\x82", 2},
        {"\x80", 0},
        {"ok\xBF", 2},
        {"x\xF8yz", 1},
        {"\xFF", 0},
        {"smile \xF0\x9F\x98", 9},
        {"\xC3", 1},
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the text and its terminator, so that ASan catches a read past it.
        std::vector<char> exact(c.text.begin(), c.text.end());
        // The vector has no terminator of its own, and the scan stops only at a NUL byte.
        exact.push_back('\0');
        const char* heap = exact.data();
        const auto index = driver_adapters::findInvalidUtf8Byte(heap);
        if (c.index < 0) {
            EXPECT_FALSE(index) << c.text;
        } else {
            ASSERT_TRUE(index) << c.text;
            EXPECT_EQ(static_cast<long>(*index), c.index) << c.text;
        }
    }
    // A null text counts as valid and yields no index.
    EXPECT_FALSE(driver_adapters::findInvalidUtf8Byte(nullptr));
}

TEST(ValidateUtf8Field, StrictThrowsNamingTheFieldOtherwiseWarns) {
    LogCapture log;
    try {
        // Strict mode throws the given type with the index in the message and attaches the field
        // name as tag_name error info.
        driver_adapters::validateUtf8Field<ERTR_INVALID_CALL_ERROR>("diagnosticOptions", "ab\xC3\x28", true);
        FAIL() << "no exception";
    } catch (const ERTR_INVALID_CALL_ERROR& e) {
        EXPECT_STREQ(e.what(), "UTF-8 validation failed. First invalid byte: [3]");
        ASSERT_NE(boost::get_error_info<tag_name>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<tag_name>(e), "diagnosticOptions");
    }
    // Clearing the log leaves only the non-strict call's output: one warning, with the field name
    // as a [tag:...] prefix.
    log.clear();
    driver_adapters::validateUtf8Field<ERTR_INVALID_CALL_ERROR>("diagnosticOptions", "ab\xC3\x28", false);
    EXPECT_EQ(log.messages(LogLevel::Warning),
              std::vector<std::string>{"[tag:diagnosticOptions]UTF-8 validation failed. First invalid byte: [3]"});
    // A null text must not throw even in strict mode, matching findInvalidUtf8Byte(nullptr).
    driver_adapters::validateUtf8Field<ERTR_INVALID_CALL_ERROR>("diagnosticOptions", nullptr, true);
}

}  // namespace
}  // namespace quorvel::driver
