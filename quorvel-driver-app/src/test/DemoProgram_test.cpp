// The built demo program run as a subprocess: its output, exit codes, the
// interactive mode fed from standard input, and the terminal emulator over
// loopback on a port that the test chooses.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace asio = boost::asio;

struct ProgramRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class DemoProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = ::testing::TempDir() + "demo-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(std::system(("mkdir -p '" + m_dir + "'").c_str()), 0);
    }

    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    /// Runs the program with the arguments (a shell word list written by the
    /// test) and the given standard input; at most a minute.
    ProgramRun run(const std::string& arguments, const std::string& input = std::string())
    {
        writeFile(m_dir + "/in", input);
        const std::string command = "timeout 60 '" QUORVEL_DRIVER_APP "' " + arguments + " <'" + m_dir + "/in' >'" +
                                    m_dir + "/out' 2>'" + m_dir + "/err'";
        const int status = std::system(command.c_str());
        ProgramRun result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(m_dir + "/out");
        result.err = readFile(m_dir + "/err");
        return result;
    }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

/// A loopback port that was free a moment ago.
int freePort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

/// Connects to 127.0.0.1:port, retrying for up to 20 s; holds the connection for `holdMs`.
bool connectAndHold(int port, int holdMs)
{
    asio::io_context io;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        asio::ip::tcp::socket socket(io);
        boost::system::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
        if (!error)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/// Each text in `out`, after the previous one.
void expectInOrder(const std::string& out, const std::vector<std::string>& texts)
{
    std::size_t at = 0;
    for (const std::string& text : texts)
    {
        const std::size_t found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << text << "\n" << out;
        at = found + text.size();
    }
}

const std::string BANNER = "Quorvel driver app v";

TEST_F(DemoProgramTest, HelpAndVersionShortCircuitTheLine)
{
    const ProgramRun version = run("--version --open");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind(BANNER, 0), 0u) << version.out;
    EXPECT_NE(version.out.find(", GĘŚLA JAŹŃ I ŻÓŁĆ!\n20.1\n"), std::string::npos) << version.out;

    const ProgramRun help = run("--open --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Options:"), std::string::npos);
    EXPECT_NE(help.out.find("Open the driver (TCP connec and Nexo login)."), std::string::npos);
    EXPECT_NE(help.out.find("--get-card-data"), std::string::npos);
    EXPECT_EQ(help.out.find("Operation result"), std::string::npos);
}

TEST_F(DemoProgramTest, ParseErrorsRunNothingAndExitOne)
{
    const ProgramRun unknown = run("--echo first --no-such-option --echo later");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("no-such-option"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out.find("first"), std::string::npos);
    EXPECT_EQ(unknown.out.find("later"), std::string::npos);

    // A failing option stops the run: later options do not run.
    const ProgramRun failing = run("--echo first --transaction-type purchaze --echo later");
    EXPECT_EQ(failing.exitCode, 1);
    EXPECT_NE(failing.out.find("first\n"), std::string::npos);
    EXPECT_EQ(failing.out.find("later"), std::string::npos);
    EXPECT_NE(failing.err.find("Unexpected transaction type hint: [purchaze]."), std::string::npos) << failing.err;

    const ProgramRun amount = run("--amount 99999999999999999999 --echo later");
    EXPECT_EQ(amount.exitCode, 1);
    EXPECT_EQ(amount.out.find("later"), std::string::npos);

    const ProgramRun quit = run("--quit --echo later");
    EXPECT_EQ(quit.exitCode, -999999 & 0xff);
    EXPECT_EQ(quit.out.find("later"), std::string::npos);
}

TEST_F(DemoProgramTest, InteractiveModeReadsLinesUntilQuitOrEndOfInput)
{
    const ProgramRun eof = run("--echo before -i --echo after", "--echo 'a b' c\n\n--echo x\\ y \"q r\"\n");
    EXPECT_EQ(eof.exitCode, 0) << eof.err;
    EXPECT_NE(eof.out.find("before\na b c\nx y q r\nafter\n"), std::string::npos) << eof.out;

    const ProgramRun quit = run("-i --echo after", "--echo one\n--quit\n--echo never\n");
    EXPECT_EQ(quit.exitCode, 0);
    EXPECT_NE(quit.out.find("one\nafter\n"), std::string::npos) << quit.out;
    EXPECT_EQ(quit.out.find("never"), std::string::npos);

    // Help and version act per line; a parse error ends the program.
    const ProgramRun lines = run("-i --echo after", "--version\n--no-such-option\n--echo never\n");
    EXPECT_EQ(lines.exitCode, 1);
    EXPECT_NE(lines.out.find("\n20.1\n"), std::string::npos) << lines.out;
    EXPECT_EQ(lines.out.find("never"), std::string::npos);
    EXPECT_EQ(lines.out.find("after"), std::string::npos);
}

TEST_F(DemoProgramTest, AnEmulatorThatCannotStartFailsTheRun)
{
    const ProgramRun missing = run("--peer '" + path("no-such-scenario.txt") + "' --echo later");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot read file"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out.find("later"), std::string::npos);
}

TEST_F(DemoProgramTest, AReplacedEmulatorsFailureIsNotLost)
{
    // The first scenario waits 100 ms for a login that never comes and fails;
    // the second one has nothing to do once a client has connected.
    writeFile(path("failing.txt"), "default actor terminal\nactors terminal cashier\n"
                                   "cashier sends in 100 ms containing LoginRequest\n");
    writeFile(path("empty.txt"), "default actor terminal\necho nothing to do\n");
    const int port = freePort();
    auto client = std::async(std::launch::async, [port] {
        return connectAndHold(port, 300) && connectAndHold(port, 300);
    });
    const ProgramRun replaced = run("--peer-port " + std::to_string(port) + " --peer '" + path("failing.txt") +
                             "' --peer '" + path("empty.txt") + "' --echo later");
    EXPECT_TRUE(client.get());
    EXPECT_EQ(replaced.exitCode, 1);
    EXPECT_NE(replaced.err.find("Replaced peer emulator has failed"), std::string::npos) << replaced.err;
    EXPECT_NE(replaced.out.find("later\n"), std::string::npos) << replaced.out;
}



TEST_F(DemoProgramTest, LiveConfigurationOfTheDriver)
{
    const ProgramRun set = run("-l W --config-set timeout.one_shot=1234 -t dummy --config-show");
    EXPECT_EQ(set.exitCode, 0) << set.err;
    expectInOrder(set.out, {"<config>", "<type>DUMMY</type>", "<address>192.168.1.100:7777</address>",
                            "<one_shot>1234</one_shot>", "</config>"});

    const ProgramRun address = run("-l W -a 127.0.0.1:1 --config-show");
    EXPECT_NE(address.out.find("<address>127.0.0.1:1</address>"), std::string::npos) << address.out;

    // Amounts are 64-bit: beyond 32 bits is accepted.
    const ProgramRun amount = run("-l W --amount 3000000000 --tip 1 --cashback 2 --echo done");
    EXPECT_EQ(amount.exitCode, 0) << amount.err;
    EXPECT_NE(amount.out.find("done\n"), std::string::npos);

}

TEST_F(DemoProgramTest, OpensAndClosesASessionWithTheEmulator)
{
    writeFile(path("session.txt"), readFile(QUORVEL_SCENARIOS_DIR "/common/open-session.inc") + "\n" +
                                       readFile(QUORVEL_SCENARIOS_DIR "/common/close-session.inc"));
    const std::string port = std::to_string(freePort());
    const ProgramRun session = run("--log-level I --peer-port " + port + " --peer '" + path("session.txt") +
                                   "' --sleep 1 --address 127.0.0.1:" + port + " --open --close --echo closed");
    EXPECT_EQ(session.exitCode, 0) << session.err;
    // The driver's log lines arrive from its own thread: no order against the program's output.
    for (const char* text : {"func.end:Zerv_open() -> NONE(0)", "func.end:Zerv_close() -> NONE(0)", "closed\n"})
    {
        EXPECT_NE(session.out.find(text), std::string::npos) << text << "\n" << session.out;
    }
}

// ------------------------------------------------------------ against the emulator

/// One run of the program against the emulator playing a scenario on a fresh port.
struct ScenarioCase
{
    const char* scenario;
    const char* options; // after the emulator's start and the address; the port is appended by the test
    int exitCode;
    std::vector<std::string> expected; // texts of standard output, in this order
};

class DemoScenarioTest : public DemoProgramTest
{
protected:
    ProgramRun runScenario(const std::string& scenario, const std::string& options)
    {
        const std::string port = std::to_string(freePort());
        return run("--log-level I --peer-port " + port + " --peer '" QUORVEL_SCENARIOS_DIR "/" + scenario +
                   "' --sleep 1 --address 127.0.0.1:" + port + " " + options);
    }

};

TEST_F(DemoScenarioTest, TheMainJobPaysAndPrintsTheReceipts)
{
    const ProgramRun payment = runScenario("payment-direct.txt", "--open --amount 1250 --payment --close");
    EXPECT_EQ(payment.exitCode, 0) << payment.err;
    expectInOrder(payment.out, {BANNER, "Transaction processing passed with result: 0\n", "Transaction result: Ok\n",
                                "\"amount\": \"1250\"", "--------Cashier receipt--------\n",
                                "MERCHANT COPY", "--------Customer receipt-------\n", "CUSTOMER COPY"});
    EXPECT_NE(payment.out.find("All done [0]."), std::string::npos);
}

TEST_F(DemoScenarioTest, EveryShippedScenario)
{
    const ScenarioCase cases[] = {
        {"payment-declined.txt", "--open --payment --close", 0, {"Transaction processing passed with result: 0", "Transaction result: Nok"}},
        {"payment-conditional.txt", "--open --payment --close", 0, {"Transaction result: Ok"}},
        {"payment-dual.txt", "--open --dual --payment --close", 0, {"Transaction result: Ok"}},
        {"payment-abort.txt", "--open --abort 0 -p --close", 0, {"Transaction processing passed with result: 0", "Transaction result: Nok"}},
        {"check.txt", "--open --check 1234567890 RLMC-1 --close", 0,
         {"Check transaction processing passed with result: 0", "Check transaction result: Ok"}},
        {"card-data.txt", "--open --abort 300 --get-card-data --close", 0, {"Operation result: [0]", "Card data: "}},
        {"pin-change.txt", "--open --pin-change --close", 0, {"Zerv_pinChange has returned: [0]."}},
        {"queries.txt", "--open --test-connection --transaction-status --balance --transaction-cancel ecr-1001 poi-5001 --close", 0,
         {"Operation result: [0], connection status: [Ok]", "Zerv_getLastTransaction has returned: [0].",
          "Zerv_balanceInquiry has returned: [0]", "Zerv_transactionCancellation has returned: [0]"}},
        {"admin-activation.txt", "--open --activation --close", 0, {"Operation result: [0]"}},
        {"admin-update.txt", "--open --update --close", 0, {"Operation result: [0]"}},
        {"login-refused.txt", "--open --echo never", 108, {}},
    };
    for (const ScenarioCase& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        const ProgramRun result = runScenario(c.scenario, c.options);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        expectInOrder(result.out, c.expected);
        EXPECT_EQ(result.out.find("never"), std::string::npos);
    }
}

} // namespace
