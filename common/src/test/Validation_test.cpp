/*
 * Checks the validators' contract. A failing check throws the exception class given as its
 * template argument, with a fixed message and the checked name attached as tag_name, after writing
 * exactly one Error log line located in Validation.hpp. A passing check returns its input and logs
 * nothing. to_number_or_throw is checked on its own, since its failure is a plain Exception that
 * only gains the name. A LogCapture made before the calls collects the lines each test counts.
 */
#include <quorvel/driver/common/Validation.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quorvel::driver::common {
namespace {

using testing::LogCapture;

// Used only as a pointee type; its null pointer is the value not_null_or_throw must reject.
struct MessageHeaderType
{
};

// One failing call: `what` labels the trace, `check` must throw, `message` is the expected what()
// text and `name` the expected tag_name value.
struct ValidationFailure
{
    const char* what;
    std::function<void()> check;
    std::string message;
    std::string name;
};

TEST(Validators, FailWithNamedMessageAfterOneErrorLine)
{
    MessageHeaderType* header = nullptr;
    const std::string emptyText;
    const std::vector<ValidationFailure> cases = {
        {"null pointer",
         [&] { not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(header, "MessageHeader"); },
         "Expecting not null value of: [MessageHeader].", "MessageHeader"},
        {"empty text",
         [&] { not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(emptyText, "TransportLayer::address"); },
         "Expecting not empty value of: [TransportLayer::address].", "TransportLayer::address"},
        {"wrong size",
         [] { expect_size_or_throw<ERTR_MESSAGE_PARSING_ERROR>("eng", 2, "OperatorLanguage (ISO 639-1 code)"); },
         "Expecting exact size: [2] of: [OperatorLanguage (ISO 639-1 code)].", "OperatorLanguage (ISO 639-1 code)"},
        {"equal to bound",
         [] { expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR, int, int>(0, 0, "TransportLayer::tc1Timeout"); },
         "Wrong value of: [TransportLayer::tc1Timeout]: It must be bigger than: [0], got: [0].",
         "TransportLayer::tc1Timeout"},
        {"below bound",
         [] { expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR, int, int>(0, -5, "TransportLayer::tc2Timeout"); },
         "Wrong value of: [TransportLayer::tc2Timeout]: It must be bigger than: [0], got: [-5].",
         "TransportLayer::tc2Timeout"},
        {"unsigned zero",
         [] {
             // A signed bound against an unsigned value: 0UL is not bigger than 0, and the message
             // prints both as plain numbers.
             expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR, int, unsigned long>(0, 0UL,
                                                                                    "TransportLayer::maxMessageSize");
         },
         "Wrong value of: [TransportLayer::maxMessageSize]: It must be bigger than: [0], got: [0].",
         "TransportLayer::maxMessageSize"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A capture for each case, so the single Error line counted below belongs to this case
        // alone.
        LogCapture capture;
        try
        {
            c.check();
            // Non-fatal, so the remaining cases still run when one check does not throw; a throw
            // of any other class leaves the loop and fails the test.
            ADD_FAILURE() << "no failure";
        }
        catch (const ERTR_MESSAGE_PARSING_ERROR& e)
        {
            EXPECT_EQ(e.what(), c.message);
            // Fatal, because the next line dereferences this pointer.
            ASSERT_NE(boost::get_error_info<tag_name>(e), nullptr);
            EXPECT_EQ(*boost::get_error_info<tag_name>(e), c.name);
            const auto errors = capture.lines(LogLevel::Error);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors[0].location, ::testing::MatchesRegex(".*Validation\\.hpp:[0-9]+"));
            // The logged line carries the exception's diagnostic information as one `[tag*] =
            // value` entry per line, so both the name and the message must appear with their line
            // ends.
            EXPECT_THAT(errors[0].message, ::testing::HasSubstr("tag_name*] = " + c.name + "\n"));
            EXPECT_THAT(errors[0].message, ::testing::HasSubstr("tag_message_error_info*] = " + c.message + "\n"));
        }
    }
}

TEST(Validators, PassingChecksReturnTheValueAndLogNothing)
{
    LogCapture capture;
    MessageHeaderType header;
    EXPECT_EQ(not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(&header, "MessageHeader"), &header);
    // A single space passes the check, so whitespace counts as content.
    const std::string blank = " ";
    // The returned reference is the argument itself, compared by address.
    EXPECT_EQ(&not_empty_or_throw<ERTR_INVALID_CALL_ERROR>(blank, "TransactionId"), &blank);
    expect_size_or_throw<ERTR_MESSAGE_PARSING_ERROR>("en", 2, "OperatorLanguage (ISO 639-1 code)");
    expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR, int, int>(0, 1, "TransportLayer::tc1Timeout");
    expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR, int, unsigned long>(0, 32768UL,
                                                                            "TransportLayer::maxMessageSize");
    // A negative bound widened to the unsigned type compares unsigned.
    EXPECT_THROW((expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR, int, unsigned long>(-1, 5UL, "wide")),
                 ERTR_MESSAGE_PARSING_ERROR);
    // The one line comes from the throw just above: -1 widened to unsigned long becomes its
    // largest value, 5 is not bigger, so the check fails; every passing check before it wrote
    // nothing.
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(Validators, CallerChoosesTheFailureClass)
{
    // The same kind of check throws ERTR_INVALID_CALL_ERROR here only because that class is its
    // template argument.
    EXPECT_THROW(not_null_or_throw<ERTR_INVALID_CALL_ERROR>(static_cast<const char*>(nullptr), "params"),
                 ERTR_INVALID_CALL_ERROR);
}

TEST(Validators, ToNumberAddsTheNameToTheConversionFailure)
{
    LogCapture capture;
    int count = 9;
    try
    {
        // Parsing "12a" stops before the end of the string.
        to_number_or_throw(count, "12a", "PendingTransactionsCount");
        FAIL();
    }
    catch (const ERTR_MESSAGE_PARSING_ERROR&)
    {
        // Tried before Exception, so the test fails if the conversion throws this class.
        FAIL() << "the conversion failure is a plain Exception";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Failed to convert given string [12a]: std::strto_t has finished not at string end.");
        EXPECT_EQ(*boost::get_error_info<tag_name>(e), "PendingTransactionsCount");
    }
    // A failed conversion leaves the target unchanged.
    EXPECT_EQ(count, 9);
    // Attaching the name to the conversion failure writes no second log line.
    EXPECT_EQ(capture.lines(LogLevel::Error).size(), 1u) << "only the conversion's own throw line";

    unsigned long serviceId = 0;
    // 4294967296 is one past the 32-bit unsigned range, so the value is kept only when unsigned
    // long is wider than 32 bits.
    to_number_or_throw(serviceId, "4294967296", "SaleToPOIRequest.MessageHeader.ServiceID");
    EXPECT_EQ(serviceId, 4294967296UL);
}

} // namespace
} // namespace quorvel::driver::common
