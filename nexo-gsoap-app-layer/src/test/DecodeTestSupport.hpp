#pragma once

// Helpers of the decoder tests: documents are written as text, fed through
// decode() as a received frame would be, and the outcome (message or failure
// class with its message) is compared.

#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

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
    std::string kind;    // failure class, "std::exception" for foreign ones, "none" without failure
    std::string message; // what()
};

inline Failure decodeFailure(const std::string& text)
{
    try
    {
        decodeText(text);
    }
    catch (const common::Exception& e)
    {
        return {failureClass(e), e.what()};
    }
    catch (const std::exception& e)
    {
        return {"std::exception", e.what()};
    }
    return {"none", ""};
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
