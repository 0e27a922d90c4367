#pragma once

// A scripted terminal for the tests of the core exchanges: a raw TCP peer on
// 127.0.0.1 that hands the test each request document the driver wrote (the
// heartbeat's empty frames skipped) and sends back the response documents the
// test builds with the helpers below.

#include <quorvel/driver/common/Chunk.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace driver {
namespace core {
namespace testing {

using nexo::transport_v2::test_support::ScriptedPeer;

// One document the driver wrote.
struct WrittenRequest
{
    // The frame's payload taken as text, without the length prefix.
    std::string xml;
    std::string type;        // element name of the body, e.g. "PaymentRequest"
    std::uint64_t serviceId; // ServiceID of the header, 0 when absent

    // The value of the first attribute `name` in the document ("" when absent).
    std::string attribute(const std::string& name) const
    {
        std::smatch match;
        // The leading space makes the attribute name match as a whole. For example, "ID" does not
        // match inside ServiceID="5", because that "ID" follows 'e', not a space.
        if (std::regex_search(xml, match, std::regex(" " + name + "=\"([^\"]*)\"")))
        {
            return match[1];
        }
        return "";
    }

    // The text of the first element `name` ("" when absent).
    std::string element(const std::string& name) const
    {
        std::smatch match;
        // Matches only an element with no attributes and no nested tags. element("Response") is ""
        // for <Response Result="Success">.
        if (std::regex_search(xml, match, std::regex("<" + name + ">([^<]*)</" + name + ">")))
        {
            return match[1];
        }
        return "";
    }

    // The extended admin request of an admin request, decoded.
    std::string extendedAdminData() const
    {
        std::string out;
        // Decodes the base64 text of the ServiceIdentification element into out.
        common::base64::decode(out, element("ServiceIdentification"));
        return out;
    }
};

class ScriptedTerminal
{
public:
    ScriptedTerminal() : m_peer(ScriptedPeer::listen()) {}

    std::string address() const { return m_peer->address(); }
    ScriptedPeer& peer() { return *m_peer; }

    // The next request document written after the previous one; throws when none comes in time.
    WrittenRequest nextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        // Polls every 2 ms. The first try comes before the deadline check, so even a zero timeout
        // gets one attempt.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (auto request = tryNextRequest())
            {
                return *request;
            }
            if (std::chrono::steady_clock::now() >= deadline)
            {
                throw std::runtime_error("ScriptedTerminal: no request in time");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Whether a further request arrives within `wait`.
    bool noFurtherRequest(std::chrono::milliseconds wait = std::chrono::milliseconds(200))
    {
        // Sleeps the full wait, then tries once. A request found here is consumed: the cursor
        // moves past it, and nextRequest will not return it.
        std::this_thread::sleep_for(wait);
        return !tryNextRequest();
    }

    // Every request document written so far (heartbeats excluded), from the first one.
    std::vector<WrittenRequest> allRequests()
    {
        std::vector<WrittenRequest> out;
        // Wraps all received bytes in a Chunk only to hold them. A local offset starting at 0
        // leaves m_offset untouched.
        const ScriptedPeer::Chunk merged{{}, m_peer->received()};
        std::size_t offset = 0;
        WrittenRequest request;
        while (parseFrame(merged.bytes, offset, request))
        {
            // An empty document is a zero-length frame, the heartbeat.
            if (!request.xml.empty())
            {
                out.push_back(request);
            }
        }
        return out;
    }

    void send(const std::string& document)
    {
        // frame adds the length prefix. A false return from the peer becomes an exception, so a
        // test cannot go on believing the terminal answered.
        if (!m_peer->send(nexo::transport_v2::test_support::frame(document)))
        {
            throw std::runtime_error("ScriptedTerminal: send failed");
        }
    }

private:
    std::unique_ptr<WrittenRequest> tryNextRequest()
    {
        // Takes every byte received so far on each call. m_offset records how far earlier calls
        // have read.
        const auto bytes = m_peer->received();
        WrittenRequest request;
        // Skips heartbeats. A frame that has not fully arrived returns false and leaves the offset
        // at its start, so it is parsed again once complete.
        while (parseFrame(bytes, m_offset, request))
        {
            if (!request.xml.empty())
            {
                return std::make_unique<WrittenRequest>(request);
            }
        }
        return nullptr;
    }

    static bool parseFrame(const std::vector<std::uint8_t>& bytes, std::size_t& offset, WrittenRequest& out)
    {
        // Not even the 4-byte length is complete yet; the offset stays unchanged.
        if (bytes.size() < offset + 4)
        {
            return false;
        }
        // Big-endian length. For example, bytes 00 00 01 2C give 300.
        const std::size_t length = (std::size_t(bytes[offset]) << 24) | (std::size_t(bytes[offset + 1]) << 16) |
                                   (std::size_t(bytes[offset + 2]) << 8) | std::size_t(bytes[offset + 3]);
        // The payload is incomplete; nothing is consumed.
        if (bytes.size() < offset + 4 + length)
        {
            return false;
        }
        out.xml.assign(bytes.begin() + static_cast<long>(offset + 4), bytes.begin() + static_cast<long>(offset + 4 + length));
        // The offset moves only after a complete frame, past prefix and payload.
        offset += 4 + length;
        // out is reused across frames, so fields from a previous frame must not leak into this
        // one.
        out.type.clear();
        out.serviceId = 0;
        std::smatch match;
        // The body type is the first element after the header's closing tag. For example,
        // </MessageHeader><PaymentRequest> gives PaymentRequest.
        if (std::regex_search(out.xml, match, std::regex("</MessageHeader>\\s*<(\\w+)")))
        {
            out.type = match[1];
        }
        // [^>]* keeps the search inside the header's start tag, so a ServiceID elsewhere, for
        // instance in a MessageReference, is not taken.
        if (std::regex_search(out.xml, match, std::regex("<MessageHeader [^>]*ServiceID=\"(\\d+)\"")))
        {
            out.serviceId = std::stoull(match[1]);
        }
        return true;
    }

    std::unique_ptr<ScriptedPeer> m_peer;
    // Byte position of the next unparsed frame in the received stream. Only tryNextRequest
    // advances it.
    std::size_t m_offset = 0;
};

// ---------------------------------------------------------------------------
// Documents of the terminal
// ---------------------------------------------------------------------------

inline std::string header(const char* messageClass, const std::string& category, const char* type,
                          std::uint64_t serviceId)
{
    std::string out = std::string("<MessageHeader MessageClass=\"") + messageClass + "\" MessageCategory=\"" + category +
                      "\" MessageType=\"" + type + "\"";
    // An identifier of 0 leaves the attribute out, the same 0-when-absent rule WrittenRequest
    // uses.
    if (serviceId != 0)
    {
        out += " ServiceID=\"" + std::to_string(serviceId) + "\"";
    }
    return out + " SaleID=\"S1\" POIID=\"P1\"></MessageHeader>";
}

// <Response Result=...> with an optional error condition and additional response.
inline std::string responseElement(const std::string& result, const std::string& errorCondition = "",
                                   const std::string& additionalResponse = "")
{
    // Empty arguments leave out the ErrorCondition attribute and the AdditionalResponse element.
    std::string out = "<Response Result=\"" + result + "\"";
    if (!errorCondition.empty())
    {
        out += " ErrorCondition=\"" + errorCondition + "\"";
    }
    out += ">";
    if (!additionalResponse.empty())
    {
        out += "<AdditionalResponse>" + additionalResponse + "</AdditionalResponse>";
    }
    return out + "</Response>";
}

// A service response: <SaleToPOIResponse> with the header and the body <category>Response.
inline std::string serviceResponse(const std::string& category, std::uint64_t serviceId, const std::string& inner)
{
    // The category names both MessageCategory and the body element. For example, "Login" gives a
    // <LoginResponse> body.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SaleToPOIResponse>" +
           header("Service", category, "Response", serviceId) + "<" + category + "Response>" + inner + "</" +
           category + "Response></SaleToPOIResponse>";
}

inline std::string loginResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                 const std::string& errorCondition = "", const std::string& protocolVersion = "")
{
    std::string inner = responseElement(result, errorCondition);
    inner += "<POISystemData><DateTime>2021-03-05T08:09:10Z</DateTime>"
             "<POISoftware ProviderIdentification=\"maker\" ApplicationName=\"terminal-app\" SoftwareVersion=\"9.9\"></POISoftware>";
    // A protocol version adds a second POISoftware entry whose ApplicationName is
    // sale-to-poi-protocol.
    if (!protocolVersion.empty())
    {
        inner += "<POISoftware ProviderIdentification=\"maker\" ApplicationName=\"sale-to-poi-protocol\" SoftwareVersion=\"" +
                 protocolVersion + "\"></POISoftware>";
    }
    inner += "</POISystemData>";
    return serviceResponse("Login", serviceId, inner);
}

inline std::string logoutResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                  const std::string& errorCondition = "")
{
    return serviceResponse("Logout", serviceId, responseElement(result, errorCondition));
}

inline std::string diagnosisResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                     const std::string& errorCondition = "")
{
    return serviceResponse("Diagnosis", serviceId,
                           responseElement(result, errorCondition) +
                               "<POISerialNumber>SN-123</POISerialNumber><PendingTransactionsCount>3</PendingTransactionsCount>");
}

// With a result other than Failure it repeats the response of an approved payment.
inline std::string lastTransactionResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                           const std::string& errorCondition = "")
{
    std::string inner = responseElement(result, errorCondition);
    // Any result other than exactly "Failure" adds the reference to, and the repeat of, an
    // approved payment with ServiceID 42.
    if (result != "Failure")
    {
        inner += "<MessageReference MessageCategory=\"Payment\" ServiceID=\"42\" SaleID=\"S1\" POIID=\"P1\">"
                 "</MessageReference><RepeatedMessageResponse>" +
                 header("Service", "Payment", "Response", 42) +
                 "<PaymentResponse><Response Result=\"Success\"></Response><SaleData><SaleTransactionID "
                 "TransactionID=\"ecr-1001\" TimeStamp=\"2021-03-05T08:09:10Z\"></SaleTransactionID></SaleData>"
                 "<POIData><POITransactionID TransactionID=\"poi-555\" TimeStamp=\"2021-03-05T08:09:12Z\">"
                 "</POITransactionID></POIData><PaymentResult><AmountsResp Currency=\"EUR\" "
                 "AuthorizedAmount=\"12.34\"></AmountsResp></PaymentResult></PaymentResponse></RepeatedMessageResponse>";
    }
    return serviceResponse("TransactionStatus", serviceId, inner);
}

inline std::string balanceInquiryResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                          const std::string& errorCondition = "")
{
    return serviceResponse("BalanceInquiry", serviceId, responseElement(result, errorCondition));
}

inline std::string reversalResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                    const std::string& errorCondition = "")
{
    return serviceResponse("Reversal", serviceId, responseElement(result, errorCondition));
}

// An admin response carrying `extendedXml` base64-encoded as its additional response.
inline std::string adminResponse(std::uint64_t serviceId, const std::string& extendedXml,
                                 const std::string& result = "Success")
{
    // An empty extendedXml gives no AdditionalResponse element, because responseElement skips
    // empty text.
    return serviceResponse("Admin", serviceId,
                           responseElement(result, "", extendedXml.empty() ? "" : common::base64::encode(extendedXml)));
}

inline std::string pingConfigXml(const std::string& action, const std::string& timeout)
{
    std::string out = "<Response>";
    // Either part is left out when empty. For example, ("Start", "30") gives
    // <Response><Action>Start</Action><Timeout>30</Timeout></Response>.
    if (!action.empty())
    {
        out += "<Action>" + action + "</Action>";
    }
    if (!timeout.empty())
    {
        out += "<Timeout>" + timeout + "</Timeout>";
    }
    return out + "</Response>";
}

inline std::string cardAcquisitionResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                           const std::string& poiTransactionId = "poi-777",
                                           const std::string& errorCondition = "")
{
    // poiTransactionId goes into the TransactionID of POITransactionID.
    return serviceResponse("CardAcquisition", serviceId,
                           responseElement(result, errorCondition) +
                               "<SaleData><SaleTransactionID TransactionID=\"acq-1\" TimeStamp=\"2021-03-05T08:09:10Z\">"
                               "</SaleTransactionID></SaleData><POIData><POITransactionID TransactionID=\"" +
                               poiTransactionId +
                               "\" TimeStamp=\"2021-03-05T08:09:11Z\"></POITransactionID></POIData>"
                               "<PaymentInstrumentData PaymentInstrumentType=\"Card\"><CardData MaskedPAN=\"541333******0010\" "
                               "EntryMode=\"Tapped\"></CardData></PaymentInstrumentData>");
}

inline std::string paymentResponse(std::uint64_t serviceId, const std::string& result = "Success",
                                   const std::string& errorCondition = "")
{
    return serviceResponse(
        "Payment", serviceId,
        responseElement(result, errorCondition) +
            "<SaleData><SaleTransactionID TransactionID=\"ecr-1\" TimeStamp=\"2021-03-05T08:09:10Z\"></SaleTransactionID>"
            "</SaleData><POIData><POITransactionID TransactionID=\"poi-555\" TimeStamp=\"2021-03-05T08:09:12Z\">"
            "</POITransactionID></POIData><PaymentResult PaymentType=\"Normal\" OnlineFlag=\"true\">"
            "<PaymentInstrumentData PaymentInstrumentType=\"Card\"><CardData PaymentBrand=\"VISA\" "
            "MaskedPAN=\"476173******0119\" EntryMode=\"ICC\"></CardData></PaymentInstrumentData>"
            "<AmountsResp Currency=\"EUR\" AuthorizedAmount=\"12.34\"></AmountsResp></PaymentResult>");
}

// A display request; `responseRequired` false gives one that asks for no answer.
inline std::string displayRequest(std::uint64_t serviceId, bool responseRequired = true)
{
    // A request from the terminal to the driver in the Device class, unlike the service responses
    // above. ResponseRequiredFlag="false" appears only when responseRequired is false.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SaleToPOIRequest>" +
           header("Device", "Display", "Request", serviceId) +
           "<DisplayRequest><DisplayOutput" + std::string(responseRequired ? "" : " ResponseRequiredFlag=\"false\"") +
           " Device=\"CashierDisplay\" InfoQualify=\"Status\"><OutputContent OutputFormat=\"MessageRef\">"
           "<PredefinedContent ReferenceID=\"1\"></PredefinedContent></OutputContent></DisplayOutput>"
           "</DisplayRequest></SaleToPOIRequest>";
}

// A configuration that connects to `address` with short time-outs, so the tests stay quick.
inline nexo::NexoConfig testConfig(const std::string& address)
{
    nexo::NexoConfig config;
    // The concurrent TCP client transport connects to the terminal's address set below.
    config.transport_layer.type.set(nexo::TransportLayerType::TCP_CONCURRENT_CLIENT);
    // Identifiers start at 1000.
    config.service_id.init.set(1000);
    // SaleID and POIID match the values header writes into every terminal document.
    config.sale_id.set("S1");
    config.poi_id.set("P1");
    config.op_lang.set("en");
    config.sale_software.provider_id.set("quorvel");
    config.sale_software.app_name.set("tests");
    config.sale_software.app_version.set("1.0");
    config.transport_layer.params.address.set(address);
    // The short one-shot time-out keeps exchanges that get no answer from stalling a test for
    // long.
    config.timeout.one_shot.set(1000);
    return config;
}

} // namespace testing
} // namespace core
} // namespace driver
} // namespace quorvel
