#pragma once

// Helpers of the decoder tests: documents are written as text, fed through
// decode() as a received frame would be, and the outcome (message or failure
// class with its message) is compared.

#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::driver::nexo::test {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string golden(const std::string& name)
{
    return readFile(std::string(QUORVEL_TEST_DATA_DIR) + "/golden/" + name);
}

inline InputMessage decodeText(const std::string& text)
{
    std::stringstream in(text);
    InputMessage out;
    gsoap::decode(out, in);
    return out;
}

template <typename M>
M decodeAs(const std::string& text)
{
    const InputMessage message = decodeText(text);
    if (!message.is<M>())
    {
        ADD_FAILURE() << "decoded as " << message.variantName();
        return M{};
    }
    return message.get<M>();
}

/// The failure class of the system that `e` is ("Exception" for the base class).
inline std::string failureClass(const common::Exception& e)
{
#define QUORVEL_TEST_CLASS(C)                                                                                          \
    if (dynamic_cast<const common::C*>(&e) != nullptr)                                                                \
        return #C;
    QUORVEL_TEST_CLASS(ERTR01)
    QUORVEL_TEST_CLASS(ERTR02)
    QUORVEL_TEST_CLASS(ERTR03)
    QUORVEL_TEST_CLASS(ERTR_MALFORMED_DATA)
    QUORVEL_TEST_CLASS(ERTR_RECEIVE_TIMEOUT)
    QUORVEL_TEST_CLASS(ERTR_TRANSPORT_DISCONNECT_ERROR)
    QUORVEL_TEST_CLASS(ERTR_DRIVER_IS_BUSY_ERROR)
    QUORVEL_TEST_CLASS(ERTR_INVALID_CALL_ERROR)
    QUORVEL_TEST_CLASS(ERTR_MESSAGE_PARSING_ERROR)
    QUORVEL_TEST_CLASS(ERTR_UNSUPPORTED_FEATURE_ERROR)
#undef QUORVEL_TEST_CLASS
    return "Exception";
}

struct Failure
{
    std::string kind;      // failure class, "std::exception" for foreign ones, "none" without failure
    std::string message;   // what()
    std::string name = {}; // the tag_name detail, empty without one
};

inline Failure decodeFailure(const std::string& text)
{
    try
    {
        decodeText(text);
    }
    catch (const common::Exception& e)
    {
        const std::string* name = boost::get_error_info<common::tag_name>(e);
        return {failureClass(e), e.what(), name != nullptr ? *name : std::string()};
    }
    catch (const std::exception& e)
    {
        return {"std::exception", e.what()};
    }
    return {"none", ""};
}

/// The name a not-null check puts in its message ("Expecting not null value
/// of: [name]."), empty for any other message.
inline std::string notNullName(const std::string& message)
{
    const std::string prefix = "Expecting not null value of: [";
    const std::string suffix = "].";
    if (message.size() < prefix.size() + suffix.size() || message.compare(0, prefix.size(), prefix) != 0 ||
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) != 0)
    {
        return {};
    }
    return message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
}

/// Compares a decode failure with the expected class and message; a not-null
/// failure must also carry the element's name as its tag_name detail.
inline void expectFailure(const Failure& failure, const Failure& expected, const std::string& context = {})
{
    EXPECT_EQ(failure.kind, expected.kind) << context << " " << expected.message << " / got: " << failure.message;
    EXPECT_EQ(failure.message, expected.message) << context;
    const std::string name = notNullName(expected.message);
    if (!name.empty())
    {
        EXPECT_EQ(failure.name, name) << context;
    }
}

/// Decodes each document and expects its failure.
inline void expectFailures(const std::vector<std::pair<std::string, Failure>>& cases)
{
    for (const auto& [document, expected] : cases)
    {
        expectFailure(decodeFailure(document), expected);
    }
}

/// A response document of the given category around `body`.
inline std::string responseDocument(const std::string& category, const std::string& body,
                                    const std::string& headerExtra = "ServiceID=\"42\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SaleToPOIResponse xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><MessageHeader MessageClass=\"Service\" "
           "MessageCategory=\"" +
           category + "\" MessageType=\"Response\" " + headerExtra + " SaleID=\"S1\" POIID=\"P1\"/>" + body +
           "</SaleToPOIResponse>";
}

/// A terminal-initiated document of the given category around `body`.
inline std::string requestDocument(const std::string& category, const std::string& body,
                                   const std::string& header = "MessageClass=\"Device\" MessageType=\"Request\" "
                                                               "ServiceID=\"49\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SaleToPOIRequest xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><MessageHeader MessageCategory=\"" +
           category + "\" " + header + " SaleID=\"S1\" POIID=\"P1\"/>" + body + "</SaleToPOIRequest>";
}

} // namespace quorvel::driver::nexo::test
