// The scripted terminal itself, driven by a raw loopback client: what the
// interface's tests rely on (echoed identifiers, reactions in order, records).

#include <quorvel/driver/testing/ScriptedTerminal.hpp>

#include <quorvel/driver/common/Chunk.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quorvel::driver::testing {
namespace {

using nexo::transport_v2::test_support::frame;
using nexo::transport_v2::test_support::ScriptedPeer;

// Wraps the body element, with optional inner content, in a SaleToPOIRequest whose header carries
// the given ServiceID and fixed SaleID and POIID.
std::string request(const std::string& body, const std::string& serviceId, const std::string& inner = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SaleToPOIRequest>\n\t<MessageHeader MessageClass=\"Service\" "
           "MessageCategory=\"X\" MessageType=\"Request\" ServiceID=\"" +
           serviceId + "\" SaleID=\"S1\" POIID=\"P1\"></MessageHeader>\n\t<" + body + ">" + inner + "</" + body +
           ">\n</SaleToPOIRequest>";
}

// The documents (frame bodies) the client received so far.
std::vector<std::string> bodies(ScriptedPeer& client) {
    // Re-parses everything received from the start on each call.
    const auto bytes = client.received();
    std::vector<std::string> out;
    std::size_t offset = 0;
    while (bytes.size() >= offset + 4) {
        // A 4-byte big-endian length prefixes each body, for example bytes 00 00 01 02 give 258.
        const std::size_t length = (std::size_t(bytes[offset]) << 24) | (std::size_t(bytes[offset + 1]) << 16) |
                                   (std::size_t(bytes[offset + 2]) << 8) | std::size_t(bytes[offset + 3]);
        // The body has not fully arrived; it is parsed again on a later call.
        if (bytes.size() < offset + 4 + length) {
            break;
        }
        out.emplace_back(bytes.begin() + long(offset + 4), bytes.begin() + long(offset + 4 + length));
        offset += 4 + length;
    }
    return out;
}

// Polls up to 500 times at 10 ms intervals, about five seconds, before giving up.
bool waitForBodies(ScriptedPeer& client, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
        if (bodies(client).size() >= count) {
            return true;
        }
        ScriptedPeer::pause(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ScriptedTerminal, AnswersEchoingIdentifiersRunsQueuedReactionsAndRecords) {
    ScriptedTerminal terminal;
    // This period comes back as the Timeout in the PingConfig answer checked below.
    terminal.setPingPeriod(250);
    // Queues two reactions for the next payment: a display request with reference 7, then the
    // payment response.
    terminal.on("PaymentRequest", {ScriptedTerminal::Step::send("display-request.xml", {{"DisplayReference", "7"}}),
                                   ScriptedTerminal::Step::send("payment-response.xml")});
    auto client = ScriptedPeer::connectTo(terminal.port());
    ASSERT_NE(client, nullptr);

    const std::string ping = "<Request><Action>PingConfig</Action></Request>";
    client->send(frame(request("LoginRequest", "41")));
    // An empty frame, which is counted as a heartbeat rather than answered or recorded as a
    // document.
    client->send(frame(std::string()));
    client->send(frame(request("AdminRequest", "42",
                               "<ServiceIdentification>" + common::base64::encode(ping) + "</ServiceIdentification>")));
    client->send(frame(request("PaymentRequest", "43",
                               "<SaleData><SaleTransactionID TransactionID=\"ecr-77\" "
                               "TimeStamp=\"2024-05-02T09:31:00Z\"></SaleTransactionID></SaleData>")));
    // Four answers: login, admin, then the display request and the payment response.
    ASSERT_TRUE(waitForBodies(*client, 4));

    const auto answers = bodies(*client);
    EXPECT_NE(answers[0].find("<LoginResponse>"), std::string::npos);
    EXPECT_NE(answers[0].find("ServiceID=\"41\""), std::string::npos);
    EXPECT_NE(answers[1].find(common::base64::encode(
                  "<Response><Action>PingConfig</Action><Timeout>250</Timeout></Response>")),
              std::string::npos);
    EXPECT_NE(answers[2].find("<PredefinedContent ReferenceID=\"7\">"), std::string::npos);
    EXPECT_NE(answers[3].find("ServiceID=\"43\""), std::string::npos);
    EXPECT_NE(answers[3].find("<SaleTransactionID TransactionID=\"ecr-77\""), std::string::npos);
    // No template placeholder is left unfilled in any answer.
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.find("${"), std::string::npos) << answer;
    }

    ASSERT_TRUE(terminal.waitForDocument("PaymentRequest"));
    const auto documents = terminal.documents();
    // Login, admin and payment only; the empty frame is not among the documents.
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[1].name, "AdminRequest");
    EXPECT_EQ(documents[1].action, "PingConfig");
    EXPECT_EQ(documents[2].saleTransactionId, "ecr-77");
    EXPECT_EQ(terminal.heartbeats().size(), 1u);

    // The queued reaction was used once; the next payment gets the default answer.
    client->send(frame(request("PaymentRequest", "44")));
    ASSERT_TRUE(waitForBodies(*client, 5));
    EXPECT_NE(bodies(*client)[4].find("<PaymentResponse>"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::driver::testing
