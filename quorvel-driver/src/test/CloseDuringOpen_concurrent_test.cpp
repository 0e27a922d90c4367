// A close or destroy from another thread while Zerv_open is starting: the
// open ends, whatever step it had reached, and no run leaves the instance
// connected or a heartbeat running. The runs start the close or destroy from
// 0 ms to about twice an open's time after the open has claimed the
// instance, so that they land on every step of the open (configuration,
// connect, login, ping configuration) and sometimes after its end.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include "DriverTestSupport.hpp"

#include <quorvel/driver/common/Chunk.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <quorvel/driver/nexo/transport_v2/testing/LoopbackListener.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver {
namespace {

using common::LogLevel;
using common::testing::LogCapture;
using testing::Configuration;

constexpr int RUNS = 300;
constexpr int PING_PERIOD_MS = 5;

// A terminal on 127.0.0.1 that serves one connection at a time, in the order
// in which they were made, until the other side closes it. It answers the
// login, the ping configuration (with a short heartbeat period), the
// diagnosis and the logout, counts the logouts, and notes a heartbeat that
// comes before the login of its connection (one left running from an earlier
// connection). Asked to, it closes the connection at the next diagnosis
// instead of answering it.
//
// The test tells the connections apart in time by marker connections: once
// the terminal has come to a marker, every connection made before it has been
// closed, and the driver's connections served between two markers were made
// between them.
class SerialTerminal {
public:
    SerialTerminal() {
        sockaddr_in addr{};
        m_listenFd = nexo::transport_v2::test_support::listen_on_loopback(64, addr,
                                                                         "SerialTerminal: cannot listen on 127.0.0.1");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serveLoop(); });
    }

    ~SerialTerminal() {
        m_stopping = true;
        m_thread.join();
        ::close(m_listenFd);
    }

    SerialTerminal(const SerialTerminal&) = delete;
    SerialTerminal& operator=(const SerialTerminal&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Makes a marker connection (it sends its number and closes) and returns
    // its number. The terminal comes to it after every connection made before it.
    int mark() {
        const int marker = ++m_markersSent;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            !sendAll(fd, frame(MARKER + std::to_string(marker)))) {
            if (fd >= 0) {
                ::close(fd);
            }
            throw std::runtime_error("SerialTerminal: cannot connect a marker");
        }
        ::close(fd);
        return marker;
    }

    // Waits until the terminal has come to the marker, so that it has seen
    // every connection made before the marker closed.
    bool reached(int marker, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_driverConnectionsAt.count(marker) > 0; });
    }

    // The driver's connections served before a marker that has been reached.
    int driverConnectionsBefore(int marker) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_driverConnectionsAt.at(marker);
    }

    // Heartbeats that came on a connection before its login.
    int heartbeatsBeforeLogin() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heartbeatsBeforeLogin;
    }

    // Logout requests received so far.
    int logouts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logouts;
    }

    // The next diagnosis request gets no answer: the terminal closes its connection.
    void dropAtNextDiagnosis() { m_dropAtDiagnosis = true; }

private:
    void serveLoop() {
        while (!m_stopping) {
            pollfd pfd{m_listenFd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(m_listenFd, nullptr, nullptr);
            if (fd >= 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                serve(fd);
                ::close(fd);
            }
        }
    }

    // Reads frames until the other side closes the connection.
    void serve(int fd) {
        Connection connection{fd};
        char chunk[4096];
        while (!m_stopping && !connection.dropped) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                break;
            }
            connection.buffer.append(chunk, static_cast<std::size_t>(n));
            while (!connection.dropped && connection.buffer.size() >= 4) {
                const auto* head = reinterpret_cast<const unsigned char*>(connection.buffer.data());
                const std::size_t length = (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) |
                                           (std::size_t(head[2]) << 8) | std::size_t(head[3]);
                if (connection.buffer.size() < 4 + length) {
                    break;
                }
                const std::string body = connection.buffer.substr(4, length);
                connection.buffer.erase(0, 4 + length);
                onFrame(connection, body);
            }
        }
        if (!connection.marker) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_driverConnections;
        }
    }

    struct Connection {
        int fd;
        std::string buffer;
        bool loggedIn = false;
        bool marker = false;
        bool dropped = false;  // to be closed without reading on
    };

    void onFrame(Connection& connection, const std::string& body) {
        if (body.empty()) {
            if (!connection.loggedIn) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_heartbeatsBeforeLogin;
            }
            return;
        }
        if (body.compare(0, MARKER.size(), MARKER) == 0) {
            connection.marker = true;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_driverConnectionsAt[std::stoi(body.substr(MARKER.size()))] = m_driverConnections;
            m_changed.notify_all();
            return;
        }
        static const std::regex element("<MessageHeader\\b[^>]*?(?:/>|>\\s*</MessageHeader>)\\s*<([A-Za-z]+)");
        static const std::regex serviceId("<MessageHeader\\b[^>]*\\sServiceID=\"([^\"]*)\"");
        std::smatch match;
        const std::string name = std::regex_search(body, match, element) ? match[1].str() : std::string();
        const std::string id = std::regex_search(body, match, serviceId) ? match[1].str() : std::string();
        if (name == "LoginRequest") {
            connection.loggedIn = true;
            answer(connection, "login-response.xml", id);
        } else if (name == "AdminRequest") {
            answer(connection, "admin-response.xml", id);
        } else if (name == "DiagnosisRequest") {
            if (m_dropAtDiagnosis.exchange(false)) {
                connection.dropped = true;
            } else {
                answer(connection, "diagnosis-response.xml", id);
            }
        } else if (name == "LogoutRequest") {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_logouts;
            }
            answer(connection, "logout-response.xml", id);
        }
    }

    // Sends the template with its variables; a connection the driver has
    // already closed refuses it, which changes nothing here.
    void answer(const Connection& connection, const std::string& templateName, const std::string& id) {
        std::map<std::string, std::string> values = {
            {"ServiceID", id},
            {"SaleID", "SALE-1"},
            {"POIID", "POI-1"},
            {"Result", "Success"},
            {"Response", "<Response Result=\"Success\"></Response>"},
            {"ProtocolVersion", "1.0"},
            {"ExtendedData", common::base64::encode("<Response><Action>PingConfig</Action><Timeout>" +
                                                    std::to_string(PING_PERIOD_MS) + "</Timeout></Response>")},
        };
        std::string text = m_templates.at(templateName);
        for (const auto& value : values) {
            const std::string name = "${" + value.first + "}";
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
                text.replace(at, name.size(), value.second);
                at += value.second.size();
            }
        }
        sendAll(connection.fd, frame(text));
    }

    static std::string frame(const std::string& body) {
        const auto length = static_cast<std::uint32_t>(body.size());
        const char head[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                              static_cast<char>(length >> 8), static_cast<char>(length)};
        return std::string(head, 4) + body;
    }

    static bool sendAll(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    static std::map<std::string, std::string> loadTemplates() {
        std::map<std::string, std::string> templates;
        for (const char* name :
             {"login-response.xml", "admin-response.xml", "diagnosis-response.xml", "logout-response.xml"}) {
            std::ifstream in(std::string(QUORVEL_TERMINAL_TEMPLATES_DIR) + "/" + name, std::ios::binary);
            if (!in) {
                throw std::runtime_error(std::string("SerialTerminal: no template ") + name);
            }
            std::stringstream text;
            text << in.rdbuf();
            templates[name] = text.str();
        }
        return templates;
    }

    inline static const std::string MARKER = "marker:";

    const std::map<std::string, std::string> m_templates = loadTemplates();
    int m_listenFd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stopping{false};
    int m_markersSent = 0;  // the test's thread only
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_driverConnections = 0;
    std::map<int, int> m_driverConnectionsAt;  // by marker, once reached
    int m_heartbeatsBeforeLogin = 0;
    int m_logouts = 0;
    std::atomic<bool> m_dropAtDiagnosis{false};
    std::thread m_thread;
};

struct Outcome {
    int open;
    int interruption;
    int markerAfterInterruption;  // made once the close or destroy had returned
    int markerAfterOpen;          // made once both had returned
};

// Twice the time an undisturbed open takes here (the median of a few), and
// at least 0.4 ms: the runs spread the close or destroy over that time, so
// that it lands on every step of the open and sometimes after its end. It
// decides only where the runs land, never their verdict.
std::chrono::microseconds spreadOf(SerialTerminal& terminal, const Configuration& configuration) {
    void* handle = Zerv_new(nullptr, nullptr);
    std::vector<std::chrono::microseconds> durations;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
        durations.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
        EXPECT_EQ(Zerv_close(handle), Zerv_Error_NONE);
    }
    Zerv_destroy(handle);
    EXPECT_TRUE(terminal.reached(terminal.mark()));
    std::sort(durations.begin(), durations.end());
    return std::max(2 * durations[durations.size() / 2], std::chrono::microseconds(400));
}

// Run `run` of every 41 waits 0/40 to 40/40 of `span`.
std::chrono::microseconds delayOf(int run, std::chrono::microseconds span) {
    return span * (run % 41) / 40;
}

// Zerv_open on its own thread and, on the calling thread, `interrupt` (a
// close or destroy) `delay` after the open has claimed the instance's guard,
// or at once when the open has already returned.
template <typename Interrupt>
Outcome race(SerialTerminal& terminal, void* handle, const Configuration& configuration,
             std::chrono::microseconds delay, Interrupt interrupt) {
    const std::weak_ptr<DriverContext> weak = driver_context::get(handle);
    std::atomic<bool> openReturned{false};
    auto open = std::async(std::launch::async, [&] {
        const int code = Zerv_open(handle, &*configuration.ecr, &*configuration.poi);
        openReturned = true;
        return code;
    });
    while (!openReturned) {
        const std::shared_ptr<DriverContext> context = weak.lock();
        if (!context || context->busyGuard().isBusy()) {
            break;
        }
        std::this_thread::yield();
    }
    // A spin: a sleep would not be finer than the scheduler's tick.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
    }
    Outcome outcome{};
    outcome.interruption = interrupt();
    outcome.markerAfterInterruption = terminal.mark();
    outcome.open = open.get();
    outcome.markerAfterOpen = terminal.mark();
    return outcome;
}

// Waits until the terminal has seen every connection of the run closed, and
// checks that the driver made none after the close or destroy had returned.
void expectAllClosed(SerialTerminal& terminal, const Outcome& outcome) {
    if (!terminal.reached(outcome.markerAfterOpen)) {
        ADD_FAILURE() << "a connection of the run is still open";
        return;
    }
    EXPECT_EQ(terminal.driverConnectionsBefore(outcome.markerAfterOpen) -
                  terminal.driverConnectionsBefore(outcome.markerAfterInterruption),
              0)
        << "connections made after the close or destroy had returned";
}

// 0 when the close or destroy came after the open had finished (it then
// disconnected it), the broken-connection code when it ended the open.
bool endedOrDone(int openCode) {
    return openCode == Zerv_Error_NONE || openCode == Zerv_Error_TRANSPORT_CONNECTION_BROKEN;
}

// Whatever step the open had reached, the instance is left without a
// connection (its connection test fails, the terminal has seen every
// connection closed and none made after the close returned) and without a
// heartbeat (none reaches a later connection before its login, none fails for
// want of a connection).
TEST(CloseDuringOpen, EndsTheOpenAndLeavesTheInstanceDisconnected) {
    SerialTerminal terminal;
    const Configuration configuration{terminal.address()};
    void* handle = Zerv_new(nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    // Lines below Error are not built, in the runs as in the measure.
    LogCapture log(LogLevel::Error);
    const std::chrono::microseconds span = spreadOf(terminal, configuration);
    int ended = 0;
    for (int run = 0; run < RUNS && !::testing::Test::HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Outcome outcome = race(terminal, handle, configuration, delayOf(run, span), [&] {
            return Zerv_close(handle);
        });
        // A failed connection test reports the status Nok.
        api_c::wrapper<Zerv_TerminalStatus> status;
        if (Zerv_testConnection(handle, &status.get()) == Zerv_Error_NONE && status->status == Zerv_Status_Ok) {
            ADD_FAILURE() << "connected after the close returned " << outcome.interruption << " and the open "
                          << outcome.open;
            Zerv_close(handle);
        }
        EXPECT_TRUE(endedOrDone(outcome.open)) << outcome.open;
        // A close that ends the open returns 0, as one during any running
        // operation does, whatever broken-connection error is stored by then:
        // the last run's close leaves one until the open connects, the open's
        // own undoing another. So does a close after the open's end, which
        // logs out.
        EXPECT_EQ(outcome.interruption, Zerv_Error_NONE) << "the open returned " << outcome.open;
        expectAllClosed(terminal, outcome);
        ended += outcome.open == Zerv_Error_TRANSPORT_CONNECTION_BROKEN ? 1 : 0;
    }
    EXPECT_EQ(terminal.heartbeatsBeforeLogin(), 0);
    EXPECT_EQ(log.count("Failed to write heartbeat"), 0u);
    EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
    // Otherwise the runs have tested closes after an open only. The runs stop
    // at the first failing one, so only a full set is counted.
    if (!::testing::Test::HasFailure()) {
        EXPECT_GT(ended, 0) << "no close ended an open";
    }
    std::cout << "opens ended by the close: " << ended << " of " << RUNS << ", spread over " << span.count()
              << " us" << std::endl;
}

// The same with a destroy; the instance is freed once both calls have
// returned, and no thread of it is left.
TEST(DestroyDuringOpen, EndsTheOpenAndFreesTheInstanceDisconnected) {
    SerialTerminal terminal;
    const Configuration configuration{terminal.address()};
    const std::size_t threadsBefore = testing::threadCount();
    // Lines below Error are not built, in the runs as in the measure.
    LogCapture log(LogLevel::Error);
    const std::chrono::microseconds span = spreadOf(terminal, configuration);
    int ended = 0;
    for (int run = 0; run < RUNS && !::testing::Test::HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        void* handle = Zerv_new(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        const std::weak_ptr<DriverContext> weak = driver_context::get(handle);
        const Outcome outcome = race(terminal, handle, configuration, delayOf(run, span), [&] {
            return Zerv_destroy(handle);
        });
        EXPECT_TRUE(endedOrDone(outcome.open)) << outcome.open;
        EXPECT_EQ(outcome.interruption, Zerv_Error_NONE);
        expectAllClosed(terminal, outcome);
        EXPECT_TRUE(weak.expired());
        ended += outcome.open == Zerv_Error_TRANSPORT_CONNECTION_BROKEN ? 1 : 0;
    }
    // As for the close: otherwise no destroy has ended an open.
    if (!::testing::Test::HasFailure()) {
        EXPECT_GT(ended, 0) << "no destroy ended an open";
    }
    EXPECT_EQ(terminal.heartbeatsBeforeLogin(), 0);
    EXPECT_EQ(log.count("Failed to write heartbeat"), 0u);
    EXPECT_EQ(testing::threadCount(), threadsBefore);
    std::cout << "opens ended by the destroy: " << ended << " of " << RUNS << ", spread over " << span.count()
              << " us" << std::endl;
}

// Zerv_open on its own thread, held in one of the instance's test hooks
// (`setHook`, a setter of DriverContext) until the test lets it go on. The
// hook stays set: clear it before a later open, or destroy the instance.
class HeldOpen {
public:
    using SetHook = void (DriverContext::*)(std::function<void()>);

    HeldOpen(void* handle, const Configuration& configuration, SetHook setHook) {
        ((*driver_context::get(handle)).*setHook)([this] {
            m_held.set_value();
            m_released.wait();
        });
        m_code = std::async(std::launch::async, [handle, &configuration]() -> int {
            return Zerv_open(handle, &*configuration.ecr, &*configuration.poi);
        });
    }
    ~HeldOpen() {
        if (m_code.valid()) {
            release();
        }
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // Whether the open came to the hook (within a bound); otherwise a
    // failure of the test, and the open is let go.
    bool held() {
        if (m_held.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            return true;
        }
        ADD_FAILURE() << "the open never came to its test hook";
        release();
        return false;
    }

    // Lets the open go on; its code.
    int release() {
        m_release.set_value();
        return m_code.get();
    }

private:
    std::promise<void> m_held;
    std::promise<void> m_release;
    const std::shared_future<void> m_released = m_release.get_future().share();
    std::future<int> m_code;
};

// A close or destroy that comes after the open has taken its interruption
// ticket and before it claims the guard. The instance's test hook holds the
// open there; the close then gets the guard itself. It ends the open all the
// same: it returns 0, with no stored error of its own, and the open, let go
// once the close or destroy has returned, fails with the broken-connection
// error without connecting. Holding the guard, the close logs out a session
// that an earlier open logged in: there is none on a fresh instance or after
// an earlier close, and none to reach once its connection broke. A destroy
// never logs out.
TEST(CloseDuringOpen, BeforeTheOpenClaimsTheGuardEndsItWithoutAnErrorOfItsOwn) {
    enum class Before {
        Nothing,
        Close,          // an open and a close
        Session,        // an open
        BrokenSession,  // an open whose connection the terminal then closed
    };
    struct Case {
        const char* name;
        Before before;
        bool destroy;                       // Zerv_destroy instead of Zerv_close
        int logouts;                        // sent by the close
        std::vector<std::string> warnings;  // of the close or destroy
        const char* line;                   // logged once by the close, or nullptr
    };
    const std::string skipped = "Sending Logout message skipped because the close interrupted a starting open.";
    const Case cases[] = {
        {"close on a fresh instance", Before::Nothing, false, 0, {skipped}, nullptr},
        {"close after an earlier close", Before::Close, false, 0, {skipped}, nullptr},
        {"close of a session logged in", Before::Session, false, 1, {}, "Trying to logout."},
        {"close of a session whose connection broke", Before::BrokenSession, false, 0, {},
         "Sending logout request skipped due to bad state of transport layer."},
        {"destroy on a fresh instance", Before::Nothing, true, 0, {}, nullptr},
        {"destroy after an earlier close", Before::Close, true, 0, {}, nullptr},
        {"destroy of a session logged in", Before::Session, true, 0, {}, nullptr},
    };
    SerialTerminal terminal;
    const Configuration configuration{terminal.address()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* handle = Zerv_new(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        if (c.before != Before::Nothing) {
            ASSERT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
        }
        if (c.before == Before::Close) {
            ASSERT_EQ(Zerv_close(handle), Zerv_Error_NONE);
        }
        if (c.before == Before::BrokenSession) {
            LogCapture heartbeat(LogLevel::Error);
            terminal.dropAtNextDiagnosis();
            // The failed test reports the status Nok; the broken connection stays stored.
            api_c::wrapper<Zerv_TerminalStatus> status;
            ASSERT_EQ(Zerv_testConnection(handle, &status.get()), Zerv_Error_NONE);
            ASSERT_EQ(status->status, Zerv_Status_Nok);
            ASSERT_TRUE(driver_context::get(handle)->ces().hasStoredError());
            // The session's heartbeat ends at its next write on the broken
            // connection, with lines of its own; the close is judged once it has.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (heartbeat.count("[ping-heartbeat]Cancelled because of error") == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(PING_PERIOD_MS));
            }
            ASSERT_EQ(heartbeat.count("[ping-heartbeat]Cancelled because of error"), 1u);
        }
        const std::weak_ptr<DriverContext> weak = driver_context::get(handle);

        HeldOpen open(handle, configuration, &DriverContext::setOpenTicketTakenHook);
        if (!open.held()) {
            Zerv_destroy(handle);
            continue;
        }

        Outcome outcome{};
        std::vector<std::string> warnings;
        std::size_t lines = 0;
        const int logoutsBefore = terminal.logouts();
        {
            LogCapture log;
            outcome.interruption = c.destroy ? Zerv_destroy(handle) : Zerv_close(handle);
            warnings = log.messages(LogLevel::Warning);
            lines = c.line != nullptr ? log.count(c.line) : 0;
        }
        const int logouts = terminal.logouts() - logoutsBefore;
        outcome.markerAfterInterruption = terminal.mark();
        outcome.open = open.release();
        outcome.markerAfterOpen = terminal.mark();

        EXPECT_EQ(outcome.interruption, Zerv_Error_NONE);
        EXPECT_EQ(outcome.open, Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
        expectAllClosed(terminal, outcome);
        EXPECT_EQ(logouts, c.logouts);
        EXPECT_EQ(warnings, c.warnings);
        if (c.line != nullptr) {
            EXPECT_EQ(lines, 1u) << c.line;
        }
        if (c.destroy) {
            EXPECT_TRUE(weak.expired());
        } else {
            api_c::wrapper<Zerv_TerminalStatus> status;
            if (Zerv_testConnection(handle, &status.get()) == Zerv_Error_NONE && status->status == Zerv_Status_Ok) {
                ADD_FAILURE() << "connected after the close";
            }
            driver_context::get(handle)->setOpenTicketTakenHook(nullptr);
            // The instance goes on as after any close: the next open
            // connects, and the next close, which ends no open, logs out.
            EXPECT_EQ(Zerv_open(handle, &*configuration.ecr, &*configuration.poi), Zerv_Error_NONE);
            LogCapture log;
            EXPECT_EQ(Zerv_close(handle), Zerv_Error_NONE);
            EXPECT_EQ(log.messages(LogLevel::Warning), std::vector<std::string>{});
            EXPECT_TRUE(log.contains(LogLevel::Verbose, "Trying to logout."));
            EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
        }
    }
    EXPECT_EQ(terminal.heartbeatsBeforeLogin(), 0);
}

// A close that comes once the open has let the guard go, before Zerv_open
// returns. The instance's test hook holds the open there. The open has
// ended, so the close is one like any after it: it logs out the session that
// the open logged in, and after an open whose connection broke at its login
// it skips the logout and reports the broken connection.
TEST(CloseDuringOpen, AfterTheOpenLetsTheGuardGoClosesAsAfterItsReturn) {
    struct Case {
        const char* name;
        bool loginBreaks;  // the terminal closes the connection at the login
        int open;
        int close;
        std::size_t logouts;  // sent by the close
        const char* line;     // logged once by the close
    };
    const Case cases[] = {
        {"after a successful open", false, Zerv_Error_NONE, Zerv_Error_NONE, 1, "Trying to logout."},
        {"after an open whose login broke the connection", true, Zerv_Error_TRANSPORT_CONNECTION_BROKEN,
         Zerv_Error_TRANSPORT_CONNECTION_BROKEN, 0,
         "Sending logout request skipped due to bad state of transport layer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedTerminal terminal;
        if (c.loginBreaks) {
            terminal.on("LoginRequest", {testing::ScriptedTerminal::Step::close()});
        }
        const Configuration configuration{terminal.address()};
        void* handle = Zerv_new(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);

        HeldOpen open(handle, configuration, &DriverContext::setOpenGuardReleasedHook);
        if (!open.held()) {
            Zerv_destroy(handle);
            continue;
        }

        int close = 0;
        std::vector<std::string> warnings;
        std::size_t lines = 0;
        {
            LogCapture log;
            close = Zerv_close(handle);
            warnings = log.messages(LogLevel::Warning);
            lines = log.count(c.line);
        }
        EXPECT_EQ(open.release(), c.open);
        EXPECT_EQ(close, c.close);
        EXPECT_EQ(warnings, std::vector<std::string>{});
        EXPECT_EQ(lines, 1u) << c.line;
        EXPECT_EQ(terminal.documents("LogoutRequest").size(), c.logouts);
        EXPECT_EQ(Zerv_destroy(handle), Zerv_Error_NONE);
    }
}

}  // namespace
}  // namespace quorvel::driver
