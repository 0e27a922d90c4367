/*
 * Tests the driver's exception types. The checks cover what() and the error details each type
 * carries, the order of lines in the short diagnostic text, and ten failure classes that attach a
 * fixed description. They also cover a throw macro that logs the short text at Error and then
 * throws with its location, and stored exception pointers that keep the storing location without
 * logging. Further checks cover the function name recorded at a throw site, including template
 * arguments, plus error-code formatting and the disconnect check. Most expectations are built with
 * detail_line, and failure_class produces one table row per class so several tests loop over the
 * same rows.
 */
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Math.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <boost/asio/error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <stdexcept>
#include <typeinfo>

namespace quorvel::driver::common {
namespace {

using testing::LogCapture;

// Text of a default std::exception; an Exception built without a message must report the same.
const std::string STD_EXCEPTION_WHAT = std::exception().what();

// Builds one line of the short diagnostic text for a tag in this namespace. For example,
// "tag_name" with "second" gives "[quorvel::driver::common::tag_name*] = second\n".
std::string detail_line(const char* tag, const std::string& value)
{
    return "[quorvel::driver::common::" + std::string(tag) + "*] = " + value + "\n";
}

// The non-verbose form lists only the error details; the throw location and dynamic type appear
// only in the verbose form used in the throw-site tests.
std::string short_text(const boost::exception& e)
{
    return boost::diagnostic_information(e, false);
}

TEST(Exception, MessageAndShortDiagnosticText)
{
    const Exception none;
    EXPECT_EQ(none.what(), STD_EXCEPTION_WHAT);
    // Without a message no detail line is printed, so the short text is empty.
    EXPECT_EQ(short_text(none), "");

    const Exception abc("abc");
    EXPECT_STREQ(abc.what(), "abc");
    EXPECT_EQ(short_text(abc), detail_line("tag_message_error_info", "abc"));

    // A copy keeps the message.
    const Exception copy(abc);
    EXPECT_STREQ(copy.what(), "abc");
}

TEST(Exception, DetailsPrintInTagOrderAndReplaceEarlierValues)
{
    // Details are added in an order different from the expected text below, and tag_name is set
    // twice: "first", then "second".
    const auto e = Exception("msg") << tag_path(boost::filesystem::path("/tmp/f")) << tag_name("first")
                                    << tag_xml("<x/>") << tag_name("second") << tag_third_party_exception("third")
                                    << tag_timeout_ms(3000)
                                    << tag_error_code(format(boost::system::error_code(boost::asio::error::eof)))
                                    << tag_exception_type_description("desc")
                                    << tag_nexo_transport_protocol_error("proto");
    // The printed order is fixed and does not follow insertion order. There is a single tag_name
    // line with the later value, and the path prints in quotes.
    EXPECT_EQ(short_text(e), detail_line("tag_error_code", "asio.misc:2 (End of file)")
                                 + detail_line("tag_timeout_ms", "3000") + detail_line("tag_message_error_info", "msg")
                                 + detail_line("tag_third_party_exception", "third")
                                 + detail_line("tag_exception_type_description", "desc")
                                 + detail_line("tag_nexo_transport_protocol_error", "proto")
                                 + detail_line("tag_xml", "<x/>") + detail_line("tag_name", "second")
                                 + detail_line("tag_path", "\"/tmp/f\""));
    // The stored value itself is the later one, not just its printed text.
    EXPECT_EQ(*boost::get_error_info<tag_name>(e), "second");
    EXPECT_EQ(*boost::get_error_info<tag_timeout_ms>(e), 3000);
}

// One table row per failure class: ways to throw it, the detail tag and fixed text it attaches at
// construction, and two per-class checks stored as type-erased functions.
struct FailureClass
{
    const char* name;
    std::function<void()> throwBare;
    std::function<void()> throwWithMessage; // message "m:[7]"
    const char* tag;
    const char* description;
    std::function<bool(const std::function<void()>&)> catches; // whether a handler of this class catches
    std::function<void()> copyFromDerived; // checks copies made from objects of derived classes
};

// Instantiates the catch and copy checks for E, so one non-template table can hold them for all
// classes.
template <typename E>
FailureClass failure_class(const char* name, const char* tag, const char* description)
{
    // Returns true only when the thrower's exception is caught as E. Any other exception, or no
    // exception at all, gives false.
    auto catches = [](const std::function<void()>& thrower) {
        try
        {
            thrower();
        }
        catch (const E&)
        {
            return true;
        }
        catch (...)
        {
        }
        return false;
    };
    // boost's wrappers of a thrown or stored failure derive from its class;
    // copying from one must copy, not stream the object into a message.
    auto copyFromDerived = [] {
        // Constructor arguments are streamed together: "m:" followed by the helper's bracketed 7
        // gives "m:[7]".
        const boost::exception_ptr stored = boost::copy_exception(E("m:", log_param_helper(7)));
        try
        {
            boost::rethrow_exception(stored);
        }
        catch (const E& e)
        {
            EXPECT_STREQ(e.what(), "m:[7]");
        }
        catch (...)
        {
            ADD_FAILURE() << "stored copy not caught as its class";
        }
        try
        {
            // throw_exception throws boost::wrapexcept<E>, which the next handler catches by that
            // exact wrapper type.
            boost::throw_exception(E("w") << tag_timeout_ms(9));
        }
        catch (const boost::wrapexcept<E>& wrapped)
        {
            // Copy-constructing E from the wrapper must keep what(), the timeout detail and the
            // whole short text unchanged.
            const E copy(wrapped);
            EXPECT_STREQ(copy.what(), "w");
            EXPECT_EQ(*boost::get_error_info<tag_timeout_ms>(copy), 9);
            EXPECT_EQ(short_text(copy), short_text(wrapped));
        }
    };
    // throwBare uses the default constructor. throwWithMessage streams "m:" and the bracketed 7
    // into the message "m:[7]".
    return {name, [] { throw E(); }, [] { throw E("m:", log_param_helper(7)); }, tag, description, catches,
            copyFromDerived};
}

// Tag under which the transport-level classes put their fixed description.
const char* const TRANSPORT = "tag_nexo_transport_protocol_error";
// Tag under which the remaining classes put their fixed description.
const char* const TYPE = "tag_exception_type_description";

const std::vector<FailureClass>& failure_classes()
{
    // Built once on first use and shared by every test below. Each description must equal,
    // character for character, the text its class attaches when constructed.
    static const std::vector<FailureClass> classes = {
        failure_class<ERTR01>("ERTR01", TRANSPORT,
                              "ERTR01 Sale System Unable to Establish or receive a Transport Connection"),
        failure_class<ERTR02>("ERTR02", TRANSPORT, "ERTR02 Transport Connection Broken"),
        failure_class<ERTR03>("ERTR03", TRANSPORT, "ERTR03 Unable to Send a Message"),
        failure_class<ERTR_MALFORMED_DATA>("ERTR_MALFORMED_DATA", TRANSPORT,
                                           "Failed to decode message: Malformed data."),
        failure_class<ERTR_RECEIVE_TIMEOUT>("ERTR_RECEIVE_TIMEOUT", TRANSPORT,
                                            "Failed to receive message: Timeout has occurred."),
        failure_class<ERTR_TRANSPORT_DISCONNECT_ERROR>("ERTR_TRANSPORT_DISCONNECT_ERROR", TRANSPORT,
                                                       "Failed to disconnect transport layer."),
        failure_class<ERTR_DRIVER_IS_BUSY_ERROR>("ERTR_DRIVER_IS_BUSY_ERROR", TYPE,
                                                 "Driver API operation called while another operation is processed."),
        failure_class<ERTR_INVALID_CALL_ERROR>("ERTR_INVALID_CALL_ERROR", TYPE, "Driver API called incorrectly."),
        failure_class<ERTR_MESSAGE_PARSING_ERROR>("ERTR_MESSAGE_PARSING_ERROR", TYPE,
                                                  "ECR incoming message format error."),
        failure_class<ERTR_UNSUPPORTED_FEATURE_ERROR>("ERTR_UNSUPPORTED_FEATURE_ERROR", TYPE, "Unsupported feature."),
    };
    return classes;
}

TEST(FailureClasses, CarryTheirDescriptionFromConstruction)
{
    for (const auto& c : failure_classes())
    {
        SCOPED_TRACE(c.name);
        try
        {
            // Thrown bare, a class has no message: what() falls back to the std::exception text,
            // and the short text holds only the description line.
            c.throwBare();
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.what(), STD_EXCEPTION_WHAT);
            EXPECT_EQ(short_text(e), detail_line(c.tag, c.description));
            // The dynamic type is the class itself, not a wrapper, since a plain throw is used
            // here.
            EXPECT_EQ(boost::core::demangle(typeid(e).name()), std::string("quorvel::driver::common::") + c.name);
        }
        try
        {
            c.throwWithMessage();
        }
        catch (const Exception& e)
        {
            EXPECT_STREQ(e.what(), "m:[7]");
            // With a message, the message line prints before the description line.
            EXPECT_EQ(short_text(e), detail_line("tag_message_error_info", "m:[7]") + detail_line(c.tag, c.description));
        }
    }
}

TEST(FailureClasses, CopiedFromWrappedObjects)
{
    for (const auto& c : failure_classes())
    {
        SCOPED_TRACE(c.name);
        c.copyFromDerived();
    }
}

TEST(FailureClasses, CatchingOneClassCatchesNoSibling)
{
    const auto& classes = failure_classes();
    for (std::size_t thrown = 0; thrown < classes.size(); ++thrown)
    {
        for (std::size_t caught = 0; caught < classes.size(); ++caught)
        {
            // Every ordered pair of the ten classes: a handler catches only its own class, so only
            // the diagonal of the 10×10 grid is true.
            EXPECT_EQ(classes[caught].catches(classes[thrown].throwBare), thrown == caught)
                << classes[thrown].name << " caught as " << classes[caught].name;
        }
    }
    for (const auto& c : classes)
    {
        // A plain Exception thrown through the macro is caught by no failure-class handler.
        EXPECT_FALSE(c.catches([] { QUORVEL_THROW(Exception("plain")); })) << c.name;
    }
}

TEST(FailureClasses, MessageAttachedLaterAndEmptyMessage)
{
    // Attaching the message afterwards with make_message_info gives the same what() and short text
    // as passing it to the constructor.
    const auto later = ERTR_INVALID_CALL_ERROR()
                       << make_message_info("Check transaction: Only direct transaction mode is allowed.");
    const ERTR_INVALID_CALL_ERROR direct("Check transaction: Only direct transaction mode is allowed.");
    EXPECT_STREQ(later.what(), direct.what());
    EXPECT_EQ(short_text(later), short_text(direct));

    // An explicit empty string still attaches a message detail, unlike the bare constructor, and
    // what() then returns that empty text.
    const ERTR_UNSUPPORTED_FEATURE_ERROR empty{std::string()};
    EXPECT_STREQ(empty.what(), "");
    EXPECT_NE(boost::get_error_info<tag_message_error_info>(empty), nullptr);

    // Constructor arguments are streamed in order with manipulators applied: boolalpha makes true
    // print as "true" instead of "1".
    const auto flags = ERTR01("Failed to connect: Another connect operation is pending: [", std::boolalpha, true, "].");
    EXPECT_STREQ(flags.what(), "Failed to connect: Another connect operation is pending: [true].");
}

TEST(FailureClasses, MalformedDataWithParserFailure)
{
    try
    {
        try
        {
            throw std::runtime_error("unexpected end");
        }
        catch (...)
        {
            // Runs inside the catch block, where the runtime_error is the exception being handled;
            // the third-party detail records its type and what() text.
            QUORVEL_THROW(ERTR_MALFORMED_DATA("Failed to decode XML.") << tag_xml("<a")
                                                                      << make_third_party_exc_from_curren_exception());
        }
    }
    catch (const ERTR_MALFORMED_DATA& e)
    {
        const std::string text = short_text(e);
        const auto message = text.find("tag_message_error_info");
        const auto third = text.find("tag_third_party_exception*] = ");
        const auto transport = text.find("tag_nexo_transport_protocol_error");
        const auto xml = text.find("tag_xml*] = <a\n");
        // The four details must print in this order: message, third-party, transport description,
        // then xml.
        EXPECT_TRUE(message < third && third < transport && transport < xml) << text;
        // A foreign exception without error details still leaves its type and message.
        EXPECT_EQ(*boost::get_error_info<tag_third_party_exception>(e),
                  "Dynamic exception type: std::runtime_error\nstd::exception::what: unexpected end\n");
    }
}

TEST(ThirdPartyFailure, KeepsTheShortTextOfABoostException)
{
    try
    {
        QUORVEL_THROW(Exception("inner"));
    }
    catch (...)
    {
        // For an exception with boost error details, the third-party value is its short text, here
        // just the message line.
        EXPECT_EQ(make_third_party_exc_from_curren_exception().value(), detail_line("tag_message_error_info", "inner"));
    }
}

TEST(ThrowSite, LogsTheShortTextAtErrorThenThrowsWithTheLocation)
{
    LogCapture capture;
    int line = 0;
    try
    {
        // Records the line the throw macro sits on, so the logged location can be compared below.
        line = __LINE__ + 1;
        QUORVEL_THROW(ERTR_MESSAGE_PARSING_ERROR("x") << tag_name("field"));
    }
    catch (const ERTR_MESSAGE_PARSING_ERROR&)
    {
        // Expected location format: file path, a colon, then the line number.
        const std::string location = std::string(__FILE__) + ":" + std::to_string(line);
        const auto errors = capture.lines(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].location, location);
        // The Error line repeats the location, then "Throwing: " and a line break. After that
        // comes the short text, with the class description among the details in the fixed order,
        // and one more line break.
        EXPECT_EQ(errors[0].message, location + ": Throwing: \n" + detail_line("tag_message_error_info", "x")
                                         + detail_line("tag_exception_type_description",
                                                       "ECR incoming message format error.")
                                         + detail_line("tag_name", "field") + "\n");

        // The verbose text shows that the macro throws boost::wrapexcept of the class and records
        // the file, the line and the bare function name TestBody.
        EXPECT_EQ(boost::current_exception_diagnostic_information(true),
                  std::string(__FILE__) + "(" + std::to_string(line) + "): Throw in function TestBody\n"
                      + "Dynamic exception type: boost::wrapexcept<quorvel::driver::common::ERTR_MESSAGE_PARSING_ERROR>\n"
                      + "std::exception::what: x\n" + detail_line("tag_message_error_info", "x")
                      + detail_line("tag_exception_type_description", "ECR incoming message format error.")
                      + detail_line("tag_name", "field"));
    }
}

TEST(ThrowSite, PlainExceptionWithoutDetailsLogsTwoLineBreaks)
{
    LogCapture capture;
    EXPECT_THROW(QUORVEL_THROW(Exception()), Exception);
    const auto errors = capture.lines(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // With no details the short text is empty, leaving only the two line breaks that surround it.
    EXPECT_EQ(errors[0].message, errors[0].location + ": Throwing: \n\n");
}

TEST(ThrowSite, FullTextWithoutLocation)
{
    try
    {
        // A plain throw records no location, so the verbose text starts with the unknown-location
        // line and names Exception itself as the dynamic type.
        throw Exception("bare");
    }
    catch (const Exception&)
    {
        EXPECT_EQ(boost::current_exception_diagnostic_information(true),
                  "Throw location unknown (consider using BOOST_THROW_EXCEPTION)\n"
                  "Dynamic exception type: quorvel::driver::common::Exception\n"
                  "std::exception::what: bare\n"
                      + detail_line("tag_message_error_info", "bare"));
    }
}

TEST(StoredFailure, RethrownAsItsClassWithTheStoringLocationAndNoLogLine)
{
    LogCapture capture;
    // The storing macro is on the next line, so that is the line the stored exception must carry.
    const int line = __LINE__ + 1;
    const boost::exception_ptr stored = QUORVEL_MAKE_EXCEPTION_PTR(ERTR02("broken") << tag_timeout_ms(5));
    // Storing the exception writes no log line, unlike throwing through the macro.
    EXPECT_TRUE(capture.lines().empty());
    try
    {
        boost::rethrow_exception(stored);
    }
    catch (const ERTR02& e)
    {
        EXPECT_STREQ(e.what(), "broken");
        // Rethrowing keeps the line and function recorded where the pointer was made, not where it
        // is rethrown.
        EXPECT_EQ(*boost::get_error_info<boost::throw_line>(e), line);
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "TestBody");
        EXPECT_EQ(*boost::get_error_info<tag_timeout_ms>(e), 5);
    }
    catch (...)
    {
        ADD_FAILURE() << "caught as another class";
    }
}

// Template throw sites used to check which template arguments appear in the recorded function
// name.
template <typename T, int N>
[[noreturn]] void throw_in_template(T)
{
    QUORVEL_THROW(ERTR02("t"));
}

template <typename T>
struct Holder
{
    template <typename U>
    static boost::exception_ptr store(U)
    {
        return QUORVEL_MAKE_EXCEPTION_PTR(ERTR03("s"));
    }

    [[noreturn]] static void plain() { QUORVEL_THROW(Exception("p")); }
};

// Returns the recorded function of the boost exception the thrower raises. It gives "(none)" when
// that detail is absent and "(nothing thrown)" when the thrower returns normally.
std::string throw_function(const std::function<void()>& thrower)
{
    try
    {
        thrower();
    }
    catch (const boost::exception& e)
    {
        const char* const* function = boost::get_error_info<boost::throw_function>(e);
        return function != nullptr ? *function : "(none)";
    }
    return "(nothing thrown)";
}

TEST(ThrowSite, FunctionTemplatesRecordTheirTemplateArguments)
{
    LogCapture capture;
    // Both explicit template arguments appear, the non-type one as its value; std::string stays in
    // that spelling.
    EXPECT_EQ(throw_function([] { throw_in_template<long, 3>(1L); }), "throw_in_template<long, 3>");
    EXPECT_EQ(throw_function([] { throw_in_template<std::string, -1>(""); }), "throw_in_template<std::string, -1>");
    // Only the member's own template parameters: those of its class are not the function's.
    EXPECT_EQ(throw_function([] { boost::rethrow_exception(Holder<int>::store(2.5)); }), "store<double>");
    EXPECT_EQ(throw_function([] { Holder<int>::plain(); }), "plain");
    // LONG_MAX × 2 overflows a long, so int_multiplication throws through the macro and records
    // its element type in the name.
    EXPECT_EQ(throw_function([] { int_multiplication<long>(LONG_MAX, 2); }), "int_multiplication<long>");
    // INT_MIN × -1 would be 2^31, one above INT_MAX, so this overflows too.
    EXPECT_EQ(throw_function([] { int_multiplication<int>(INT_MIN, -1); }), "int_multiplication<int>");
    try
    {
        int_multiplication<long>(LONG_MAX, 3);
    }
    catch (const Exception&)
    {
        // The verbose text carries the same template-qualified name after the file and line.
        EXPECT_THAT(boost::current_exception_diagnostic_information(true),
                    ::testing::HasSubstr("): Throw in function int_multiplication<long>\n"));
    }
}

TEST(ThrowSite, TemplateArgumentsReadFromTheCompilersSignature)
{
    struct Case
    {
        const char* signature;
        const char* function;
        const char* expected;
    };
    // Each case gives a compiler-style signature, the bare name, and the expected result built
    // from the "[with ...]" part. "long int" becomes "long", class parameters such as T in H<T>
    // are dropped, and the std::string alias entry is ignored. The defaulted enable_if parameter
    // keeps its value 0, an empty pack or no "[with" part gives "", and a lambda's operator()
    // gives "".
    const Case cases[] = {
        {"T ns::mul(T, T) [with T = long int]", "mul", "mul<long>"},
        {"T ns::mul(T, T) [with T = long unsigned int]", "mul", "mul<unsigned long>"},
        {"void ns::check(T, const char*) [with E = X; T = int*; typename std::enable_if<is_pointer_v<T>, int>::type "
         "<anonymous> = 0]",
         "check", "check<X, int*, 0>"},
        {"static ns::V ns::V::parse(const std::string&) [with E = ns::X; std::string = "
         "std::__cxx11::basic_string<char>]",
         "parse", "parse<ns::X>"},
        {"void ns::v(A ...) [with A = {int, short int}]", "v", "v<int, short>"},
        {"void ns::v(A ...) [with A = {}]", "v", ""},
        {"static std::vector<T> ns::H<T>::f(U) [with U = double; T = int]", "f", "f<double>"},
        {"void ns::H<T>::g() [with T = int]", "g", ""},
        {"ns::H<T>::H() [with T = int]", "H", ""},
        {"ns::H<int>::g()::<lambda()>", "operator()", ""},
        {"int main()", "main", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(details::template_function_name(c.signature, c.function), c.expected) << c.signature;
    }
}

TEST(LogError, WritesOneErrorLineAtTheGivenLocation)
{
    LogCapture capture;
    // The three-argument form puts the second argument in brackets before the third, so
    // "Heartbeat" and "failed" give "[Heartbeat]failed".
    exception_details::log_error("site.cpp:3", "text");
    exception_details::log_error("site.cpp:4", "Heartbeat", "failed");
    const auto lines = capture.lines(LogLevel::Error);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].location, "site.cpp:3");
    EXPECT_EQ(lines[0].message, "text");
    EXPECT_EQ(lines[1].location, "site.cpp:4");
    EXPECT_EQ(lines[1].message, "[Heartbeat]failed");
}

// A category whose messages end with white space.
class PaddedCategory : public boost::system::error_category
{
public:
    const char* name() const noexcept override { return "padded"; }
    // Two leading spaces, then a trailing space, CR and LF, which format must strip.
    std::string message(int) const override { return "  spaced out \r\n"; }
};

TEST(ErrorCode, FormatsCategoryValueAndTrimmedMessage)
{
    static const PaddedCategory padded;
    // The format is category name, colon, value, then the message in parentheses; asio's eof is
    // value 2 in asio.misc.
    EXPECT_EQ(format(boost::system::error_code(boost::asio::error::eof)).str(), "asio.misc:2 (End of file)");
    EXPECT_EQ(format(boost::system::error_code(104, boost::system::system_category())).str(),
              "system:104 (Connection reset by peer)");
    // The padded message is trimmed at both ends, both in the printed text and in message().
    EXPECT_EQ(format(boost::system::error_code(9, padded)).str(), "padded:9 (spaced out)");
    EXPECT_EQ(format(boost::system::error_code(9, padded)).message(), "spaced out");
    EXPECT_EQ(to_string(format(boost::system::error_code())), "system:0 (Success)");
}

TEST(ErrorCode, IsDisconnect)
{
    struct Case
    {
        boost::system::error_code code;
        bool expected;
    } cases[] = {
        {boost::asio::error::eof, true},
        {boost::system::error_code(ECONNRESET, boost::system::system_category()), true},
        {boost::system::error_code(ECONNRESET, boost::system::generic_category()), false},
        {boost::asio::error::timed_out, false},
        {boost::asio::error::operation_aborted, false},
        {boost::system::error_code(), false},
    };
    for (const auto& c : cases)
    {
        // Only end of file and a system-category connection reset count as disconnects. The same
        // ECONNRESET number in the generic category does not count, and neither do timeouts,
        // aborted operations or success.
        EXPECT_EQ(is_disconnect(c.code), c.expected) << c.code;
    }
}

} // namespace
} // namespace quorvel::driver::common
