// Terminals as they are met in the field, through the C interface over
// loopback: one that closes its side as soon as it has answered, and one that
// answers with a document nested as deep as the reader reads and far deeper.

#include "DriverTestSupport.hpp"
#include "TransactionRecorder.hpp"

#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/testing/ScriptedTerminal.hpp>

#include <gtest/gtest.h>

#include <string>

namespace quorvel::driver::testing {
namespace {

using Step = ScriptedTerminal::Step;

// The answer and the end of the connection reach the driver back to back; the
// order in which its reader and its transport thread then run varies from run
// to run, so each case is played many times.
constexpr int RUNS = 25;

class DriverInstance {
public:
    DriverInstance() : handle(Zerv_new(nullptr, nullptr)) {}
    ~DriverInstance() { Zerv_destroy(handle); }
    DriverInstance(const DriverInstance&) = delete;
    DriverInstance& operator=(const DriverInstance&) = delete;

    Zerv_Error open(ScriptedTerminal& terminal) {
        Configuration configuration(terminal.address());
        return Zerv_open(handle, &*configuration.ecr, &*configuration.poi);
    }

    void* handle;
};

TEST(TerminalClosesAfterItsAnswer, AnApprovedPaymentIsReportedAndTheNextCloseFindsTheBrokenConnection) {
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE(run);
        ScriptedTerminal terminal;
        terminal.on("PaymentRequest", {Step::send("payment-response.xml"), Step::close()});
        DriverInstance driver;
        ASSERT_EQ(driver.open(terminal), Zerv_Error_NONE);

        TransactionRecorder recorder;
        api_c::wrapper<Zerv_TransactionResult> result;
        Zerv_TransactionParams params = purchaseParams();
        Zerv_ITransactionHandler callbacks = recorder.handler();
        ASSERT_EQ(Zerv_processTransaction(driver.handle, &params, &callbacks, &recorder, &result.get()),
                  Zerv_Error_NONE);
        EXPECT_EQ(result->status, Zerv_Status_Ok);
        EXPECT_EQ(result->finalTransactionParams.amount, 1234);
        EXPECT_STREQ(result->authorizationCode, "A12345");

        // The connection ended after the answer: the close reports it.
        EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    }
}

TEST(TerminalClosesAfterItsAnswer, ACloseWhoseLogoutIsAnsweredSucceeds) {
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE(run);
        ScriptedTerminal terminal;
        terminal.on("LogoutRequest", {Step::send("logout-response.xml"), Step::close()});
        DriverInstance driver;
        ASSERT_EQ(driver.open(terminal), Zerv_Error_NONE);
        EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_NONE);
        EXPECT_EQ(terminal.documents("LogoutRequest").size(), 1u);
    }
}

// A login answer with `depth` levels of elements inside the login response:
// its deepest element lies `depth + 2` deep.
std::string nested(std::size_t depth) {
    std::string open;
    std::string close;
    open.reserve(depth * 3);
    close.reserve(depth * 4);
    for (std::size_t i = 0; i < depth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return "<Response Result=\"Success\"></Response>" + open + close;
}

// The reader reads elements nested 10000 deep and stops at the next level.
// The transport thread that decodes has a stack of the driver's own size, so
// this holds also where the host's threads have only 1 MiB (a test of its own
// runs this group so).
TEST(DeeplyNestedAnswer, AtTheReadersLimitAndFarBeyondTheOpenFailsWithAFormatError) {
    struct Case {
        const char* name;
        std::size_t depth;
    };
    for (const Case& c : {Case{"at the limit", 9998}, Case{"one beyond", 9999}, Case{"far beyond", 100000}}) {
        SCOPED_TRACE(c.name);
        ScriptedTerminal terminal;
        terminal.on("LoginRequest", {Step::send("login-response.xml", {{"Response", nested(c.depth)}})});
        DriverInstance driver;
        const Zerv_Error opened = driver.open(terminal);
        EXPECT_TRUE(opened == Zerv_Error_MESSAGE_FORMAT || opened == Zerv_Error_TRANSPORT_RECEIVE_MALFORMED_DATA)
            << Zerv_Error_toString(opened);

        // The instance still works: a well-formed login opens the next session.
        ScriptedTerminal next;
        ASSERT_EQ(driver.open(next), Zerv_Error_NONE);
        EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_NONE);
    }
}

}  // namespace
}  // namespace quorvel::driver::testing
