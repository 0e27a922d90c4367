/*
 * Tests the driver's C entry points for opening and closing a session against a ScriptedTerminal
 * over loopback, checking the documents the terminal received and the log lines that LogCapture
 * collected. The Session fixture creates one instance per test with Zerv_new and destroys it in
 * TearDown, and each test builds its configuration from the terminal's address before calling
 * Zerv_open. Options set through Zerv_setDiagnosticOptions change what open does, and the tests
 * read them back through the instance's configuration. The last two tests use no instance: one
 * calls with an unknown handle, and one reads the version.
 */
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include "DriverTestSupport.hpp"

#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::driver {
namespace {

using common::LogLevel;
using common::testing::LogCapture;
using testing::Configuration;
using testing::ScriptedTerminal;
using testing::tagOf;

// Member order matters here: terminal is declared before configuration, so the terminal already
// exists when configuration is built from its address.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        handle = Zerv_new(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
    }
    // The test that destroys the handle itself creates a new one before it ends, so that this
    // destroy always finds a live instance.
    void TearDown() override { Zerv_destroy(handle); }

    // Reaches past the C interface to the instance's configuration, so tests can read back what
    // the options and open have stored.
    nexo::NexoConfig& config() { return driver_context::get(handle)->ces().config(); }

    ScriptedTerminal terminal;
    Configuration configuration{terminal.address()};
    void* handle = nullptr;
};

TEST_F(Session, OpenLogsInStartsTheHeartbeatAndCloseLogsOut) {
    // The terminal returns a ping period of 30, the driver must log that same value in
    // milliseconds, and three heartbeats must then reach the terminal.
    terminal.setPingPeriod(30);
    LogCapture log;
    ASSERT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
    const auto documents = terminal.documents();
    // Open sends exactly two documents: the login first, then an admin request whose action
    // configures the ping.
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].name, "LoginRequest");
    EXPECT_EQ(documents[1].name, "AdminRequest");
    EXPECT_EQ(documents[1].action, "PingConfig");
    EXPECT_TRUE(log.contains(LogLevel::Info, tagOf(handle) + "[func.begin:Zerv_open()]"));
    EXPECT_TRUE(log.contains(LogLevel::Info, tagOf(handle) + "[func.end:Zerv_open() -> NONE(0)]"));

    EXPECT_TRUE(log.contains(LogLevel::Debug, "Initializing ping heartbeat every: [30] milliseconds."))
        << "the period the terminal returned";
    EXPECT_TRUE(terminal.waitForHeartbeats(3));

    EXPECT_EQ(Zerv_close(handle), Zerv_Error_NONE);
    EXPECT_EQ(terminal.documents("LogoutRequest").size(), 1u);
    EXPECT_TRUE(terminal.waitForRemoteClose());

    // The second close finds the transport already closed, so it returns
    // TRANSPORT_CONNECTION_BROKEN (logged as 104) and sends no second logout; the count stays at
    // 1.
    log.clear();
    EXPECT_EQ(Zerv_close(handle), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Sending logout request skipped due to bad state of transport layer."));
    EXPECT_TRUE(log.contains(LogLevel::Info, "[func.end:Zerv_close() -> TRANSPORT_CONNECTION_BROKEN(104)]"));
    EXPECT_EQ(terminal.documents("LogoutRequest").size(), 1u);
}

TEST_F(Session, SwitchesOffSkipEveryNetworkStep) {
    // With all three switches off, open logs one warning per skipped step, in order, and the
    // terminal sees no connection. Close then skips both logout and disconnect and still returns
    // NONE.
    ASSERT_EQ(Zerv_setDiagnosticOptions(handle, "connect=false\nlogin=false\nping=false"), Zerv_Error_NONE);
    LogCapture log;
    ASSERT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
    EXPECT_EQ(log.messages(LogLevel::Warning),
              (std::vector<std::string>{"Connect skipped.", "Login skipped.", "[ping-heartbeat]Ping heartbeat skipped."}));
    EXPECT_EQ(terminal.connectionCount(), 0u);
    EXPECT_EQ(Zerv_close(handle), Zerv_Error_NONE);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Sending Logout message skipped due to configuration."));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Disconnect skipped due to configuration."));
}

TEST_F(Session, EveryOpenRewritesTheTransportParameters) {
    // The options set tc1 to 4444 and max_size to 7, yet after open the parameters hold 1000 and
    // 32768 and the terminal's address, so the values open writes win over these options.
    ASSERT_EQ(Zerv_setDiagnosticOptions(handle, "connect=false\nlogin=false\nping=false\n"
                                                "transport_layer.params.tc1=4444\ntransport_layer.params.max_size=7"),
              Zerv_Error_NONE);
    ASSERT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
    auto params = config().getTransportLayerParams();
    EXPECT_EQ(params.tc1Timeout, 1000);
    EXPECT_EQ(params.maxMessageSize, 32768u);
    EXPECT_EQ(params.address, terminal.address());

    // The second open has a null address, tc1 of 0, tc2 of -5 and size 0. It fails with
    // MESSAGE_FORMAT, yet the parameters are still rewritten: 1000, 1000 and 32768, and an empty
    // address.
    configuration.poi.assign(&Zerv_PoiConfiguration::address, nullptr);
    configuration.poi->tc1 = 0;
    configuration.poi->tc2 = -5;
    configuration.poi->maxSize = 0;
    EXPECT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_MESSAGE_FORMAT)
        << "an empty address fails verification";
    params = config().getTransportLayerParams();
    EXPECT_EQ(params.tc1Timeout, 1000);
    EXPECT_EQ(params.tc2Timeout, 1000);
    EXPECT_EQ(params.maxMessageSize, 32768u);
    EXPECT_EQ(params.address, "");
}

TEST_F(Session, APortOutOfRangeIsRefusedBeforeAnyConnection) {
    // The terminal's port plus 65536: a resolver that took the number modulo
    // 65536 would connect to the terminal.
    const std::string address = "127.0.0.1:" + std::to_string(terminal.port() + 65536);
    configuration.poi.assign(&Zerv_PoiConfiguration::address, address.c_str());
    LogCapture log;
    // The port is refused during resolution, so no "Trying to connect to" line is logged and the
    // terminal counts no connection.
    EXPECT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_TRANSPORT_CONNECT_FAILURE);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Cannot resolve address: [" + address + "]: the port: [" +
                                                  std::to_string(terminal.port() + 65536) +
                                                  "] is out of range: [1..65535]."));
    EXPECT_EQ(log.count("Trying to connect to: "), 0u);
    EXPECT_EQ(terminal.connectionCount(), 0u);
    EXPECT_TRUE(log.contains(LogLevel::Info, "[func.end:Zerv_open() -> TRANSPORT_CONNECT_FAILURE(102)]"));
}

TEST_F(Session, CloseOfANeverOpenedInstanceFailsInternallyAndDestroyTwiceIsAnInvalidCall) {
    // Close before any open returns INTERNAL. The first destroy succeeds, and a second destroy of
    // the same handle returns INVALID_CALL.
    EXPECT_EQ(Zerv_close(handle), Zerv_Error_INTERNAL) << "Transport layer not initialized.";
    EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
    EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_INVALID_CALL);
    // Creates a fresh instance for TearDown to destroy, because the one from SetUp is already
    // gone.
    handle = Zerv_new(nullptr, nullptr);
}

TEST_F(Session, ALoginRefusedWithLoggedOutGivesItsCode) {
    // The login response's Response element is replaced by a LoggedOut failure, and open turns it
    // into DRIVER_NOT_OPEN.
    terminal.on("LoginRequest", {ScriptedTerminal::Step::send("login-response.xml",
                                                              {{"Response", ScriptedTerminal::failure("LoggedOut")}})});
    EXPECT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_DRIVER_NOT_OPEN);
}

TEST_F(Session, DiagnosticOptionsInEveryFormAndTheirFailures) {
    const std::string path = ::testing::TempDir() + "quorvel-diagnostic-options.json";
    std::ofstream(path) << R"({"timeout": {"reversal": "1234"}})";
    struct Case {
        std::string text;
        const char* key;
        int value;
    };
    // Each case feeds one form: XML, JSON, key=value lines, and a file: prefix naming the JSON
    // file written above. Each must land in the session tree under its dotted key.
    const std::vector<Case> cases = {
        {"<timeout><one_shot>1111</one_shot></timeout>", "timeout.one_shot", 1111},
        {R"({"timeout": {"watchdog": "2222"}})", "timeout.watchdog", 2222},
        {"timeout.balance_inquiry=3333", "timeout.balance_inquiry", 3333},
        {"file:" + path, "timeout.reversal", 1234},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Zerv_setDiagnosticOptions(handle, c.text.c_str()), Zerv_Error_NONE) << c.text;
        EXPECT_EQ(config().options.tree().session()->get<int>(c.key), c.value) << c.text;
    }
    std::remove(path.c_str());

    const boost::property_tree::ptree before = *config().options.tree().session();
    // An empty text is refused with INTERNAL, and comparing the tree with the copy taken just
    // before shows that nothing was applied.
    EXPECT_EQ(Zerv_setDiagnosticOptions(handle, ""), Zerv_Error_INTERNAL);
    EXPECT_EQ(*config().options.tree().session(), before);

    ASSERT_EQ(Zerv_setDiagnosticOptions(handle, "validate_utf8=true"), Zerv_Error_NONE);
    const boost::property_tree::ptree strict = *config().options.tree().session();
    LogCapture log;
    // Once validate_utf8 is on, this text is refused with INVALID_CALL (110). The tree again stays
    // as it was, and both the error line and the func.end line are logged.
    EXPECT_EQ(Zerv_setDiagnosticOptions(handle, "op_lang=d\xC3\x28"), Zerv_Error_INVALID_CALL);
    EXPECT_EQ(*config().options.tree().session(), strict);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Zerv_setDiagnosticOptions has failed with: "));
    EXPECT_TRUE(log.contains(LogLevel::Info, "[func.end:Zerv_setDiagnosticOptions() -> INVALID_CALL(110)]"));
}

// There is no fixture here, so no instance exists. A null poiConfiguration is caught first and
// writes just one error line. With an unknown handle, setDiagnosticOptions and close return
// INTERNAL and write no func.begin line, though setDiagnosticOptions still writes a func.end line
// tagged with that handle.
TEST(CallFrame, NullPointersComeFirstAndAnUnknownHandleWritesNoBeginLine) {
    int unknown = 0;
    LogCapture log;
    Zerv_EcrConfiguration ecr;
    Zerv_EcrConfiguration_init(&ecr);
    EXPECT_EQ(Zerv_open(&unknown, &ecr, nullptr), Zerv_Error_PARAM_IS_NULL);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
    EXPECT_EQ(log.lines()[0].message, "The param: [poiConfiguration] cannot be nullptr.");

    log.clear();
    EXPECT_EQ(Zerv_setDiagnosticOptions(&unknown, "a=b"), Zerv_Error_INTERNAL);
    EXPECT_EQ(log.count("func.begin"), 0u);
    EXPECT_EQ(log.messages(LogLevel::Info),
              std::vector<std::string>{tagOf(&unknown) + "[func.end:Zerv_setDiagnosticOptions() -> INTERNAL(1)]"});
    EXPECT_TRUE(log.contains(LogLevel::Error, "Cannot get given driver context: Instance doesn't exist: "));

    log.clear();
    EXPECT_EQ(Zerv_close(&unknown), Zerv_Error_INTERNAL);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Close operation failed: "));
    EXPECT_EQ(log.count("func.begin"), 0u);
}

TEST(Version, KnownBeforeAnyInstance) {
    // The version string and the API version can be read before any instance has been created.
    EXPECT_STREQ(Zerv_getVersion(), "20.1");
    EXPECT_EQ(Zerv_getApiVersion(), 20);
}

}  // namespace
}  // namespace quorvel::driver
