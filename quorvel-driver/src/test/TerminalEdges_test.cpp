// Terminals as they are met in the field, through the C interface over
// loopback: one that closes its side as soon as it has answered, and one that
// answers with a document nested as deep as the reader reads and far deeper.

#include "DriverTestSupport.hpp"
#include "TransactionRecorder.hpp"

#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/testing/ScriptedTerminal.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver::testing {
namespace {

using Step = ScriptedTerminal::Step;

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

// The terminal shows a status, answers and closes its side at once. While the
// application is still in its status callback, the answer is cached and the
// end of the connection stored behind it: the payment is still reported as
// approved, and the close then finds the broken connection.
TEST(TerminalClosesAfterItsAnswer, AnApprovedPaymentIsReportedAndTheNextCloseFindsTheBrokenConnection) {
    ScriptedTerminal terminal;
    terminal.on("PaymentRequest", {Step::send("display-request.xml", {{"DisplayReference", "1"}}),
                                   Step::send("payment-response.xml"), Step::close()});
    DriverInstance driver;
    ASSERT_EQ(driver.open(terminal), Zerv_Error_NONE);

    TransactionRecorder recorder;
    recorder.onStatus = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    api_c::wrapper<Zerv_TransactionResult> result;
    Zerv_TransactionParams params = purchaseParams();
    Zerv_ITransactionHandler callbacks = recorder.handler();
    ASSERT_EQ(Zerv_processTransaction(driver.handle, &params, &callbacks, &recorder, &result.get()), Zerv_Error_NONE);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started", "status:WaitingForCard"}));
    EXPECT_EQ(result->status, Zerv_Status_Ok);
    EXPECT_EQ(result->finalTransactionParams.amount, 1234);
    EXPECT_STREQ(result->authorizationCode, "A12345");

    EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
}

// The logout answer and the end of the connection reach the driver back to
// back; which of its reader and its transport thread runs first varies from
// run to run, so the close is played many times.
TEST(TerminalClosesAfterItsAnswer, ACloseWhoseLogoutIsAnsweredSucceeds) {
    for (int run = 0; run < 25; ++run) {
        SCOPED_TRACE(run);
        ScriptedTerminal terminal;
        terminal.on("LogoutRequest", {Step::send("logout-response.xml"), Step::close()});
        DriverInstance driver;
        ASSERT_EQ(driver.open(terminal), Zerv_Error_NONE);
        EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_NONE);
        EXPECT_EQ(terminal.documents("LogoutRequest").size(), 1u);
    }
}

// The driver owes the terminal a reply (the display response it asked for, or
// the abort request of an abort asked for in the status callback) when the
// terminal has already answered and closed its side: the callback takes long
// enough for both to arrive before the reply is written. The reply cannot go
// out, but the answer that arrived decides the transaction; without an answer
// the transaction ends with the broken connection, and so does a dual
// transaction whose payment request cannot go out.
TEST(TerminalClosesAfterItsAnswer, AReplyThatCannotGoOutLeavesTheAnswerToDecide) {
    struct Case {
        const char* name;
        Zerv_TransactionMode mode;
        const char* request;
        std::vector<Step> steps;
        bool abortInStatusCallback;
        Zerv_Error expected;
    };
    const Step display = Step::send("display-request.xml", {{"DisplayReference", "1"}, {"ResponseRequired", "true"}});
    const Step statusOnly = Step::send("display-request.xml", {{"DisplayReference", "1"}});
    const Step answer = Step::send("payment-response.xml");
    const Step later = Step::delay(std::chrono::milliseconds(30));
    const Case cases[] = {
        {"display response owed, answered", Zerv_TransactionMode_Direct, "PaymentRequest",
         {display, answer, Step::close()}, false, Zerv_Error_NONE},
        {"abort owed, answered 30 ms later", Zerv_TransactionMode_Direct, "PaymentRequest",
         {statusOnly, later, answer, Step::close()}, true, Zerv_Error_NONE},
        {"display response owed, not answered", Zerv_TransactionMode_Direct, "PaymentRequest",
         {display, Step::close()}, false, Zerv_Error_TRANSPORT_CONNECTION_BROKEN},
        {"abort owed, not answered", Zerv_TransactionMode_Direct, "PaymentRequest",
         {statusOnly, later, Step::close()}, true, Zerv_Error_TRANSPORT_CONNECTION_BROKEN},
        {"dual payment request after the close", Zerv_TransactionMode_Dual, "CardAcquisitionRequest",
         {Step::send("card-acquisition-response.xml"), Step::close()}, false,
         Zerv_Error_TRANSPORT_CONNECTION_BROKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTerminal terminal;
        terminal.on(c.request, c.steps);
        DriverInstance driver;
        ASSERT_EQ(driver.open(terminal), Zerv_Error_NONE);

        TransactionRecorder recorder;
        const auto takeTime = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
        recorder.onStatus = [&] {
            if (c.abortInStatusCallback) {
                EXPECT_EQ(Zerv_abortProcessingTransaction(driver.handle), Zerv_Error_NONE);
            }
            takeTime();
        };
        recorder.onDual = [&](void*, Zerv_IntermediateTransactionResult*, Zerv_MutableDualTransactionParams*) {
            takeTime();
        };
        api_c::wrapper<Zerv_TransactionResult> result;
        Zerv_TransactionParams params = purchaseParams(c.mode);
        Zerv_ITransactionHandler callbacks = recorder.handler();
        EXPECT_EQ(Zerv_processTransaction(driver.handle, &params, &callbacks, &recorder, &result.get()), c.expected);
        if (c.expected == Zerv_Error_NONE) {
            EXPECT_EQ(recorder.events, (std::vector<std::string>{"started", "status:WaitingForCard"}));
            EXPECT_EQ(result->status, Zerv_Status_Ok);
            EXPECT_EQ(result->finalTransactionParams.amount, 1234);
            EXPECT_STREQ(result->authorizationCode, "A12345");
        }
        // Nothing reached the terminal after its close.
        EXPECT_EQ(terminal.documents("DisplayResponse").size(), 0u);
        EXPECT_EQ(terminal.documents("AbortRequest").size(), 0u);
        EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    }
}

// The terminal asks for its replies, answers and ends the connection at once,
// while the driver's first reply is still unread on its side: a close then
// goes out as a reset, and so does a reset. The status callback returns at
// once (or another thread aborts), so the driver learns of the end when a
// reply it owes is refused, often before it has read the answer off the
// socket. The answer decides every time; without one the operation ends with
// the broken connection at once: no write waits out its bound for the end to
// be read or recorded. Each case is played many times, since where the end
// meets the driver varies from run to run.
TEST(TerminalEndsRightAfterItsAnswer, TheAnswerDecidesHoweverTheDriverLearnsOfTheEnd) {
    common::testing::LogCapture log(common::LogLevel::Warning);
    enum class Operation { Payment, Cheque, PinChange };
    struct Case {
        const char* name;
        Operation operation;
        std::vector<Step> steps;
        bool abortFromAnotherThread;
        Zerv_Error expected;
    };
    const Step display = Step::send("display-request.xml", {{"DisplayReference", "1"}, {"ResponseRequired", "true"}});
    const Step statusOnly = Step::send("display-request.xml", {{"DisplayReference", "1"}});
    const Step payment = Step::send("payment-response.xml");
    const Step card = Step::send("card-acquisition-response.xml");
    const Step soon = Step::delay(std::chrono::milliseconds(5));
    const Case cases[] = {
        {"payment, two replies owed, close", Operation::Payment, {display, display, payment, Step::close()}, false,
         Zerv_Error_NONE},
        {"payment, a reply owed, reset", Operation::Payment, {display, payment, Step::reset()}, false,
         Zerv_Error_NONE},
        {"payment, six replies owed, reset", Operation::Payment,
         {display, display, display, display, display, display, payment, Step::reset()}, false, Zerv_Error_NONE},
        {"payment, six replies owed, close", Operation::Payment,
         {display, display, display, display, display, display, payment, Step::close()}, false, Zerv_Error_NONE},
        {"cheque, abort from another thread, close", Operation::Cheque, {statusOnly, soon, payment, Step::close()},
         true, Zerv_Error_NONE},
        {"cheque, two replies owed, reset", Operation::Cheque, {display, display, payment, Step::reset()}, false,
         Zerv_Error_NONE},
        {"PIN change, two replies owed, reset", Operation::PinChange, {display, display, card, Step::reset()}, false,
         Zerv_Error_NONE},
        {"payment, two replies owed, no answer, close", Operation::Payment, {display, display, Step::close()}, false,
         Zerv_Error_TRANSPORT_CONNECTION_BROKEN},
        {"cheque, abort from another thread, no answer, reset", Operation::Cheque, {statusOnly, soon, Step::reset()},
         true, Zerv_Error_TRANSPORT_CONNECTION_BROKEN},
        {"PIN change, two replies owed, no answer, reset", Operation::PinChange, {display, display, Step::reset()},
         false, Zerv_Error_TRANSPORT_CONNECTION_BROKEN},
    };
    // One terminal and one instance per case: each run opens a new connection,
    // as a till does after the terminal ended the last one.
    constexpr int RUNS = 25;
    for (const Case& c : cases) {
        const char* request = c.operation == Operation::PinChange ? "CardAcquisitionRequest" : "PaymentRequest";
        ScriptedTerminal terminal;
        DriverInstance driver;
        for (int run = 0; run < RUNS; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            terminal.on(request, c.steps);
            ASSERT_EQ(driver.open(terminal), Zerv_Error_NONE);

            std::thread aborter;
            if (c.abortFromAnotherThread) {
                aborter = std::thread([&] {
                    if (terminal.waitForDocument(request)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        Zerv_abortProcessingTransaction(driver.handle);
                    }
                });
            }
            Zerv_Error code = Zerv_Error_NONE;
            Zerv_Status status = Zerv_Status_Undefined;
            if (c.operation == Operation::PinChange) {
                api_c::wrapper<Zerv_PinChangeResult> result;
                code = static_cast<Zerv_Error>(Zerv_pinChange(driver.handle, &result.get()));
                status = result->status;
            } else {
                api_c::wrapper<Zerv_TransactionResult> result;
                Zerv_TransactionParams params = purchaseParams();
                if (c.operation == Operation::Cheque) {
                    Zerv_CheckParams cheque{const_cast<char*>("TRACK"), nullptr};
                    code = static_cast<Zerv_Error>(
                        Zerv_processCheckTransaction(driver.handle, &params, &cheque, &result.get()));
                } else {
                    TransactionRecorder recorder;
                    Zerv_ITransactionHandler callbacks = recorder.handler();
                    code = static_cast<Zerv_Error>(
                        Zerv_processTransaction(driver.handle, &params, &callbacks, &recorder, &result.get()));
                }
                status = result->status;
            }
            if (aborter.joinable()) {
                aborter.join();
            }
            EXPECT_EQ(code, c.expected);
            if (c.expected == Zerv_Error_NONE) {
                EXPECT_EQ(status, Zerv_Status_Ok);
            }
            EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
        }
    }
    EXPECT_EQ(log.count("The end of the connection was not"), 0u);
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

// The reader reads elements nested 10000 deep, unknown ones included, and
// stops at the next level, which fails the decoding. The transport thread that
// decodes has a stack of the driver's own size, so this holds also where the
// host's threads have only 1 MiB (a test of its own runs this group so).
TEST(DeeplyNestedAnswer, AtTheReadersLimitTheLoginIsReadAndBeyondItTheOpenFails) {
    struct Case {
        const char* name;
        std::size_t depth;
        Zerv_Error expected;
    };
    for (const Case& c : {Case{"at the limit", 9998, Zerv_Error_NONE}, Case{"one beyond", 9999, Zerv_Error_INTERNAL},
                          Case{"far beyond", 100000, Zerv_Error_INTERNAL}}) {
        SCOPED_TRACE(c.name);
        ScriptedTerminal terminal;
        terminal.on("LoginRequest", {Step::send("login-response.xml", {{"Response", nested(c.depth)}})});
        DriverInstance driver;
        EXPECT_EQ(driver.open(terminal), c.expected);

        // The instance goes on: a plain login opens the next session.
        ScriptedTerminal next;
        ASSERT_EQ(driver.open(next), Zerv_Error_NONE);
        EXPECT_EQ(Zerv_close(driver.handle), Zerv_Error_NONE);
    }
}

}  // namespace
}  // namespace quorvel::driver::testing
