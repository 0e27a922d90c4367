// The built demo program run as a subprocess: its output, exit codes, the
// interactive mode fed from standard input, and the terminal emulator over
// loopback on a port that the test chooses.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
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
    /// test) and the given standard input; at most a minute. Runs with
    /// different names may go on at the same time.
    ProgramRun run(const std::string& arguments, const std::string& input = std::string(),
                   const std::string& name = "run") const
    {
        const std::string files = m_dir + "/" + name;
        writeFile(files + ".in", input);
        const std::string command = "timeout 60 '" QUORVEL_DRIVER_APP "' " + arguments + " <'" + files + ".in' >'" +
                                    files + ".out' 2>'" + files + ".err'";
        const int status = std::system(command.c_str());
        ProgramRun result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(files + ".out");
        result.err = readFile(files + ".err");
        return result;
    }

    /// Runs the program like run(), with the arguments holding it in the
    /// interactive mode (reading standard input) after it started the emulator:
    /// its standard input is closed once the emulator listens on the port, and
    /// the options after the interactive mode (the open among them) run then.
    ProgramRun runOnceListening(const std::string& arguments, int port, const std::string& name = "run") const;

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

/// Whether a TCP socket of this host listens on the port, from the kernel's
/// socket tables: a test connection would be taken by the emulator for the sale system.
bool listening(int port)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            // State 0A is LISTEN.
            if (colon != std::string::npos && state == "0A" &&
                std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
            {
                return true;
            }
        }
    }
    return false;
}

ProgramRun DemoProgramTest::runOnceListening(const std::string& arguments, int port, const std::string& name) const
{
    const std::string files = m_dir + "/" + name;
    const std::string command =
        "timeout 60 '" QUORVEL_DRIVER_APP "' " + arguments + " >'" + files + ".out' 2>'" + files + ".err'";
    FILE* input = ::popen(command.c_str(), "w");
    if (input == nullptr)
    {
        ADD_FAILURE() << "cannot start: " << command;
        return ProgramRun();
    }
    // An emulator that does not start makes the program fail on its own; the
    // deadline only bounds the wait for one that never listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listening(port) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = ::pclose(input);
    ProgramRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(files + ".out");
    result.err = readFile(files + ".err");
    return result;
}

/// Loopback ports that were free a moment ago, all different.
std::vector<int> freePorts(std::size_t count)
{
    asio::io_context io;
    std::vector<asio::ip::tcp::acceptor> acceptors;
    std::vector<int> ports;
    for (std::size_t i = 0; i < count; ++i)
    {
        acceptors.emplace_back(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        ports.push_back(acceptors.back().local_endpoint().port());
    }
    return ports;
}

int freePort()
{
    return freePorts(1).front();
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

/// The Error entries of the log in `out`: each from its "[E]" line up to the
/// next log line, so that an exception's details on the lines below belong to it.
std::vector<std::string> errorEntries(const std::string& out)
{
    static const std::regex logLine(R"(^\[[VDIWEN]\]\[[0-9]+\])");
    std::vector<std::string> entries;
    bool inError = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        if (std::regex_search(line, logLine))
        {
            inError = line.rfind("[E]", 0) == 0;
            if (inError)
            {
                entries.push_back(line);
            }
        }
        else if (inError)
        {
            entries.back() += "\n" + line;
        }
    }
    return entries;
}

/// Every Error entry of `out` holds one of the expected texts, and each expected text is in one.
void expectErrors(const std::string& out, const std::vector<std::string>& expected)
{
    const std::vector<std::string> entries = errorEntries(out);
    for (const std::string& entry : entries)
    {
        const bool known = std::any_of(expected.begin(), expected.end(), [&](const std::string& text) {
            return entry.find(text) != std::string::npos;
        });
        EXPECT_TRUE(known) << "unexpected Error line:\n" << entry;
    }
    for (const std::string& text : expected)
    {
        const bool found = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return entry.find(text) != std::string::npos;
        });
        EXPECT_TRUE(found) << "no Error line with: " << text;
    }
}

/// The sale transaction identifiers of the results printed in `out`, in order.
std::vector<std::string> printedTransactionIds(const std::string& out)
{
    static const std::regex id(R"re("ecrTransactionId": "([^"]*)")re");
    std::vector<std::string> ids;
    for (std::sregex_iterator match(out.cbegin(), out.cend(), id), end; match != end; ++match)
    {
        ids.push_back((*match)[1].str());
    }
    return ids;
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
    EXPECT_NE(help.out.find("--peer-port arg (=7777)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Port (1..65535) on which the emulator of a later --peer option listens"), std::string::npos)
        << help.out;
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

TEST_F(DemoProgramTest, ABadNumberRunsNothingAndExitsOne)
{
    // 12.50 is not 12 minor units: the whole line is refused before its first option runs.
    const struct
    {
        std::string arguments;
        std::string message;
    } rows[] = {
        {"--echo first --amount 12.50 --payment --echo later", "Invalid value of option --amount: [12.50]."},
        {"--echo first --open --currency 978x --echo later", "Invalid value of option --currency: [978x]."},
        {"--echo first --amount '' --echo later", "Invalid value of option --amount: []."},
        {"--echo first --peer-port 99999 --peer '" + path("never-read.txt") + "' --echo later",
         "Invalid value of option --peer-port: [99999]. Expected a whole decimal number from 1 to 65535."},
        {"--echo first --peer-port=-1 --echo later", "Invalid value of option --peer-port: [-1]."},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.arguments);
        const ProgramRun bad = run(row.arguments);
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_NE(bad.err.find(row.message), std::string::npos) << bad.err;
        EXPECT_EQ(bad.out.find("first"), std::string::npos) << bad.out;
        EXPECT_EQ(bad.out.find("Processing option"), std::string::npos) << bad.out;
        EXPECT_EQ(bad.out.find("later"), std::string::npos) << bad.out;
    }

    // An interactive line with a bad number ends the program before any of its options runs.
    const ProgramRun line = run("-i --echo after", "--echo one\n--echo two --tip 1e3\n--echo never\n");
    EXPECT_EQ(line.exitCode, 1);
    EXPECT_NE(line.out.find("one\n"), std::string::npos) << line.out;
    EXPECT_EQ(line.out.find("two"), std::string::npos) << line.out;
    EXPECT_EQ(line.out.find("never"), std::string::npos);
    EXPECT_NE(line.err.find("Invalid value of option --tip: [1e3]."), std::string::npos) << line.err;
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
    const int peerPort = freePort();
    const std::string port = std::to_string(peerPort);
    const ProgramRun session =
        runOnceListening("--log-level I --peer-port " + port + " --peer '" + path("session.txt") +
                             "' --interactive --address 127.0.0.1:" + port + " --open --close --echo closed",
                         peerPort);
    EXPECT_EQ(session.exitCode, 0) << session.err;
    expectErrors(session.out, {});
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
    std::vector<std::string> transactionIds; // of the printed results, in order: the ones the demo sent
    std::vector<std::string> errors;         // texts of the only Error lines the run may log
};

/// The shipped scenarios with every wait for the sale system cut to at most
/// 15 s: a run that fails ends soon instead of after the scenario's own minutes.
void copyScenariosWithShortWaits(const std::filesystem::path& from, const std::filesystem::path& to)
{
    static const std::regex wait(R"(\bin ([0-9]+) s\b)");
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from))
    {
        const std::filesystem::path target = to / std::filesystem::relative(entry.path(), from);
        if (entry.is_directory())
        {
            std::filesystem::create_directories(target);
            continue;
        }
        const std::string text = readFile(entry.path().string());
        std::string shortened;
        auto at = text.cbegin();
        for (std::sregex_iterator match(text.cbegin(), text.cend(), wait), end; match != end; ++match)
        {
            shortened.append(at, (*match)[0].first);
            shortened += "in " + std::to_string(std::min(std::stoi((*match)[1].str()), 15)) + " s";
            at = (*match)[0].second;
        }
        shortened.append(at, text.cend());
        writeFile(target.string(), shortened);
    }
}

class DemoScenarioTest : public DemoProgramTest
{
protected:
    void SetUp() override
    {
        DemoProgramTest::SetUp();
        copyScenariosWithShortWaits(QUORVEL_SCENARIOS_DIR, path("scenarios"));
    }

    ProgramRun runScenario(const std::string& scenario, const std::string& options, int port = freePort(),
                           const std::string& name = "run") const
    {
        const std::string peerPort = std::to_string(port);
        return runOnceListening("--log-level I --peer-port " + peerPort + " --peer '" + path("scenarios/" + scenario) +
                                    "' --interactive --address 127.0.0.1:" + peerPort + " " + options,
                                port, name);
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
    EXPECT_EQ(printedTransactionIds(payment.out), std::vector<std::string>{"transaction-1"});
    expectErrors(payment.out, {});
}

TEST_F(DemoScenarioTest, EveryShippedScenario)
{
    const std::vector<std::string> first = {"transaction-1"};
    const ScenarioCase cases[] = {
        {"payment-declined.txt", "--open --payment --close", 0,
         {"Transaction processing passed with result: 0", "Transaction result: Nok"}, first, {}},
        {"payment-conditional.txt", "--open --payment --close", 0, {"Transaction result: Ok"}, first, {}},
        {"payment-dual.txt", "--open --dual --payment --close", 0, {"Transaction result: Ok"}, first, {}},
        // An abort thread still waiting when the payment ends is cut short: no abort, no wait.
        {"payment-dual.txt", "--open --dual --abort 60000 --payment --close", 0, {"Transaction result: Ok"}, first,
         {}},
        // The abort thread of the start callback aborts the request in flight: the terminal awaits the abort.
        {"payment-abort.txt", "--open --abort 500 -p --close", 0,
         {"Transaction processing passed with result: 0", "Transaction result: Nok"}, first, {}},
        {"payment-dual-abort.txt", "--open --dual --abort 500 -p --close", 0,
         {"Transaction processing passed with result: 0", "Transaction result: Nok"}, first, {}},
        // Aborted from the dual callback: the terminal is told of the aborted dual transaction instead of paid.
        {"payment-dual-callback-abort.txt", "--open --dual --abort-on-dual-callback -p --close", 0,
         {"Transaction processing passed with result: 0", "Transaction result: Nok"}, first, {}},
        // Aborted while the start callback still sleeps: the payment ends before any request is sent.
        {"session.txt", "--open --abort 0 --on-transaction-started-sleep 500 -p --close", 0,
         {"Transaction processing passed with result: 0", "Transaction result: Nok"}, first, {}},
        // The terminal checks each requested amount, and the numbering of payments and cheques.
        {"two-payments.txt", "--open -m 500 -p -m 700 -p --close", 0,
         {"Transaction result: Ok", "\"amount\": \"500\"", "Transaction result: Ok", "\"amount\": \"700\""},
         {"transaction-1", "transaction-2"}, {}},
        {"transaction-numbering.txt", "--open -p --check 1234567890 RLMC-1 -p --close", 0,
         {"Transaction result: Ok", "Check transaction result: Ok", "Transaction result: Ok"},
         {"transaction-1", "check-transaction-2", "transaction-3"}, {}},
        {"session.txt", "--open --close-async 200 --sleep 1", 0, {"Calling async close.\n", "Async close result: [0].\n"},
         {}, {}},
        {"check.txt", "--open --check 1234567890 RLMC-1 --close", 0,
         {"Check transaction processing passed with result: 0", "Check transaction result: Ok"},
         {"check-transaction-1"}, {}},
        // Results print the card number as the terminal sent it; log lines show it masked.
        {"card-data.txt", "--open --abort 300 --get-card-data --close", 0,
         {"Operation result: [0]", "Card data: ", "        extractedPan: 541333******0010\n"}, {}, {}},
        {"pin-change.txt", "--open --pin-change --close", 0, {"Zerv_pinChange has returned: [0]."}, {}, {}},
        // The last transaction is the first payment of an earlier run, which the cancellation names.
        {"queries.txt",
         "--open --test-connection --transaction-status --balance --transaction-cancel transaction-1 poi-5001 --close",
         0,
         {"Operation result: [0], connection status: [Ok]", "Zerv_getLastTransaction has returned: [0].",
          "Zerv_balanceInquiry has returned: [0]", "        extractedPan: 476173******0119\n",
          "Zerv_transactionCancellation has returned: [0]"},
         first, {}},
        {"admin-activation.txt", "--open --activation --close", 0, {"Operation result: [0]"}, {}, {}},
        {"admin-update.txt", "--open --update --close", 0, {"Operation result: [0]"}, {}, {}},
        // The refused login is the point: the open logs it as an Error.
        {"login-refused.txt", "--open --echo never", 108, {}, {}, {"Failed to login."}},
    };
    // The runs wait mostly for each other's emulator: all at once, each on its own port.
    const std::vector<int> ports = freePorts(std::size(cases));
    std::vector<std::future<ProgramRun>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        runs.push_back(std::async(std::launch::async, [this, &cases, &ports, i] {
            return runScenario(cases[i].scenario, cases[i].options, ports[i], "case-" + std::to_string(i));
        }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const ScenarioCase& c = cases[i];
        SCOPED_TRACE(std::string(c.scenario) + " " + c.options);
        const ProgramRun result = runs[i].get();
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        expectInOrder(result.out, c.expected);
        EXPECT_EQ(result.out.find("never"), std::string::npos);
        EXPECT_EQ(printedTransactionIds(result.out), c.transactionIds);
        expectErrors(result.out, c.errors);
    }
}

} // namespace
