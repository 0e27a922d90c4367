/*
 * Tests the terminal administration calls, Zerv_activateTerminal and Zerv_updateTerminal, through
 * DriverFixture. The fixture supplies an instance that has already opened, so the open's ping
 * configuration request is among the documents sent, along with helpers that read those documents
 * and the captured log lines. Each test scripts the terminal's admin answer, or its silence, and
 * checks the returned code and the fields written into the result wrapper. Both calls take a
 * timeout in seconds and share the same range check and failure paths.
 */
#include "DriverFixture.hpp"

#include <quorvel/driver/common/Chunk.hpp>
#include <quorvel/driver/common/ThreadName.hpp>

#include <string>
#include <vector>

namespace quorvel::driver::testing {
namespace {

using api_c::wrapper;
using common::LogLevel;

class TerminalAdmin : public DriverFixture {};

TEST_F(TerminalAdmin, RefusedTimeoutsWriteOneLineAndTouchNothing) {
    struct Case {
        int32_t seconds;
        const char* expected;
    };
    // The bound is 0..2147483 seconds. 2147484 is the first value past it, and 2147483647 is the
    // largest int32.
    const std::vector<Case> cases = {
        {-1, "Value of: [timeout] must be >= than: [0]."},
        {2147484, "Value of: [timeout] must be <= than: [2147483]."},
        {2147483647, "Value of: [timeout] must be <= than: [2147483]."},
    };
    int unknown = 0;
    for (const Case& c : cases) {
        common::testing::LogCapture capture;
        wrapper<Zerv_TerminalActivationResult> activation;
        wrapper<Zerv_TerminalUpdateResult> update;
        // Even the unknown handle gets the range message and INVALID_CALL rather than an instance
        // error, so the timeout is checked before the handle is looked up. Each call writes
        // exactly one error line.
        EXPECT_EQ(Zerv_activateTerminal(&unknown, c.seconds, &activation.get()), Zerv_Error_INVALID_CALL);
        EXPECT_EQ(Zerv_updateTerminal(handle, c.seconds, &update.get()), Zerv_Error_INVALID_CALL);
        EXPECT_EQ(capture.messages(LogLevel::Error), (std::vector<std::string>{c.expected, c.expected}));
        // The lines of this thread only: the heartbeat thread that the open
        // started may write its own first line at any moment.
        std::size_t own = 0;
        for (const auto& line : capture.lines()) {
            own += line.threadName == common::get_thread_name() ? 1 : 0;
        }
        EXPECT_EQ(own, 2u);
    }
    // A null result gives PARAM_IS_NULL even with a timeout of -1, so the null check comes before
    // the range check.
    EXPECT_EQ(Zerv_updateTerminal(handle, -1, nullptr), Zerv_Error_PARAM_IS_NULL);
    // None of the refused calls sent an admin request; the one seen is the open's ping
    // configuration.
    EXPECT_EQ(sent("AdminRequest").size(), 1u);  // the ping configuration only
}

TEST_F(TerminalAdmin, ActivationFillsTheIdentity) {
    wrapper<Zerv_TerminalActivationResult> out;
    ASSERT_EQ(Zerv_activateTerminal(handle, 30, &out.get()), Zerv_Error_NONE);
    EXPECT_EQ(out->success, 1);
    EXPECT_STREQ(out->merchantId, "M-1001");
    EXPECT_STREQ(out->terminalId, "T-2002");
    EXPECT_STREQ(out->merchantName, "Corner Shop");
    EXPECT_STREQ(out->location, "Main Street 1");
    EXPECT_STREQ(out->serialNumber, "SN-0042");
    // On success errorMessage stays null.
    EXPECT_EQ(out->errorMessage, nullptr);
    // A timeout of 30 seconds is logged as 30000 milliseconds.
    EXPECT_FALSE(linesWith(LogLevel::Info, "[30000] milliseconds.").empty());
}

TEST_F(TerminalAdmin, ZeroUsesTheDefaultAndASilentTerminalTimesOut) {
    // A timeout of 0 takes these defaults, which are given in milliseconds: the log shows 300 used
    // as is.
    ASSERT_EQ(Zerv_setDiagnosticOptions(handle, "timeout.activation_default=300\ntimeout.update_default=300"),
              Zerv_Error_NONE);
    terminal.onEvery("AdminRequest/Activation", ScriptedTerminal::silence());
    terminal.onEvery("AdminRequest/Update", ScriptedTerminal::silence());
    wrapper<Zerv_TerminalActivationResult> activation;
    // The silent terminal makes the call end in TRANSPORT_RECEIVE_TIMEOUT, and no identity is
    // written.
    EXPECT_EQ(Zerv_activateTerminal(handle, 0, &activation.get()), Zerv_Error_TRANSPORT_RECEIVE_TIMEOUT);
    EXPECT_FALSE(linesWith(LogLevel::Info, "Starting admin service with timeout of: [300] milliseconds.").empty());
    EXPECT_FALSE(linesWith(LogLevel::Error, "Zerv_activateTerminal has failed with: ").empty());
    EXPECT_EQ(activation->merchantId, nullptr);
}

TEST_F(TerminalAdmin, UpdateAnsweredNokBusy) {
    const std::string data =
        ScriptedTerminal::extendedData("<Response><Action>Update</Action><Success>false</Success></Response>");
    // The Result value closes the attribute and adds ErrorCondition="Busy", which maps to
    // POI_IS_BUSY. Success is preset to 1 so the test shows that the call writes 0, and the
    // message joins the condition with the extended data.
    terminal.on("AdminRequest/Update", {Step::send("admin-response.xml", {{"Result", "Failure\" ErrorCondition=\"Busy"},
                                                                          {"ExtendedData", data}})});
    wrapper<Zerv_TerminalUpdateResult> out;
    out->success = 1;
    EXPECT_EQ(Zerv_updateTerminal(handle, 5, &out.get()), Zerv_Error_POI_IS_BUSY);
    EXPECT_EQ(out->success, 0);
    EXPECT_EQ(std::string(out->errorMessage), "Error reason: [Busy], details: [" + data + "]");
}

TEST_F(TerminalAdmin, AnotherActionInTheAnswerIsMalformed) {
    const std::string data =
        ScriptedTerminal::extendedData("<Response><Action>Update</Action><Success>true</Success></Response>");
    // An activation answered with Action Update is refused as malformed even though Success is
    // true, leaving success at 0 and merchantId null. The update below is the mirror case.
    terminal.on("AdminRequest/Activation", {Step::send("admin-response.xml", {{"ExtendedData", data}})});
    wrapper<Zerv_TerminalActivationResult> out;
    EXPECT_EQ(Zerv_activateTerminal(handle, 5, &out.get()), Zerv_Error_TRANSPORT_RECEIVE_MALFORMED_DATA);
    EXPECT_EQ(out->success, 0);
    EXPECT_EQ(out->merchantId, nullptr);

    terminal.on("AdminRequest/Update", {Step::send("admin-response.xml",
                                                   {{"ExtendedData", ScriptedTerminal::extendedData(
                                                                         "<Response><Action>Activation</Action>"
                                                                         "<Success>true</Success></Response>")}})});
    wrapper<Zerv_TerminalUpdateResult> update;
    EXPECT_EQ(Zerv_updateTerminal(handle, 5, &update.get()), Zerv_Error_TRANSPORT_RECEIVE_MALFORMED_DATA);
}

}  // namespace
}  // namespace quorvel::driver::testing
