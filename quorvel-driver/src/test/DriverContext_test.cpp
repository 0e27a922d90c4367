/*
 * Tests the registry of driver instances behind the C interface. Zerv_new registers a context
 * under its handle, driver_context::get looks one up, remove takes it out, and Zerv_destroy ends
 * the instance together with its threads. Log lines from instances without a callback still reach
 * an instance that has one, tagged with the writer's handle. The last test checks that process
 * exit runs static destruction cleanly while an instance is still open.
 */
#include <quorvel/driver/DriverContext.hpp>

#include "DriverTestSupport.hpp"

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::driver {
namespace {

using common::LogLevel;
using common::testing::LogCapture;
using testing::RecordingCallback;
using testing::tagOf;

TEST(DriverContext, AnInstanceWithACallbackReceivesTheLinesOfEveryInstanceInOrder) {
    RecordingCallback recorder;
    void* silent = Zerv_new(nullptr, nullptr);
    void* listening = Zerv_new(&RecordingCallback::callback, &recorder);
    ASSERT_NE(silent, nullptr);
    ASSERT_NE(listening, nullptr);

    ASSERT_GE(recorder.waitFor("Creating a new Zerv driver v20.1"), 0) << "its own creation line comes first";
    EXPECT_EQ(Zerv_setDiagnosticOptions(silent, "service_id.strict=false"), Zerv_Error_NONE);
    EXPECT_EQ(Zerv_setDiagnosticOptions(listening, "service_id.strict=false"), Zerv_Error_NONE);

    // The silent instance's call returns before the listening one begins, so its end line must sit
    // at a lower index than the other's begin line. This checks ordering across instances.
    const long first = recorder.waitFor(tagOf(silent) + "[func.end:Zerv_setDiagnosticOptions() -> NONE(0)]");
    const long second = recorder.waitFor(tagOf(listening) + "[func.begin:Zerv_setDiagnosticOptions()]");
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(Zerv_destroy(silent), Zerv_Error_NONE);
    EXPECT_EQ(Zerv_destroy(listening), Zerv_Error_NONE);
}

TEST(DriverContext, RegistryKeepsOrderAndNamesUnknownHandles) {
    LogCapture log;
    auto a = driver_context::create(nullptr, nullptr);
    auto b = driver_context::create(nullptr, nullptr);
    auto c = driver_context::create(nullptr, nullptr);
    // The raw handle is kept while the test's own shared pointer is dropped, so the registry still
    // holds the context and remove returns it non-null, leaving a count of 2.
    void* middle = b.get();
    b.reset();

    EXPECT_NE(driver_context::remove(middle), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::Verbose, tagOf(middle) + "remove(): Driver instances count: 2"));
    EXPECT_EQ(driver_context::get(a.get()), a);
    EXPECT_EQ(driver_context::get(c.get()), c);

    // Once unregistered, the handle fails get with a generic exception and remove with the
    // invalid-call error, and both messages end with the handle's tag.
    try {
        driver_context::get(middle);
        FAIL() << "no exception";
    } catch (const common::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot get given driver context: Instance doesn't exist: " + tagOf(middle));
    }
    try {
        driver_context::remove(middle);
        FAIL() << "no exception";
    } catch (const common::ERTR_INVALID_CALL_ERROR& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot pull given driver context: Instance doesn't exist: " + tagOf(middle));
    }
    driver_context::remove(a.get());
    driver_context::remove(c.get());
}

TEST(DriverContext, DestroyEndsEveryThreadOfTheInstance) {
    // threadCount counts the entries of /proc/self/task. Creating an instance with a callback must
    // add threads, and destroy must end every one of them.
    const std::size_t before = testing::threadCount();
    RecordingCallback recorder;
    void* handle = Zerv_new(&RecordingCallback::callback, &recorder);
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(testing::threadCount(), before);
    EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
    EXPECT_EQ(testing::threadCount(), before);
}

TEST(DriverContext, DeleterLogsAFailedDestroy) {
    LogCapture log;
    int unknown = 0;
    // A pointer that is no instance makes destroy fail. The deleter logs the code instead of
    // throwing, and 110 is the code the invalid-call error maps to in the error code tests.
    api_c::driver_deleter()(&unknown);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Failed to destroy driver: [110]"));
}

TEST(DriverContextDeathTest, ExitWithAnOpenInstanceIsClean) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            auto* terminal = new testing::ScriptedTerminal();  // outlives the static destruction on purpose
            terminal->setPingPeriod(20);
            testing::Configuration configuration(terminal->address());
            void* handle = Zerv_new(nullptr, nullptr);
            if (Zerv_open(handle, &*configuration.ecr, &*configuration.poi) != 0 ||
                !terminal->waitForHeartbeats(2)) {
                // _Exit skips static destructors, so code 3 marks a failed setup, distinct from
                // the 0 that the test expects.
                std::_Exit(3);
            }
            std::exit(0);  // static destruction frees the instance that is still open
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::driver
