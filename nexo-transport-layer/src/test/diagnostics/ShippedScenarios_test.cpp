/*
 * Checks the scenario files under the build-supplied directory in four ways: a list of expected
 * names is present, each file parses, and every document the terminal side sends decodes with the
 * gsoap decoder. Admin keywords are matched against the encoder's real extended requests. Finally,
 * each scenario plays through a `PeerController` whose transport feeds it driver-encoded requests
 * and decodes what it sends back. A `Dialogue` is shared by `shared_ptr` between the test and the
 * transport, so the test can inspect the recorded answers after the controller is done.
 */
#include <quorvel/driver/nexo/diagnostics/PeerController.hpp>
#include <quorvel/driver/nexo/diagnostics/PeerListing.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The scenarios shipped with the demo program: each one parses, every document
// the terminal side sends in them decodes with the driver's own decoder, and
// each one plays through against the requests the driver's encoder writes.

namespace quorvel::driver::nexo::diagnostics {
namespace {

namespace fs = boost::filesystem;

const fs::path SCENARIOS_DIR = QUORVEL_SCENARIOS_DIR;
const std::string TERMINAL = "terminal";

// Recurses into subdirectories and keeps only regular files, so .inc files are included. The list
// is sorted because directory iteration order is unspecified.
std::vector<fs::path> scenarioFiles()
{
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(SCENARIOS_DIR), end; it != end; ++it)
    {
        if (fs::is_regular_file(it->status()))
        {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Passing the file itself as the base makes includes resolve relative to the scenario's own
// directory.
CommandList parseFile(const fs::path& file)
{
    std::istringstream text(common::load_string_file(file));
    return parseListing(text, file);
}

TEST(ShippedScenarios, TheListedScenariosAreShipped)
{
    std::set<std::string> names;
    for (const auto& file : scenarioFiles())
    {
        // Generic relative strings use forward slashes, so the expected names match on any
        // platform. Only presence is checked, so extra files are allowed.
        names.insert(file.lexically_relative(SCENARIOS_DIR).generic_string());
    }
    for (const char* expected :
         {"common/open-session.inc", "common/close-session.inc", "payment-direct.txt", "payment-declined.txt",
          "payment-dual.txt", "payment-abort.txt", "check.txt", "card-data.txt", "pin-change.txt", "queries.txt",
          "admin-activation.txt", "admin-update.txt", "login-refused.txt", "payment-conditional.txt", "session.txt",
          "two-payments.txt", "transaction-numbering.txt", "payment-dual-abort.txt",
          "payment-dual-callback-abort.txt"})
    {
        EXPECT_EQ(names.count(expected), 1u) << expected;
    }
}

TEST(ShippedScenarios, EveryScenarioParsesAndEveryTerminalDocumentDecodes)
{
    const auto files = scenarioFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.string());
        CommandList commands;
        try
        {
            commands = parseFile(file);
        }
        catch (...)
        {
            ADD_FAILURE() << "parse failed: " << boost::current_exception_diagnostic_information();
            // A file that fails to parse is reported and skipped, so the remaining files are still
            // checked.
            continue;
        }
        std::size_t documents = 0;
        for (const auto& command : commands)
        {
            const auto* send = dynamic_cast<const SendCommand*>(command.get());
            if (send == nullptr || send->m_actor != TERMINAL)
            {
                continue;
            }
            ++documents;
            // An any-content send has no document, so every terminal send must carry one to
            // decode.
            EXPECT_FALSE(send->m_anyContent);
            std::stringstream in(send->m_content);
            InputMessage message;
            try
            {
                gsoap::decode(message, in);
                // The decoded variant must not be left at alternative 0, so decoding must fill in
                // a real message type.
                EXPECT_NE(message.message.index(), 0u);
            }
            catch (...)
            {
                ADD_FAILURE() << "decode failed: " << boost::current_exception_diagnostic_information() << "\n"
                              << send->m_content;
            }
        }
        // Include fragments may hold no terminal documents, but each .txt scenario must hold at
        // least one.
        if (file.extension() == ".txt")
        {
            EXPECT_GT(documents, 0u);
        }
    }
}

TEST(ShippedScenarios, AdminKeywordsMatchTheDriversExtendedRequests)
{
    // The admin requests are told apart by the base64 of the beginning of their
    // extended data; each such keyword must begin what the driver really sends.
    std::vector<std::string> requests;
    // The timeout and the service id match those used when the dialogues are built, so these are
    // the same requests the scenarios receive.
    for (const AdminAction action : {AdminAction::Activation, AdminAction::Update, AdminAction::PingConfig})
    {
        ExtendedData data;
        data.action = action;
        data.timeout = 5000;
        requests.push_back(*createExtendedAdminRequest(data));
    }
    // The report of an aborted dual transaction names the card acquisition of the dual scenarios.
    ExtendedData aborted;
    aborted.action = AdminAction::DualTransactionAborted;
    aborted.serviceId = "poi-acq-5003";
    requests.push_back(*createExtendedAdminRequest(aborted));
    std::size_t keywords = 0;
    for (const auto& file : scenarioFiles())
    {
        for (const auto& command : parseFile(file))
        {
            const auto* send = dynamic_cast<const SendCommand*>(command.get());
            // Only keywords with this fixed prefix are admin keywords. `rfind(x, 0) == 0` is a
            // starts-with test, so each keyword must be a prefix of at least one real request.
            if (send == nullptr || send->m_keyword.rfind("PFJlcXVlc3Q", 0) != 0)
            {
                continue;
            }
            ++keywords;
            EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                                    [&](const std::string& r) { return r.rfind(send->m_keyword, 0) == 0; }))
                << file << ": " << send->m_keyword;
        }
    }
    // Requiring at least four matches keeps the test from passing vacuously if the prefix stops
    // matching anything.
    EXPECT_GE(keywords, 4u);
}

/// The sale system's side of a dialogue: each receive of the emulator gets the
/// next request as the driver encodes it; what the emulator sends is decoded.
class SaleSystemTransport : public virtual ISyncTransportLayer
{
public:
    // The requests are consumed from the front in order. `answers` and `messages` grow together,
    // one entry per message the emulator sends.
    struct Dialogue
    {
        std::deque<std::string> requests;
        std::vector<std::string> answers; // names of the decoded messages
        std::vector<InputMessage> messages;
    };

    explicit SaleSystemTransport(std::shared_ptr<Dialogue> dialogue) : m_dialogue(std::move(dialogue)) {}

    std::string name() override { return "SaleSystemTransport"; }
    void connect(const TransportLayerParams&) override {}
    void disconnect() override {}
    bool connected() override { return true; }
    // A decode failure throws out of `send`, through the controller, into the test's catch.
    void send(const std::vector<uint8_t>& message) override
    {
        std::stringstream in(std::string(message.begin(), message.end()));
        InputMessage decoded;
        gsoap::decode(decoded, in);
        m_dialogue->answers.push_back(decoded.variantName());
        m_dialogue->messages.push_back(decoded);
    }
    // The timeout argument is ignored. Once the queue is empty, a receive-timeout error is thrown,
    // so a scenario waiting for more requests than it was given ends with that error.
    std::vector<uint8_t> receive(int) override
    {
        if (m_dialogue->requests.empty())
        {
            QUORVEL_THROW(common::ERTR_RECEIVE_TIMEOUT("The sale system has nothing more to send."));
        }
        const std::string request = std::move(m_dialogue->requests.front());
        m_dialogue->requests.pop_front();
        return std::vector<uint8_t>(request.begin(), request.end());
    }

private:
    std::shared_ptr<Dialogue> m_dialogue;
};

// The static counter is pre-incremented, so the first id is 101. It keeps rising across every call
// and every test in the process, so an id depends on how many messages were encoded before.
std::string encode(const OutputMessage& message)
{
    static unsigned long serviceId = 100;
    NexoConfig config;
    config.sale_id.set("SALE-1");
    config.poi_id.set("POI-1");
    config.op_lang.set("en");
    config.sale_software.provider_id.set("quorvel");
    config.sale_software.app_name.set("demo");
    config.sale_software.app_version.set("1.0");
    std::stringstream out;
    gsoap::encode(config, ++serviceId, message, out);
    return out.str();
}

OutputMessage adminRequest(AdminAction action)
{
    ExtendedData data;
    data.action = action;
    data.timeout = 5000;
    AdminRequest request;
    request.serviceIdentification = createExtendedAdminRequest(data);
    return request;
}

// The amount defaults to 1234 unless a case needs another one, as the two-payments case does.
PaymentRequest purchase(const std::string& id, std::int64_t amount = 1234)
{
    PaymentRequest payment;
    payment.transactionType = TransactionType::Purchase;
    payment.amount = common::amount_t(amount);
    payment.ecrTransactionId = id;
    payment.currency = 978;
    return payment;
}

// `requests` are fed to the emulator in order, `answers` lists the expected names of the decoded
// messages it sends, and `variables` goes into `PeerOptions`.
struct DialogueCase
{
    const char* scenario;
    std::vector<OutputMessage> requests;
    std::vector<std::string> answers;
    std::map<std::string, bool> variables;
};

std::vector<DialogueCase> dialogues()
{
    const OutputMessage login = LoginRequest{};
    const OutputMessage ping = adminRequest(AdminAction::PingConfig);
    const OutputMessage logout = LogoutRequest{};

    CardAcquisitionRequest dualAcquisition;
    dualAcquisition.paymentContext = purchase("ecr-1003");
    PaymentRequest dualPayment = purchase("ecr-1003");
    dualPayment.cardAcquisitionReference = TransactionIdentifier{"poi-acq-5003", 1714642383};
    PaymentRequest cheque = purchase("ecr-1005");
    cheque.checkTrack = "12345678901234567890";
    PaymentRequest numberedCheque = purchase("check-transaction-2");
    numberedCheque.checkTrack = "12345678901234567890";
    ExtendedData dualAbortedData;
    dualAbortedData.action = AdminAction::DualTransactionAborted;
    dualAbortedData.serviceId = "poi-acq-5003";
    AdminRequest dualAborted;
    dualAborted.serviceIdentification = createExtendedAdminRequest(dualAbortedData);
    CardAcquisitionRequest cardData;
    CardAcquisitionRequest pinChange;
    pinChange.operation = QuorvelOperation::PinChange;
    AbortRequest abort;
    abort.abortedServiceId = 103;
    abort.abortReason = "Abort requested by Zerv Driver API.";
    ReversalRequest reversal;
    reversal.saleTransaction.transactionId = "ecr-1001";
    reversal.poiTransaction.transactionId = "poi-5001";
    reversal.currency = 978;
    reversal.amount = common::amount_t(1234);

    // Each session opens with a login and a ping answered by these two responses. `with` puts the
    // case's answers between them and the closing LogoutResponse; login-refused.txt does not use
    // it because its dialogue stops after the login.
    const std::vector<std::string> open = {"LoginResponse", "AdminResponse"};
    const auto with = [&](std::vector<std::string> middle) {
        std::vector<std::string> all = open;
        all.insert(all.end(), middle.begin(), middle.end());
        all.push_back("LogoutResponse");
        return all;
    };
    // payment-conditional.txt appears twice, with the default variables and with approve=false.
    // The answer names are the same in both; which outcome the payment gets is checked in a
    // separate test.
    return {
        {"payment-direct.txt", {login, ping, purchase("ecr-1001"), logout}, with({"PaymentResponse"}), {}},
        {"payment-declined.txt", {login, ping, purchase("ecr-1002"), logout}, with({"PaymentResponse"}), {}},
        {"payment-dual.txt", {login, ping, dualAcquisition, dualPayment, logout},
         with({"CardAcquisitionResponse", "PaymentResponse"}), {}},
        {"payment-abort.txt", {login, ping, purchase("ecr-1004"), abort, logout},
         with({"DisplayRequest", "PaymentResponse"}), {}},
        {"payment-conditional.txt", {login, ping, purchase("ecr-1006"), logout}, with({"PaymentResponse"}), {}},
        {"payment-conditional.txt", {login, ping, purchase("ecr-1006"), logout}, with({"PaymentResponse"}),
         {{"approve", false}}},
        {"check.txt", {login, ping, cheque, logout}, with({"PaymentResponse"}), {}},
        {"card-data.txt", {login, ping, cardData, logout}, with({"CardAcquisitionResponse"}), {}},
        {"pin-change.txt", {login, ping, pinChange, logout}, with({"CardAcquisitionResponse"}), {}},
        {"queries.txt",
         {login, ping, DiagnosisRequest{}, LastTransactionRequest{}, BalanceInquiryRequest{}, reversal, logout},
         with({"DiagnosisResponse", "LastTransactionResponse", "BalanceInquiryResponse", "ReversalResponse"}), {}},
        {"admin-activation.txt", {login, ping, adminRequest(AdminAction::Activation), logout},
         with({"AdminResponse"}), {}},
        {"admin-update.txt", {login, ping, adminRequest(AdminAction::Update), logout},
         with({"DisplayRequest", "DisplayRequest", "AdminResponse"}), {}},
        {"login-refused.txt", {login}, {"LoginResponse"}, {}},
        {"session.txt", {login, ping, logout}, with({}), {}},
        {"two-payments.txt", {login, ping, purchase("transaction-1", 500), purchase("transaction-2", 700), logout},
         with({"PaymentResponse", "PaymentResponse"}), {}},
        {"transaction-numbering.txt",
         {login, ping, purchase("transaction-1"), numberedCheque, purchase("transaction-3"), logout},
         with({"PaymentResponse", "PaymentResponse", "PaymentResponse"}), {}},
        {"payment-dual-abort.txt", {login, ping, dualAcquisition, abort, logout}, with({"CardAcquisitionResponse"}),
         {}},
        {"payment-dual-callback-abort.txt", {login, ping, dualAcquisition, dualAborted, logout},
         with({"CardAcquisitionResponse", "AdminResponse"}), {}},
    };
}

TEST(ShippedScenarios, EachScenarioPlaysAgainstTheDriversRequests)
{
    for (const auto& c : dialogues())
    {
        SCOPED_TRACE(c.scenario);
        auto dialogue = std::make_shared<SaleSystemTransport::Dialogue>();
        for (const auto& request : c.requests)
        {
            dialogue->requests.push_back(encode(request));
        }
        PeerOptions options;
        options.variables = c.variables;
        const fs::path file = SCENARIOS_DIR / c.scenario;
        PeerController controller(std::make_unique<SaleSystemTransport>(dialogue), options,
                                  common::load_string_file(file), file);
        try
        {
            // `nextCommand` returns null once the scenario is exhausted. Sleeps are skipped
            // because nothing here needs real time to pass.
            while (const ICommand* command = controller.nextCommand())
            {
                // The pauses only pace a live sale system.
                if (dynamic_cast<const SleepCommand*>(command) == nullptr)
                {
                    controller.run(command);
                }
            }
        }
        catch (...)
        {
            ADD_FAILURE() << boost::current_exception_diagnostic_information();
        }
        // These checks run even after an exception, so a scenario that stopped early also reports
        // its unconsumed requests and the answers it got so far.
        EXPECT_TRUE(dialogue->requests.empty()) << dialogue->requests.size() << " requests left";
        EXPECT_EQ(dialogue->answers, c.answers);
    }
}

TEST(ShippedScenarios, TheConditionalPaymentFollowsItsVariable)
{
    for (const bool approve : {true, false})
    {
        auto dialogue = std::make_shared<SaleSystemTransport::Dialogue>();
        for (const OutputMessage& request : {OutputMessage(LoginRequest{}), adminRequest(AdminAction::PingConfig),
                                             OutputMessage(purchase("ecr-1006"))})
        {
            dialogue->requests.push_back(encode(request));
        }
        PeerOptions options;
        if (!approve)
        {
            options.variables["approve"] = false;
        }
        const fs::path file = SCENARIOS_DIR / "payment-conditional.txt";
        PeerController controller(std::make_unique<SaleSystemTransport>(dialogue), options,
                                  common::load_string_file(file), file);
        // The loop stops after three answers (login, ping, payment), and the 100-step bound keeps
        // a scenario that never answers from looping forever.
        for (int i = 0; i < 100 && dialogue->answers.size() < 3; ++i)
        {
            controller.run(controller.nextCommand());
        }
        ASSERT_EQ(dialogue->answers.size(), 3u);
        // The third answer must decode as a `PaymentResponse`. With the variable left unset, the
        // scenario must approve.
        const auto& payment = dialogue->messages.back().get<PaymentResponse>();
        EXPECT_EQ(payment.result.getOperationStatus(), approve ? OperationStatus::Ok : OperationStatus::Nok);
    }
}

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
