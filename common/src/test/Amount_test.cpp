/*
 * Checks amount_t's range and arithmetic, int_multiplication's overflow detection, and the
 * currency table's lookups, validation, formatting and parsing. Most tests are tables of cases. A
 * row either expects a value or the failure text that failure_of reports for the named exception
 * class, and SCOPED_TRACE labels each row. Failure texts are compared whole, so any change to a
 * library message must be made here too.
 */
#include <quorvel/driver/common/Amount.hpp>
#include <quorvel/driver/common/CurrencyCode.hpp>
#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Math.hpp>

#include "ValuesTestSupport.hpp"

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::driver::common {
namespace {

using values_test::failure_of;

// Prefixes of int_multiplication's three failure texts. Each case appends the operands and the
// wrapped product, for example 4294967296 * 4294967296 = 2^64, which wraps to 0 in 64 bits.
const std::string ZERO_TEXT =
    "Integer numbers multiplication error: Result cannot be 0 but multiplied elements are not 0. A: [";
const std::string SIGN_TEXT = "Integer numbers multiplication error: Result cannot be > 0 when exactly one of "
                              "multiplied elements is less than 0. A: [";
const std::string FIT_TEXT = "Integer numbers multiplication error: Result does not fit in the integer type. A: [";

TEST(Amount, RangeAndArithmetic)
{
    // One amount operation. It runs directly when a value is expected, or inside failure_of when a
    // message is expected.
    struct Case
    {
        const char* name;
        std::function<amount_t()> operation;
        // Compared only when message is empty; otherwise unused and left at 0.
        long value;           // when message is empty
        std::string message;  // ERTR_INVALID_CALL_ERROR text
    };
    // The largest amount is 99999999999999, fourteen nines. "multiply over max" gives 10^7 * 10^7
    // = 10^14, which still fits in long, so the constructor's range check rejects it. "sum over
    // max" shows that amount_sum adds from the left: 99999999999999 + 0 passes and then + 1 fails.
    const std::vector<Case> cases = {
        {"zero", [] { return amount_t(0); }, 0, ""},
        {"max", [] { return amount_t(99999999999999); }, 99999999999999, ""},
        {"above max", [] { return amount_t(100000000000000); }, 0,
         "Cannot create amount from value: [100000000000000], it exceeds max amount value: [99999999999999]"},
        {"negative", [] { return amount_t(-1); }, 0, "Cannot create amount from negative value: [-1]"},
        {"add to max", [] { return amount_t(99999999999998) + amount_t(1); }, 99999999999999, ""},
        {"add over max", [] { return amount_t(99999999999998) + amount_t(2); }, 0,
         "Cannot add amounts: [99999999999998] + [2]: it will cause amount overflow over max amout value: "
         "[99999999999999]"},
        {"subtract to zero", [] { return amount_t(5) - amount_t(5); }, 0, ""},
        {"subtract below zero", [] { return amount_t(5) - amount_t(6); }, 0,
         "Cannot cannot subscract amounts: [5] - [6]: It will produce negative amount."},
        {"multiply", [] { return amount_t(12345) * amount_t(100); }, 1234500, ""},
        {"multiply over max", [] { return amount_t(10000000) * amount_t(10000000); }, 0,
         "Cannot create amount from value: [100000000000000], it exceeds max amount value: [99999999999999]"},
        {"sum", [] { return amount_sum({amount_t(1), amount_t(2), amount_t(3)}); }, 6, ""},
        {"empty sum", [] { return amount_sum({}); }, 0, ""},
        {"sum over max", [] { return amount_sum({amount_t(99999999999999), amount_t(0), amount_t(1)}); }, 0,
         "Cannot add amounts: [99999999999999] + [1]: it will cause amount overflow over max amout value: "
         "[99999999999999]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An empty message selects the value branch; a non-empty one expects that exact failure
        // text.
        if (c.message.empty())
        {
            EXPECT_EQ(c.value, c.operation().value());
        }
        else
        {
            EXPECT_EQ(c.message, failure_of<ERTR_INVALID_CALL_ERROR>(c.operation));
        }
    }
    // Amounts print as the plain integer count, with no decimal point.
    EXPECT_EQ("1250", to_string(amount_t(1250)));
}

// Every product that does not fit fails; no signed overflow happens on the way (UBSan).
TEST(Amount, MultiplicationDetectsEveryOverflow)
{
    struct Case
    {
        long a;
        long b;
        std::string message; // empty: the product is expected
    };
    // The reported result is the product wrapped modulo 2^64. For 3037000500^2 =
    // 9223372037000250000, subtracting 2^64 gives -9223372036709301616. 4294967296 * 4294967297 =
    // 2^64 + 2^32 wraps to 4294967296, which is nonzero with the right sign, so the text says it
    // does not fit.
    const std::vector<Case> longCases = {
        {-3, 4, ""},
        {0, LONG_MAX, ""},
        {LONG_MIN, 0, ""},
        {-1, LONG_MAX, ""},
        {4294967296, 4294967296, ZERO_TEXT + "4294967296], B: [4294967296], result: [0]."},
        {3037000500, 3037000500, SIGN_TEXT + "3037000500], B: [3037000500], result: [-9223372036709301616]."},
        {4294967296, 4294967297, FIT_TEXT + "4294967296], B: [4294967297], result: [4294967296]."},
        {-4294967296, 4294967297, FIT_TEXT + "-4294967296], B: [4294967297], result: [-4294967296]."},
        {LONG_MIN, -1, SIGN_TEXT + "-9223372036854775808], B: [-1], result: [-9223372036854775808]."},
    };
    for (const Case& c : longCases)
    {
        SCOPED_TRACE(std::to_string(c.a) + " * " + std::to_string(c.b));
        if (c.message.empty())
        {
            // Rows that pass, including a zero operand and -1 * LONG_MAX, must equal the ordinary
            // product.
            EXPECT_EQ(c.a * c.b, int_multiplication<long>(c.a, c.b));
        }
        else
        {
            EXPECT_EQ(c.message, failure_of<Exception>([&] { int_multiplication<long>(c.a, c.b); }));
        }
    }
    // The same three failures at int width: 65536^2 = 2^32 wraps to 0, 46341^2 = 2147488281 wraps
    // to -2147479015, and 65536 * 65537 wraps to 65536.
    EXPECT_EQ(ZERO_TEXT + "65536], B: [65536], result: [0].",
              failure_of<Exception>([] { int_multiplication<int>(65536, 65536); }));
    EXPECT_EQ(SIGN_TEXT + "46341], B: [46341], result: [-2147479015].",
              failure_of<Exception>([] { int_multiplication<int>(46341, 46341); }));
    EXPECT_EQ(FIT_TEXT + "65536], B: [65537], result: [65536].",
              failure_of<Exception>([] { int_multiplication<int>(65536, 65537); }));
    // The template argument is deduced as int here.
    EXPECT_EQ(-12, int_multiplication(-3, 4));
    // Amounts multiply through the same test before their range check.
    EXPECT_EQ(0u, failure_of<Exception>([] { amount_t(99999999999999) * amount_t(99999999999999); })
                      .find("Integer numbers multiplication error: "));
}

TEST(CurrencyCode, LookUpsAndValidation)
{
    // 978 is the numeric code of EUR.
    const auto& eur = currency_code::get_by_numeric_code(978);
    EXPECT_STREQ("EUR", eur.alphabetic_code);
    EXPECT_EQ(&eur, &currency_code::get_by_alphabetic_code("EUR")); // the first EUR row either way
    EXPECT_EQ("PLN(985)D2", to_string(currency_code::get_by_alphabetic_code("PLN")));
    EXPECT_EQ("ALL(8)D2", to_string(currency_code::get_by_numeric_code(8)));
    EXPECT_EQ("JPY(392)D0", to_string(currency_code::get_by_numeric_code(392)));

    // Codes outside the table fail, and so do zero and negative codes.
    for (int code : {999, 0, -1})
    {
        EXPECT_EQ("Failed to get currency code mapping for given numeric code: [" + std::to_string(code)
                      + "]: No such mapping.",
                  failure_of<Exception>([&] { currency_code::get_by_numeric_code(code); }));
    }
    // The alphabetic lookup matches the exact text: lower case, longer, shorter and empty codes
    // all fail.
    for (const char* code : {"eur", "EURO", "EU", ""})
    {
        EXPECT_EQ(std::string("Failed to find currency code mapping for given alphabetic code: [") + code
                      + "]: No such mapping.",
                  failure_of<Exception>([&] { currency_code::get_by_alphabetic_code(code); }));
    }
    // A null alphabetic code gets its own message rather than the "No such mapping" one.
    EXPECT_EQ("Failed to convert given alphabetic code: [ nullptr ] to numeric code: Value is nullptr.",
              failure_of<Exception>([] { currency_code::get_by_alphabetic_code(nullptr); }));

    // Validation only checks the range 1..999 and returns the code unchanged, so 999 passes even
    // though get_by_numeric_code(999) fails above.
    for (int code : {1, 999, 978})
    {
        EXPECT_EQ(code, validate_currency_or_throw<ERTR_INVALID_CALL_ERROR>(code));
    }
    // Out-of-range codes throw ERTR_INVALID_CALL_ERROR, with tag_name set to "Currency".
    for (int code : {0, 1000, -5})
    {
        try
        {
            validate_currency_or_throw<ERTR_INVALID_CALL_ERROR>(code);
            ADD_FAILURE() << code;
        }
        catch (const ERTR_INVALID_CALL_ERROR& e)
        {
            EXPECT_EQ("Wrong value of currency: It must be in range 1..999, got: [" + std::to_string(code) + "]",
                      std::string(e.what()));
            EXPECT_EQ("Currency", *boost::get_error_info<tag_name>(e));
        }
    }
}

// The whole table: every currency is found by both codes, carries its decimals and
// formats and parses its amounts back unchanged.
TEST(CurrencyCode, EveryCurrencyRoundTrips)
{
    // Every alphabetic code the table is expected to hold. The size assertion below catches a list
    // that has been edited by mistake.
    const std::vector<std::string> codes = {
        "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BGN", "BHD", "BIF",
        "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHE", "CHF", "CHW", "CLF",
        "CLP", "CNY", "COP", "COU", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB",
        "EUR", "FJD", "FKP", "GBP", "GEL", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HTG", "HUF", "IDR",
        "ILS", "INR", "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD", "KYD",
        "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR",
        "MVR", "MWK", "MXN", "MXV", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK",
        "PHP", "PKR", "PLN", "PYG", "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP",
        "SLE", "SLL", "SOS", "SRD", "SSP", "STN", "SVC", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD",
        "TWD", "TZS", "UAH", "UGX", "USD", "USN", "UYI", "UYU", "UYW", "UZS", "VED", "VES", "VND", "VUV", "WST", "XAF",
        "XCD", "XOF", "XPF", "YER", "ZAR", "ZMW", "ZWL"};
    ASSERT_EQ(167u, codes.size());
    // Currencies with 0, 3 or 4 decimals; every other listed code is expected to have 2.
    const std::set<std::string> zero = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW", "PYG",
                                        "RWF", "UGX", "UYI", "VND", "VUV", "XAF", "XOF", "XPF"};
    const std::set<std::string> three = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
    const std::set<std::string> four = {"CLF", "UYW"};
    std::set<int> numericCodes;
    for (const std::string& code : codes)
    {
        SCOPED_TRACE(code);
        const auto& mapping = currency_code::get_by_alphabetic_code(code.c_str());
        EXPECT_EQ(code, mapping.alphabetic_code);
        EXPECT_STREQ(mapping.alphabetic_code, currency_code::get_by_numeric_code(mapping.numeric_code).alphabetic_code);
        // insert returns false on a repeat, so each numeric code must appear once only.
        EXPECT_TRUE(numericCodes.insert(mapping.numeric_code).second);
        const int decimals = zero.count(code) ? 0 : three.count(code) ? 3 : four.count(code) ? 4 : 2;
        EXPECT_EQ(decimals, mapping.decimals);
        // peanutsPerUnitCount is 10^decimals, picked from the vector by the decimals index; for
        // example 3 decimals gives 1000.
        EXPECT_EQ((std::vector<long>{1, 10, 100, 1000, 10000}[decimals]), mapping.peanutsPerUnitCount().value());
        // Formatting and parsing back must return the same amount, from zero up to the maximum.
        for (long value : {0L, 1L, 5L, 1234L, 100000L, 99999999999999L})
        {
            // The formatted text is streamed into the failure message so that a broken round trip
            // shows what was produced.
            EXPECT_EQ(value, mapping.parse(mapping.format(amount_t(value))).value()) << mapping.format(amount_t(value));
        }
    }
    const std::vector<std::pair<int, std::string>> knownCodes = {
        {971, "AFN"}, {978, "EUR"}, {840, "USD"}, {826, "GBP"}, {756, "CHF"}, {985, "PLN"}, {8, "ALL"}, {990, "CLF"}};
    for (const auto& [numeric, alphabetic] : knownCodes)
    {
        EXPECT_EQ(alphabetic, currency_code::get_by_numeric_code(numeric).alphabetic_code);
    }
}

TEST(CurrencyCode, FormatAndParse)
{
    const auto& pln = currency_code::get_by_alphabetic_code("PLN");
    const auto& jpy = currency_code::get_by_alphabetic_code("JPY");
    struct FormatCase
    {
        const char* currency;
        long value;
        const char* text;
    };
    // The fraction is padded with zeros to the currency's decimals, for example PLN 5 gives
    // "0.05". Zero-decimal currencies print no point.
    const std::vector<FormatCase> formats = {
        {"PLN", 12345, "123.45"}, {"PLN", 5, "0.05"},     {"PLN", 0, "0.00"},  {"PLN", 1, "0.01"},
        {"PLN", 99999999999999, "999999999999.99"},       {"KWD", 100, "0.100"}, {"BHD", 1234, "1.234"},
        {"CLF", 1, "0.0001"},     {"JPY", 500, "500"},    {"JPY", 0, "0"},
    };
    for (const FormatCase& c : formats)
    {
        EXPECT_EQ(c.text, currency_code::get_by_alphabetic_code(c.currency).format(amount_t(c.value)));
    }

    struct ParseCase
    {
        const currency_code::currency_code_mapping& currency;
        const char* text;
        long value;           // when message is empty
        std::string message;  // failure text (any class of the family)
    };
    const std::string parseFailure = "Failed to parse amount string: [";
    // A short fraction is padded on the right, so ".5" gives 50 for PLN. An empty integer or
    // fraction counts as 0, and a leading space before the integer part is accepted. The integer
    // part is converted first, so "1,50" fails with from_string's message, and "-1.00" fails on
    // -1. "1000000000000" times 100 gives 10^14, which is above the maximum.
    const std::vector<ParseCase> parses = {
        {pln, "12.5", 1250, ""},
        {pln, "12.50", 1250, ""},
        {pln, "12.", 1200, ""},
        {pln, ".5", 50, ""},
        {pln, ".", 0, ""},
        {pln, "", 0, ""},
        {pln, "7", 700, ""},
        {pln, " 7", 700, ""},
        {pln, "999999999999.99", 99999999999999, ""},
        {pln, "12.345", 0,
         parseFailure + "12.345]: Fractional part: [345] is bigger than possible fractional digits of currency: "
                        "[PLN(985)D2]."},
        {pln, "1,50", 0, "Failed to convert given string [1,50]: std::strto_t has finished not at string end."},
        {pln, "-1.00", 0, "Cannot create amount from negative value: [-1]"},
        {pln, "1000000000000", 0,
         "Cannot create amount from value: [100000000000000], it exceeds max amount value: [99999999999999]"},
        // Only digits may follow the point.
        {pln, "1. 5", 0, parseFailure + "1. 5]: Fractional part: [ 5] may contain digits only."},
        {pln, "1.+5", 0, parseFailure + "1.+5]: Fractional part: [+5] may contain digits only."},
        {pln, "1.-5", 0, parseFailure + "1.-5]: Fractional part: [-5] may contain digits only."},
        {pln, "12.5 ", 0, parseFailure + "12.5 ]: Fractional part: [5 ] may contain digits only."},
        {pln, "1.5.0", 0, parseFailure + "1.5.0]: Fractional part: [5.0] may contain digits only."},
        {pln, "1.\t5", 0, parseFailure + "1.\t5]: Fractional part: [\t5] may contain digits only."},
        {jpy, "500", 500, ""},
        {jpy, "500.", 500, ""},
        {jpy, "500.0", 0,
         parseFailure + "500.0]: Fractional part: [0] is bigger than possible fractional digits of currency: "
                        "[JPY(392)D0]."},
    };
    for (const ParseCase& c : parses)
    {
        SCOPED_TRACE(c.text);
        if (c.message.empty())
        {
            EXPECT_EQ(c.value, c.currency.parse(c.text).value());
        }
        else
        {
            EXPECT_EQ(c.message, failure_of<Exception>([&] { c.currency.parse(c.text); }));
        }
    }

    // The starting value 3 shows that a failed from_string leaves out untouched, both on bad text
    // and on a negative number.
    amount_t out(3);
    EXPECT_EQ("Failed to convert given string [x]: std::strto_t has set str_end to the string begin.",
              failure_of<Exception>([&] { from_string("x", out); }));
    EXPECT_EQ("Cannot create amount from negative value: [-2]", failure_of<Exception>([&] { from_string("-2", out); }));
    EXPECT_EQ(3, out.value());
    // A leading plus sign is accepted.
    from_string("+42", out);
    EXPECT_EQ(42, out.value());
}

} // namespace
} // namespace quorvel::driver::common
