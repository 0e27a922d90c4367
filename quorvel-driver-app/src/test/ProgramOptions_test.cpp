// The demo program's option table, line parsing, resolvers and the options
// that need no driver, run in process.

#include <quorvel/driver/app/ProgramContext.hpp>
#include <quorvel/driver/app/ProgramOptions.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::driver::app {
namespace {

using common::LogLevel;

// Puts the program name in front, because ProgramOptions reads its arguments as `main` does and
// skips the first one. The vector is taken by value, so the caller's list is not changed, and its
// pointers stay valid while the options are built.
ProgramOptions parse(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "quorvel-driver-app");
    return ProgramOptions(static_cast<int>(arguments.size()), arguments.data());
}

// Only the three exact lower-case words are recognised. Another case ("TCP"), the empty word or a
// trailing space each throw a common::Exception whose text shows the word in square brackets.
TEST(ProgramOptionsTest, TransportWordsAreComparedExactly)
{
    EXPECT_EQ(resolveTransportLayerType("tcp"), nexo::TransportLayerType::TCP_CONCURRENT_CLIENT);
    EXPECT_EQ(resolveTransportLayerType("dummy"), nexo::TransportLayerType::DUMMY);
    EXPECT_EQ(resolveTransportLayerType("file"), nexo::TransportLayerType::FILE);
    for (const char* word : {"TCP", "Dummy", "", "tcp "})
    {
        try
        {
            resolveTransportLayerType(word);
            // Reached only when no exception was thrown; the word shows which entry was wrongly
            // accepted.
            ADD_FAILURE() << word;
        }
        catch (const common::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Unexpected transport layer type name: [") + word + "]");
        }
    }
}

// Hints are matched without regard to case, and several aliases map to each type; "_" and "-"
// inside a word are accepted too ("cash_advance", "Cash-Advance"). Near misses such as "pay",
// "payments" or the "z" spelling "PreAuthorization" are refused. The message for a refused hint
// ends with a period, unlike the transport message.
TEST(ProgramOptionsTest, TransactionTypeWordsIgnoreCase)
{
    const struct
    {
        const char* hint;
        Zerv_TransactionType type;
    } rows[] = {
        {"payment", Zerv_TransactionType_Purchase},
        {"purhase", Zerv_TransactionType_Purchase},
        {"purchase", Zerv_TransactionType_Purchase},
        {"PURCHASE", Zerv_TransactionType_Purchase},
        {"P", Zerv_TransactionType_Purchase},
        {"R", Zerv_TransactionType_Refund},
        {"REFUND", Zerv_TransactionType_Refund},
        {"cashadvance", Zerv_TransactionType_CashAdvance},
        {"ca", Zerv_TransactionType_CashAdvance},
        {"cash_advance", Zerv_TransactionType_CashAdvance},
        {"Cash-Advance", Zerv_TransactionType_CashAdvance},
        {"PreAuthorisation", Zerv_TransactionType_PreAuthorisation},
        {"preauth", Zerv_TransactionType_PreAuthorisation},
        {"pa", Zerv_TransactionType_PreAuthorisation},
        {"PreAuthorisationCompletion", Zerv_TransactionType_PreAuthorisationCompletion},
        {"PreAuthC", Zerv_TransactionType_PreAuthorisationCompletion},
        {"pc", Zerv_TransactionType_PreAuthorisationCompletion},
        {"PAC", Zerv_TransactionType_PreAuthorisationCompletion},
        {"completion", Zerv_TransactionType_PreAuthorisationCompletion},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(resolveTransactionType(row.hint), row.type) << row.hint;
    }
    for (const char* hint : {"", "pay", "payments", "PreAuthorization", "x"})
    {
        try
        {
            resolveTransactionType(hint);
            ADD_FAILURE() << hint;
        }
        catch (const common::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Unexpected transaction type hint: [") + hint + "].");
        }
    }
}

TEST(ProgramOptionsTest, OptionsKeepTheirOrderAndDefaultsStayOutOfTheLine)
{
    // Seven options give six entries. "-m 500" is stored under its long key "amount", and "-p"
    // under "payment". The stray token becomes an entry of its own.
    const ProgramOptions options = parse({"-m", "500", "-p", "--amount=700", "--payment", "stray", "--close-async"});
    ASSERT_EQ(options.options().size(), 6u);
    EXPECT_EQ(options.options()[0].string_key, "amount");
    EXPECT_EQ(options.options()[0].value, std::vector<std::string>{"500"});
    EXPECT_EQ(options.options()[1].string_key, "payment");
    // Entry 2 is "--amount=700": the "=" form gives the same single value as a separate token.
    EXPECT_EQ(options.options()[2].value, std::vector<std::string>{"700"});
    // A free-standing token has an empty key.
    EXPECT_EQ(options.options()[4].string_key, "");
    EXPECT_EQ(options.options()[4].value, std::vector<std::string>{"stray"});
    // An implicit value is the interpreter's business: no token here.
    EXPECT_EQ(options.options()[5].string_key, "close-async");
    EXPECT_TRUE(options.options()[5].value.empty());

    // The variables still hold the defaults 100, 978 and "tcp", even though the line gives amount
    // twice (500 and 700). Values typed on the line are to be read from options().
    EXPECT_EQ(options.variables()["amount"].as<std::int64_t>(), 100);
    EXPECT_EQ(options.variables()["currency"].as<int>(), 978);
    EXPECT_EQ(options.variables()["transport"].as<std::string>(), "tcp");
    // findOption returns the entry for "payment" at index 1. A key that is absent gives end(), not
    // an exception.
    EXPECT_EQ(options.findOption("payment"), options.options().begin() + 1);
    EXPECT_EQ(options.findOption("check"), options.end());

    // A copy keeps both the entries and the defaults.
    const ProgramOptions copy = options;
    EXPECT_EQ(copy.options().size(), 6u);
    EXPECT_EQ(copy.variables()["amount"].as<std::int64_t>(), 100);
}

TEST(ProgramOptionsTest, ParseErrorsOfTheCommandLine)
{
    // An unknown option and an option that lacks its required value are both rejected by the
    // parser itself, as po exceptions rather than common::Exception.
    EXPECT_THROW(parse({"--no-such-option"}), po::unknown_option);
    EXPECT_THROW(parse({"--amount"}), po::error);
}

// The one-string constructor splits an interactive line as a shell does. Double or single quotes
// group words, a backslash escapes a space, and a tab separates tokens. Adjacent quoted parts join
// ('it''s' gives "its"), and escaped double quotes inside double quotes are kept.
TEST(ProgramOptionsTest, InteractiveLinesQuoteAndEscape)
{
    const struct
    {
        const char* line;
        std::vector<std::string> tokens;
    } rows[] = {
        {"--echo \"a b\" c", {"a b", "c"}},
        {"--echo 'a b' c", {"a b", "c"}},
        {"--echo a\\ b\tc", {"a b", "c"}},
        {"--echo 'it''s'", {"its"}},
        {"--echo \"say \\\"hi\\\"\"", {"say \"hi\""}},
    };
    for (const auto& row : rows)
    {
        const ProgramOptions options(row.line);
        ASSERT_EQ(options.options().size(), 1u) << row.line;
        EXPECT_EQ(options.options()[0].string_key, "echo");
        EXPECT_EQ(options.options()[0].value, row.tokens) << row.line;
    }
}

class ProgramContextTest : public ::testing::Test
{
protected:
    // The log level is shared by the whole process, so every test ends by restoring Verbose;
    // otherwise a level set by one test would leak into the next.
    void TearDown() override { common::set_log_level(LogLevel::Verbose); }

    int run(std::vector<const char*> arguments)
    {
        // The same options are used to build the context and to process; the result is
        // processOptions' return code.
        const ProgramOptions options = parse(std::move(arguments));
        ProgramContext context(options);
        return context.processOptions(options);
    }
};

// Only the first letter counts, in either case: "debug" and "D" both give Debug, "n" gives NoLog,
// and an unknown letter ("x") gives Verbose.
TEST_F(ProgramContextTest, LogLevelTakesTheFirstLetter)
{
    const struct
    {
        const char* word;
        LogLevel level;
    } rows[] = {
        {"D", LogLevel::Debug},   {"debug", LogLevel::Debug}, {"error", LogLevel::Error},
        {"I", LogLevel::Info},    {"n", LogLevel::NoLog},     {"warning", LogLevel::Warning},
        {"W", LogLevel::Warning}, {"V", LogLevel::Verbose},   {"x", LogLevel::Verbose},
    };
    for (const auto& row : rows)
    {
        // Reset to Error before each row, so that each expected level must come from the option
        // and not from the previous row.
        common::set_log_level(LogLevel::Error);
        EXPECT_EQ(run({"--log-level", row.word}), 0);
        EXPECT_EQ(common::get_log_level(), row.level) << row.word;
    }
    // An empty word has no first letter and throws std::out_of_range.
    EXPECT_THROW(run({"--log-level", ""}), std::out_of_range);
}

TEST_F(ProgramContextTest, ResultsOfTheSequencing)
{
    // --quit stops processing and gives QUIT_RESULT; the second --echo is never reached. A stray
    // token does not stop the run.
    EXPECT_EQ(run({"--echo", "a", "--quit", "--echo", "b"}), QUIT_RESULT);
    EXPECT_EQ(run({"stray", "--echo", "a"}), 0);
    // With --help or --version on the line the result is 0, even when --quit comes before
    // --version.
    EXPECT_EQ(run({"--help", "--quit"}), 0);
    EXPECT_EQ(run({"--quit", "--version"}), 0);
}

TEST_F(ProgramContextTest, BadValuesFailBeforeTheDriverIsNeeded)
{
    // Amounts are 64-bit: a value beyond that range is refused, never wrapped.
    EXPECT_THROW(run({"--amount", "99999999999999999999"}), common::Exception);
    EXPECT_THROW(run({"--tip=-99999999999999999999"}), common::Exception);
    EXPECT_THROW(run({"--cashback", "x"}), common::Exception);
    EXPECT_THROW(run({"--transaction-type", "bogus"}), common::Exception);
    EXPECT_THROW(run({"--transport", "TCP"}), common::Exception);
    EXPECT_THROW(run({"--dual=maybe"}), common::Exception);
    // --check without a value fails in the parser (po::error); the other rows pass parsing and
    // fail the value check with common::Exception.
    EXPECT_THROW(run({"--check"}), po::error);
    EXPECT_THROW(run({"--sleep", "x"}), common::Exception);
}

// A numeric value is a whole decimal number. It may have a sign, leading zeros and surrounding
// blanks. Fractions, suffixes, hex, exponents, commas, inner blanks, a bare sign and blank text
// are refused. Each option keeps its own range: amount covers the full 64-bit range, and cashback
// accepts 3000000000. Currency stops at the 32-bit limit (2147483648 fails). peer-port takes only
// 1 to 65535.
TEST_F(ProgramContextTest, NumericValuesAreWholeNumbersInTheOptionsRange)
{
    constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();
    const struct
    {
        const char* key;
        const char* text;
        bool accepted;
        std::int64_t value;
    } rows[] = {
        {"amount", "1250", true, 1250},
        {"amount", " 1250\t", true, 1250},
        {"amount", "+7", true, 7},
        {"amount", "-5", true, -5},
        {"amount", "007", true, 7},
        {"amount", "9223372036854775807", true, INT64_MAX_VALUE},
        {"amount", "-9223372036854775808", true, INT64_MIN_VALUE},
        {"amount", "12.50", false, 0},
        {"amount", "12abc", false, 0},
        {"amount", "", false, 0},
        {"amount", "  ", false, 0},
        {"amount", "-", false, 0},
        {"amount", "1 2", false, 0},
        {"amount", "0x10", false, 0},
        {"amount", "9223372036854775808", false, 0},
        {"cashback", "1,5", false, 0},
        {"cashback", "3000000000", true, 3000000000},
        {"tip", "1e3", false, 0},
        {"currency", "978", true, 978},
        {"currency", "978 EUR", false, 0},
        {"currency", "2147483648", false, 0},
        {"abort", "-1", true, -1},
        {"abort", "500ms", false, 0},
        {"sleep", "0", true, 0},
        {"sleep", "1.5", false, 0},
        {"close-async", " 200 ", true, 200},
        {"close-async", "200x", false, 0},
        {"on-transaction-started-sleep", "250", true, 250},
        {"on-transaction-started-sleep", "1.5", false, 0},
        {"currency", "", false, 0},
        {"dual-sleep", "x100", false, 0},
        {"peer-port", "1", true, 1},
        {"peer-port", "7777", true, 7777},
        {"peer-port", "65535", true, 65535},
        {"peer-port", "0", false, 0},
        {"peer-port", "65536", false, 0},
        {"peer-port", "99999", false, 0},
        {"peer-port", "-1", false, 0},
        {"peer-port", "7777x", false, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.key) + " [" + row.text + "]");
        // "--key=" with nothing after it is the parser's own error: an empty value comes as its own token.
        const bool empty = std::string(row.text).empty();
        // For empty text the argument is just "--key", and the empty value follows as a separate
        // token.
        const std::string argument = std::string("--") + row.key + (empty ? "" : std::string("=") + row.text);
        // "--echo first" comes first, so the bad option is not the first entry, and the error must
        // still name it.
        std::vector<const char*> arguments = {"--echo", "first", argument.c_str()};
        if (empty)
        {
            arguments.push_back("");
        }
        // The same check for the command line and for an interactive line.
        const std::string line = std::string("--") + row.key + " '" + row.text + "'";
        if (row.accepted)
        {
            // numericOptionValue returns the converted number itself, e.g. " 1250\t" gives 1250.
            EXPECT_EQ(numericOptionValue(row.key, row.text), row.value);
            EXPECT_NO_THROW(ProgramOptions{line});
            // The interpreter takes what the check let through.
            EXPECT_EQ(run(arguments), 0);
            continue;
        }
        // An interactive line drops an empty quoted token: that is a missing value there.
        const int forms = empty ? 1 : 2;
        for (int form = 0; form < forms; ++form)
        {
            try
            {
                if (form == 0)
                {
                    parse(arguments);
                }
                else
                {
                    ProgramOptions{line};
                }
                ADD_FAILURE() << "accepted";
            }
            catch (const common::Exception& e)
            {
                const std::string what = e.what();
                // The message must name the option and quote the text, e.g. "--amount:" and
                // "[12abc]".
                EXPECT_NE(what.find(std::string("--") + row.key + ":"), std::string::npos) << what;
                EXPECT_NE(what.find(std::string("[") + row.text + "]"), std::string::npos) << what;
            }
        }
    }
}

} // namespace
} // namespace quorvel::driver::app
