#pragma once

// A scripted payment terminal for tests of the exported interface, over real
// loopback TCP (127.0.0.1, ephemeral port) on the transport's ScriptedPeer.
//
// Use:
//
//   ScriptedTerminal terminal;                       // listens; answers every request by default
//   poi.address = terminal.address();                // "127.0.0.1:<port>" for Zerv_PoiConfiguration
//   terminal.setPingPeriod(50);                      // heartbeat period returned to the ping configuration
//   terminal.on("PaymentRequest", {                  // the next payment request gets this reaction
//       Step::send("display-request.xml", {{"DisplayReference", "3"}}),
//       Step::delay(std::chrono::milliseconds(100)),
//       Step::send("payment-response.xml")});
//   terminal.on("LogoutRequest", ScriptedTerminal::silence()); // no answer to the next logout
//   terminal.on("LoginRequest", {Step::close()});    // closes the connection instead of answering
//   terminal.on("LogoutRequest", {Step::reset()});   // resets the connection (RST)
//   terminal.send("event-notification.xml");         // sends a document now (on cue)
//   terminal.waitForDocument("LogoutRequest");       // waits (bounded) for a received document
//   terminal.documents();                            // every document received, in order
//   terminal.waitForHeartbeats(3);                   // heartbeat frames (length 0) received
//
// Reactions: a request is matched by its body element name ("LoginRequest",
// "PaymentRequest", ...); an admin request by "AdminRequest/<Action>" of its
// extended data ("AdminRequest/PingConfig", "AdminRequest/Activation",
// "AdminRequest/Update"), then by "AdminRequest". Reactions queued with on()
// are used once each, in order; then the default reaction of the request
// answers (see defaultTemplate()): login, logout, ping configuration,
// activation, update, payment, card acquisition, diagnosis, transaction
// status, balance inquiry and reversal are answered with success; abort
// requests and display responses get no answer. onEvery() replaces the
// default reaction of one request name.
//
// Templates are files in the templates folder (templatesDir()); "${Name}" in a
// template is replaced by a variable. For each answer: "ServiceID" and
// "SaleTransactionID" echo the request's (a step made with Step::sendFor takes
// them from the last received request of the given name instead); then the
// step's own variables, then those set by setVariable(), then the defaults
// (Response, Result, SaleID, POIID, POITransactionID, CardAcquisitionID,
// AuthorizedAmount, ProtocolVersion, ExtendedData of the admin action,
// DisplayReference, ResponseRequired, Event, ErrorCondition, AdditionalResponse,
// MaskedPAN; LoyaltyAccounts and LoyaltyResults, markup placed after the card
// data, empty).
// A name without a value stays as it is. Reactions run on their own thread,
// one after the other, so a delay holds back later answers but never the
// recording of received documents.

#include <quorvel/driver/common/Chunk.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef QUORVEL_TERMINAL_TEMPLATES_DIR
#error "QUORVEL_TERMINAL_TEMPLATES_DIR must name the folder of the terminal's templates"
#endif

namespace quorvel {
namespace driver {
namespace testing {

class ScriptedTerminal {
public:
    using Clock = std::chrono::steady_clock;
    using Variables = std::map<std::string, std::string>;

    // One document that the terminal received.
    struct Document {
        Clock::time_point at;
        std::string xml;
        std::string name;               // body element name ("LoginRequest")
        std::string action;             // admin action of an AdminRequest, else empty
        std::string serviceId;          // MessageHeader ServiceID, empty when absent
        std::string saleTransactionId;  // SaleTransactionID TransactionID, empty when absent
        std::size_t connection;         // 1 for the first accepted connection
    };

    // One step of a reaction.
    struct Step {
        enum class Kind { Send, Delay, Close, Reset };
        Kind kind;
        std::string templateName;
        Variables variables;
        std::string echoOf;  // request name whose identifiers the answer echoes (empty: the trigger's)
        std::chrono::milliseconds duration{0};

        static Step send(std::string templateName, Variables variables = {}) {
            return Step{Kind::Send, std::move(templateName), std::move(variables), {}, {}};
        }
        static Step sendFor(std::string echoOf, std::string templateName, Variables variables = {}) {
            return Step{Kind::Send, std::move(templateName), std::move(variables), std::move(echoOf), {}};
        }
        static Step delay(std::chrono::milliseconds duration) { return Step{Kind::Delay, {}, {}, {}, duration}; }
        // Closes the current connection: a FIN, or a reset when the driver's
        // last bytes are still unread, as the system does.
        static Step close() { return Step{Kind::Close, {}, {}, {}, {}}; }
        // Resets the current connection (RST).
        static Step reset() { return Step{Kind::Reset, {}, {}, {}, {}}; }
    };

    // A reaction that answers nothing.
    static std::vector<Step> silence() { return {}; }

    static std::string templatesDir() { return QUORVEL_TERMINAL_TEMPLATES_DIR; }

    // The response element of a failure: Result "Failure" with the condition.
    static std::string failure(const std::string& errorCondition) {
        return "<Response Result=\"Failure\" ErrorCondition=\"" + errorCondition + "\"></Response>";
    }

    // The base64 extended data of an admin response.
    static std::string extendedData(const std::string& xml) { return common::base64::encode(xml); }

    ScriptedTerminal() : m_peer(nexo::transport_v2::test_support::ScriptedPeer::listen()) {
        m_reader = std::thread([this] { readLoop(); });
        m_reactor = std::thread([this] { reactLoop(); });
    }

    ~ScriptedTerminal() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_reader.join();
        m_reactor.join();
    }

    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;

    std::string address() const { return m_peer->address(); }
    unsigned short port() const { return m_peer->port(); }

    // Queues a reaction for the next request of this name.
    void on(const std::string& requestName, std::vector<Step> steps) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued[requestName].push_back(std::move(steps));
    }

    // Replaces the default reaction for this request name.
    void onEvery(const std::string& requestName, std::vector<Step> steps) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_defaults[requestName] = std::move(steps);
    }

    void setVariable(const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_variables[name] = value;
    }

    // The heartbeat period that the ping configuration's answer carries (default one hour).
    void setPingPeriod(int milliseconds) { setVariable("PingPeriod", std::to_string(milliseconds)); }

    // Sends a document now, from the calling thread; "ServiceID" and
    // "SaleTransactionID" echo the last received request unless given.
    bool send(const std::string& templateName, const Variables& variables = {}) {
        Document last;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_documents.empty()) {
                last = m_documents.back();
            }
        }
        return sendDocument(render(templateName, last, variables));
    }

    // Sends raw bytes (for malformed frames).
    bool sendRaw(const nexo::transport_v2::test_support::Bytes& bytes) { return m_peer->send(bytes); }

    // Closes the current connection now.
    void close() { m_peer->close(); }

    std::vector<Document> documents() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_documents;
    }

    std::vector<Document> documents(const std::string& name) const {
        std::vector<Document> out;
        for (auto& document : documents()) {
            if (document.name == name) {
                out.push_back(std::move(document));
            }
        }
        return out;
    }

    // Waits until `count` documents of this name have been received.
    bool waitForDocument(const std::string& name, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& document : m_documents) {
                n += document.name == name ? 1 : 0;
            }
            return n >= count;
        });
    }

    // Arrival times of the heartbeat frames (length 0).
    std::vector<Clock::time_point> heartbeats() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heartbeats;
    }

    bool waitForHeartbeats(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_heartbeats.size() >= count; });
    }

    std::size_t connectionCount() { return m_peer->connectionCount(); }

    // Waits until the driver closed the current connection.
    bool waitForRemoteClose(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return m_peer->waitForRemoteClose(timeout);
    }

    // The template for a request name's default answer, or empty for none.
    static std::string defaultTemplate(const std::string& requestName) {
        static const std::map<std::string, std::string> templates = {
            {"LoginRequest", "login-response.xml"},
            {"LogoutRequest", "logout-response.xml"},
            {"AdminRequest", "admin-response.xml"},
            {"PaymentRequest", "payment-response.xml"},
            {"CardAcquisitionRequest", "card-acquisition-response.xml"},
            {"DiagnosisRequest", "diagnosis-response.xml"},
            {"TransactionStatusRequest", "transaction-status-response.xml"},
            {"BalanceInquiryRequest", "balance-inquiry-response.xml"},
            {"ReversalRequest", "reversal-response.xml"},
        };
        const auto found = templates.find(requestName);
        return found == templates.end() ? std::string() : found->second;
    }

private:
    struct Job {
        Document trigger;
        std::vector<Step> steps;
    };

    void readLoop() {
        std::size_t connections = 0;
        std::size_t offset = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) {
                    return;
                }
            }
            const std::size_t count = m_peer->connectionCount();
            if (count == 0) {
                m_peer->waitForConnections(1, std::chrono::milliseconds(20));
                continue;
            }
            if (count != connections) {
                connections = count;
                offset = 0;
            }
            if (!m_peer->waitForReceived(offset + 1, std::chrono::milliseconds(20))) {
                continue;
            }
            const auto bytes = m_peer->received();
            if (m_peer->connectionCount() != connections) {
                continue;  // a new connection arrived meanwhile: start over on it
            }
            while (bytes.size() >= offset + 4) {
                const std::uint32_t length = (std::uint32_t(bytes[offset]) << 24) |
                                             (std::uint32_t(bytes[offset + 1]) << 16) |
                                             (std::uint32_t(bytes[offset + 2]) << 8) | std::uint32_t(bytes[offset + 3]);
                if (bytes.size() < offset + 4 + length) {
                    break;
                }
                const std::string body(bytes.begin() + static_cast<long>(offset + 4),
                                       bytes.begin() + static_cast<long>(offset + 4 + length));
                offset += 4 + length;
                onFrame(body, connections);
            }
        }
    }

    void onFrame(const std::string& body, std::size_t connection) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (body.empty()) {
            m_heartbeats.push_back(Clock::now());
            m_changed.notify_all();
            return;
        }
        Document document = parse(body);
        document.connection = connection;
        m_documents.push_back(document);
        std::vector<Step> steps;
        if (!reactionFor(document, steps)) {
            m_changed.notify_all();
            return;
        }
        m_jobs.push_back(Job{std::move(document), std::move(steps)});
        m_changed.notify_all();
    }

    // Under m_mutex: the queued reaction, else the default one; false for none.
    bool reactionFor(const Document& document, std::vector<Step>& steps) {
        std::vector<std::string> keys;
        if (!document.action.empty()) {
            keys.push_back(document.name + "/" + document.action);
        }
        keys.push_back(document.name);
        for (const auto& key : keys) {
            auto queued = m_queued.find(key);
            if (queued != m_queued.end() && !queued->second.empty()) {
                steps = std::move(queued->second.front());
                queued->second.pop_front();
                return true;
            }
        }
        for (const auto& key : keys) {
            auto found = m_defaults.find(key);
            if (found != m_defaults.end()) {
                steps = found->second;
                return true;
            }
        }
        const std::string name = defaultTemplate(document.name);
        if (name.empty()) {
            return false;
        }
        steps = {Step::send(name)};
        return true;
    }

    void reactLoop() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping) {
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            for (const Step& step : job.steps) {
                if (step.kind == Step::Kind::Delay) {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (m_changed.wait_for(lock, step.duration, [&] { return m_stopping; })) {
                        return;
                    }
                } else if (step.kind == Step::Kind::Close) {
                    m_peer->close();
                } else if (step.kind == Step::Kind::Reset) {
                    m_peer->reset();
                } else {
                    Document echo = job.trigger;
                    if (!step.echoOf.empty()) {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        for (auto it = m_documents.rbegin(); it != m_documents.rend(); ++it) {
                            if (it->name == step.echoOf) {
                                echo = *it;
                                break;
                            }
                        }
                    }
                    sendDocument(render(step.templateName, echo, step.variables));
                }
            }
        }
    }

    bool sendDocument(const std::string& xml) {
        return m_peer->send(nexo::transport_v2::test_support::frame(xml));
    }

    static std::string attribute(const std::string& xml, const std::string& element, const std::string& name) {
        const std::regex pattern("<" + element + "\\b[^>]*\\s" + name + "=\"([^\"]*)\"");
        std::smatch match;
        return std::regex_search(xml, match, pattern) ? match[1].str() : std::string();
    }

    static Document parse(const std::string& xml) {
        Document document;
        document.at = Clock::now();
        document.xml = xml;
        document.serviceId = attribute(xml, "MessageHeader", "ServiceID");
        document.saleTransactionId = attribute(xml, "SaleTransactionID", "TransactionID");
        std::smatch match;
        static const std::regex body("<MessageHeader\\b[^>]*?(?:/>|>\\s*</MessageHeader>)\\s*<([A-Za-z]+)");
        if (std::regex_search(xml, match, body)) {
            document.name = match[1].str();
        }
        static const std::regex identification("<ServiceIdentification>([^<]*)</ServiceIdentification>");
        if (document.name == "AdminRequest" && std::regex_search(xml, match, identification)) {
            std::string data;
            try {
                common::base64::decode(data, match[1].str());
            } catch (...) {
            }
            static const std::regex action("<Action>([^<]*)</Action>");
            std::smatch found;
            if (std::regex_search(data, found, action)) {
                document.action = found[1].str();
            }
        }
        return document;
    }

    std::string render(const std::string& templateName, const Document& echo, const Variables& stepVariables) {
        std::ifstream in(templatesDir() + "/" + templateName, std::ios::binary);
        if (!in) {
            throw std::runtime_error("ScriptedTerminal: no template " + templateName);
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();

        Variables values = {
            {"Response", "<Response Result=\"Success\"></Response>"},
            {"Result", "Success"},
            {"SaleID", "SALE-1"},
            {"POIID", "POI-1"},
            {"POITransactionID", "poi-5001"},
            {"CardAcquisitionID", "poi-acq-5003"},
            {"AuthorizedAmount", "12.34"},
            {"ProtocolVersion", "1.0"},
            {"PingPeriod", "3600000"},
            {"DisplayReference", "3"},
            {"ResponseRequired", "false"},
            {"Event", "Reject"},
            {"ErrorCondition", "Aborted"},
            {"AdditionalResponse", "Aborted by the sale system"},
            {"MaskedPAN", "476173******0119"},
            {"LoyaltyAccounts", ""},
            {"LoyaltyResults", ""},
        };
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& variable : m_variables) {
                values[variable.first] = variable.second;
            }
        }
        for (const auto& variable : stepVariables) {
            values[variable.first] = variable.second;
        }
        values["ServiceID"] = echo.serviceId;
        values["SaleTransactionID"] = echo.saleTransactionId.empty() ? "ecr-0" : echo.saleTransactionId;
        for (const auto& variable : stepVariables) {
            values[variable.first] = variable.second;  // a step may still name its own identifiers
        }
        if (values.find("CardData") == values.end()) {
            values["CardData"] =
                "<CardData PaymentBrand=\"VISA\" MaskedPAN=\"" + values["MaskedPAN"] + "\" EntryMode=\"ICC\"></CardData>";
        }
        if (values.find("ExtendedData") == values.end()) {
            values["ExtendedData"] = extendedData(defaultExtendedData(echo.action, values["PingPeriod"]));
        }

        std::string out;
        std::size_t position = 0;
        for (;;) {
            const std::size_t begin = text.find("${", position);
            if (begin == std::string::npos) {
                out.append(text, position, std::string::npos);
                return out;
            }
            const std::size_t end = text.find('}', begin);
            if (end == std::string::npos) {
                out.append(text, position, std::string::npos);
                return out;
            }
            out.append(text, position, begin - position);
            const std::string name = text.substr(begin + 2, end - begin - 2);
            const auto found = values.find(name);
            out += found != values.end() ? found->second : text.substr(begin, end - begin + 1);
            position = end + 1;
        }
    }

    static std::string defaultExtendedData(const std::string& action, const std::string& pingPeriod) {
        if (action == "Activation") {
            return "<Response><Action>Activation</Action><Success>true</Success><MerchantID>M-1001</MerchantID>"
                   "<TerminalID>T-2002</TerminalID><MerchantName>Corner Shop</MerchantName>"
                   "<Location>Main Street 1</Location><SerialNumber>SN-0042</SerialNumber></Response>";
        }
        if (action == "Update") {
            return "<Response><Action>Update</Action><Success>true</Success></Response>";
        }
        return "<Response><Action>PingConfig</Action><Timeout>" + pingPeriod + "</Timeout></Response>";
    }

    std::unique_ptr<nexo::transport_v2::test_support::ScriptedPeer> m_peer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<Document> m_documents;
    std::vector<Clock::time_point> m_heartbeats;
    std::map<std::string, std::deque<std::vector<Step>>> m_queued;
    std::map<std::string, std::vector<Step>> m_defaults;
    Variables m_variables;
    std::deque<Job> m_jobs;
    std::thread m_reader;
    std::thread m_reactor;
};

}  // namespace testing
}  // namespace driver
}  // namespace quorvel
