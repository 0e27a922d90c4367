// Close and destroy from another thread while an operation runs, an open on
// an open instance while its heartbeat runs, and the log callback's own
// thread: nothing that a running operation uses is freed, and every call ends
// with its code.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include "DriverTestSupport.hpp"
#include "TransactionRecorder.hpp"

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver {
namespace {

using common::LogLevel;
using common::testing::LogCapture;
using testing::Configuration;
using testing::ScriptedTerminal;

class SessionConcurrent : public ::testing::Test {
protected:
    void SetUp() override {
        handle = Zerv_new(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
    }
    void TearDown() override { Zerv_destroy(handle); }

    ScriptedTerminal terminal;
    Configuration configuration{terminal.address()};
    void* handle = nullptr;
};

// A payment through the C interface on its own thread. The terminal answers
// its request with a display request; the payment's status callback then
// holds the payment until the test releases it, so that a close or destroy
// from the test's thread is over while the payment still runs.
struct HeldPayment {
    explicit HeldPayment(void* handle) {
        recorder.onStatus = [this] {
            if (!held.exchange(true)) {
                inCallback.set_value();
                released.wait();
            }
        };
        code = std::async(std::launch::async, [this, handle] {
            return Zerv_processTransaction(handle, &params, &callbacks, &recorder, &result.get());
        });
    }

    bool waitUntilHeld() {
        return inCallback.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    void release() { release_.set_value(); }

    testing::TransactionRecorder recorder;
    Zerv_ITransactionHandler callbacks = recorder.handler();
    Zerv_TransactionParams params = testing::purchaseParams();
    api_c::wrapper<Zerv_TransactionResult> result;
    std::atomic<bool> held{false};
    std::promise<void> inCallback;
    std::promise<void> release_;
    std::shared_future<void> released = release_.get_future().share();
    std::future<int32_t> code;
};

// The close ends while the payment still runs: the payment then fails with
// the broken connection, and nothing it goes on using (instance, engine,
// transport service, its output) has been freed under it; the sanitizer
// builds check every access.
TEST_F(SessionConcurrent, CloseDuringAPaymentDisconnectsWithoutLogoutAndThePaymentFails) {
    terminal.on("PaymentRequest", {ScriptedTerminal::Step::send("display-request.xml")});
    HeldPayment payment(handle);
    ASSERT_TRUE(payment.waitUntilHeld());

    LogCapture log;
    EXPECT_EQ(Zerv_close(handle), Zerv_Error_NONE);
    EXPECT_EQ(log.messages(LogLevel::Warning),
              (std::vector<std::string>{
                  "Skipping locking the driver for close operation: Another operation is in progress: "
                  "[processTransaction], continuing the close operation by force.",
                  "Sending Logout message skipped because another task owns the lock: [processTransaction]"}));
    payment.release();
    EXPECT_EQ(payment.code.get(), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    EXPECT_TRUE(terminal.documents("LogoutRequest").empty());
    EXPECT_TRUE(terminal.waitForRemoteClose());
}

// The destroy ends while the payment still runs: the instance has left the
// registry but is freed only when the payment, which fails with the broken
// connection, returns.
TEST_F(SessionConcurrent, DestroyDuringAPaymentFreesTheInstanceWhenThePaymentReturns) {
    terminal.on("PaymentRequest", {ScriptedTerminal::Step::send("display-request.xml")});
    std::weak_ptr<DriverContext> weak = driver_context::get(handle);
    HeldPayment payment(handle);
    ASSERT_TRUE(payment.waitUntilHeld());

    LogCapture log;
    EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "Destroying the driver while there is any pending operation: [processTransaction]."));
    EXPECT_FALSE(weak.expired());
    payment.release();
    EXPECT_EQ(payment.code.get(), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(terminal.waitForRemoteClose());
    handle = Zerv_new(nullptr, nullptr);
}

TEST_F(SessionConcurrent, OfTwoClosesAtOnceOneIsRefusedAsBusy) {
    terminal.on("LogoutRequest", {ScriptedTerminal::Step::delay(std::chrono::milliseconds(300)),
                                  ScriptedTerminal::Step::send("logout-response.xml")});
    auto first = std::async(std::launch::async, [&] { return Zerv_close(handle); });
    ASSERT_TRUE(terminal.waitForDocument("LogoutRequest"));
    auto second = std::async(std::launch::async, [&] { return Zerv_close(handle); });
    EXPECT_EQ(second.get(), Zerv_Error_POI_IS_BUSY);
    EXPECT_EQ(first.get(), Zerv_Error_NONE);
}

TEST_F(SessionConcurrent, DestroyWhileACallRunsFreesTheInstanceWhenTheCallReturns) {
    ASSERT_EQ(Zerv_close(handle), Zerv_Error_NONE);
    terminal.on("LoginRequest", ScriptedTerminal::silence());
    std::weak_ptr<DriverContext> weak = driver_context::get(handle);

    auto open = std::async(std::launch::async,
                           [&] { return Zerv_open(handle, &*configuration.ecr, &*configuration.poi); });
    ASSERT_TRUE(terminal.waitForDocument("LoginRequest", 2));
    LogCapture log;
    EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Destroying the driver while there is any pending operation: [open]."));
    EXPECT_EQ(open.get(), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    EXPECT_TRUE(weak.expired());
    handle = Zerv_new(nullptr, nullptr);
}

// An open on an open instance while a heartbeat of the old session comes
// due: the test holds the new connection in the making for several periods
// of the old heartbeat. Connecting stops that heartbeat first, so nothing is
// written on the connection being made: both opens and the close succeed, the
// close with its logout, and the new session's heartbeat runs.
TEST(SessionReopenConcurrent, ReopenWhileTheOldHeartbeatComesDueStartsANewSessionThatClosesWithLogout) {
    constexpr int PERIOD_MS = 20;
    ScriptedTerminal terminal;
    terminal.setPingPeriod(PERIOD_MS);
    Configuration configuration{terminal.address()};
    std::unique_ptr<void, api_c::driver_deleter> handle(Zerv_new(nullptr, nullptr));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Zerv_open(handle.get(), &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
    ASSERT_TRUE(terminal.waitForHeartbeats(2)) << "the old session's heartbeat runs";

    core::CoreExchangeService& ces = driver_context::get(handle.get())->ces();
    ces.setConnectingHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(10 * PERIOD_MS)); });
    LogCapture log;
    EXPECT_EQ(Zerv_open(handle.get(), &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
    ces.setConnectingHook(nullptr);
    EXPECT_TRUE(log.find(LogLevel::Error, "[ping-heartbeat]Cancelled because of error").empty())
        << "no heartbeat was written on the connection being made";
    ASSERT_EQ(terminal.connectionCount(), 2u);
    const std::size_t beats = terminal.heartbeats().size();
    EXPECT_TRUE(terminal.waitForHeartbeats(beats + 2)) << "the new session's heartbeat runs";

    EXPECT_EQ(Zerv_close(handle.get()), Zerv_Error_NONE);
    EXPECT_EQ(terminal.documents("LogoutRequest").size(), 1u);
}

struct SelfDestroyingCallback {
    std::atomic<void*> handle{nullptr};
    std::promise<int> code;
    std::atomic<bool> done{false};

    static void callback(void* userData, Zerv_LogLevel /*level*/, const char* /*text*/) {
        auto* self = static_cast<SelfDestroyingCallback*>(userData);
        void* handle = self->handle.load();
        if (handle != nullptr && !self->done.exchange(true)) {
            self->code.set_value(Zerv_destroy(handle));
        }
    }
};

TEST(LogCallbackConcurrent, DestroyFromTheInstancesOwnCallbackIsRefused) {
    SelfDestroyingCallback self;
    void* handle = Zerv_new(&SelfDestroyingCallback::callback, &self);
    ASSERT_NE(handle, nullptr);
    auto code = self.code.get_future();
    self.handle = handle;
    Zerv_setDiagnosticOptions(handle, "validate_utf8=false");  // a line for the callback
    ASSERT_EQ(code.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(code.get(), Zerv_Error_INVALID_CALL);
    EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
}

}  // namespace
}  // namespace quorvel::driver
