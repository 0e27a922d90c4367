/*
 * Defines the program's options and turns argv, or one interactive line, into an ordered list of
 * parsed options that ProgramContext runs one by one. Both constructors parse with the same table.
 * They check every numeric token against NUMERIC_OPTIONS before anything runs, then fill the
 * variables map with the declared defaults alone. numericOptionValue reads every number, both for
 * that check and when ProgramContext applies an option. The resolve functions turn names into
 * transport and transaction types, or throw.
 */
#include <quorvel/driver/app/ProgramOptions.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale>

namespace quorvel::driver::app {

using common::Exception;
using common::log_param_helper;

namespace {

/// A private address of the test network; no test connects to it.
constexpr const char* DEFAULT_ADDRESS = "192.168.1.100:7777";

/// An option that takes a number, and the numbers it accepts.
struct NumericOption
{
    // The key is the long option name as it appears in string_key; min and max bound the value
    // inclusively.
    const char* key;
    std::int64_t min;
    std::int64_t max;
};

constexpr std::int64_t INT_MIN_VALUE = std::numeric_limits<int>::min();
constexpr std::int64_t INT_MAX_VALUE = std::numeric_limits<int>::max();
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();

// The amounts are 64-bit, the emulator's port a TCP port; the other numbers are
// the int of the option table.
constexpr NumericOption NUMERIC_OPTIONS[] = {
    {"close-async", INT_MIN_VALUE, INT_MAX_VALUE},
    {"currency", INT_MIN_VALUE, INT_MAX_VALUE},
    {"amount", INT64_MIN_VALUE, INT64_MAX_VALUE},
    {"cashback", INT64_MIN_VALUE, INT64_MAX_VALUE},
    {"tip", INT64_MIN_VALUE, INT64_MAX_VALUE},
    {"abort", INT_MIN_VALUE, INT_MAX_VALUE},
    {"on-transaction-started-sleep", INT_MIN_VALUE, INT_MAX_VALUE},
    {"dual-sleep", INT_MIN_VALUE, INT_MAX_VALUE},
    {"sleep", INT_MIN_VALUE, INT_MAX_VALUE},
    {"peer-port", 1, 65535},
};

// Linear search by exact name. Any option not in the table, such as a text option, gives nullptr.
const NumericOption* findNumericOption(const std::string& key)
{
    for (const NumericOption& option : NUMERIC_OPTIONS)
    {
        if (key == option.key)
        {
            return &option;
        }
    }
    return nullptr;
}

// Tests the C whitespace characters directly, so the result does not depend on the current locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The message quotes the text as given, before trimming, and states the allowed range, for example
// 1 to 65535 for peer-port.
[[noreturn]] void refuseNumericValue(const NumericOption& option, const std::string& text)
{
    QUORVEL_THROW(Exception(common::to_string("Invalid value of option --", option.key, ": ", log_param_helper(text),
                                              ". Expected a whole decimal number from ", option.min, " to ",
                                              option.max, ".")));
}

} // namespace

std::shared_ptr<po::options_description> prepareOptionsDescription()
{
    // In Boost.Program_options, 120 is the help line length and 40 the minimum width kept for
    // descriptions. Only default_value entries reach the variables map, through fillDefaults. An
    // implicit_value is never applied to the parsed list, so ProgramContext supplies the same
    // value itself when an option comes without a token.
    auto description = std::make_shared<po::options_description>("Options", 120, 40);
    using text_list = std::vector<std::string>;
    // clang-format off
    description->add_options()
        ("help,h", "Print this help and exit.")
        ("version,v", "Print the core version and exit.")
        ("log-level,l", po::value<std::string>(), "Set the log level. One of: { V, D, I, W, E, N }.")
        ("config-show", "Prints current configuration.")
        ("config-set", po::value<std::string>(),
         "Set diagnostic param. Expression format: [--config-set name=value]. Optionally the escaped json or XML "
         "may be passed or file pointed by <file:> prefix: [file:path/to/file.txt]. The JSon/XML/Properties content "
         "of file is automatically deduced.")
        ("transport,t", po::value<std::string>()->default_value("tcp"), "Transport layer type: dummy, tcp or file.")
        ("address,a", po::value<std::string>()->default_value(DEFAULT_ADDRESS), "Transport layer address.")
        ("open,o", "Open the driver (TCP connec and Nexo login).")
        ("close,c", "Close the driver (TCP disconnect and Nexo logout).")
        ("close-async", po::value<int>()->implicit_value(5000),
         "Close the driver asynchronously after given count of milliseconds.")
        ("currency,u", po::value<int>()->default_value(978), "Set currency numeric code of transaction.")
        ("amount,m", po::value<std::int64_t>()->default_value(100), "Set amount of transaction as integer number.")
        ("cashback", po::value<std::int64_t>()->default_value(0),
         "Set cashback amount of transaction as integer number.")
        ("tip", po::value<std::int64_t>()->default_value(0), "Set tip amount of transaction as integer number.")
        ("merchant-option", po::value<std::string>(), "Set custom merchant option.")
        ("transaction-type,y", po::value<std::string>()->default_value("payment"),
         "Set transaction type. Any of: p/payment, r/refund, ca/CashAdvance, pa/PreAuthorization, "
         "pac/PreAuthorisationCompletion")
        ("transaction-cashier", po::value<std::string>(), "Overwrite the cashier set previously in open.")
        ("transaction-reference", po::value<std::string>(),
         "Refer to other transaction. Used during PreAuthorisationCompletion.")
        ("abort", po::value<int>(), "Abort after given count of milliseconds.")
        ("abort-on-dual-callback", "Abort during on dual processing callback.")
        ("dual", po::value<bool>()->default_value(false, "0")->implicit_value(true, "1"),
         "Sets dual payment mode. Must be set before --payment command.")
        ("on-transaction-started-sleep", po::value<int>()->implicit_value(100),
         "Sleep given count of milliseconds during onTransactionStarted callback.")
        ("dual-sleep", po::value<int>()->implicit_value(100),
         "Sleep given count of milliseconds during onDualProcessing callback.")
        ("payment,p", "Perform any transaction.\nThe transaction type can be set with --transaction-type (-y) option.")
        ("check", po::value<text_list>()->multitoken(),
         "<track_data> <rlmc_code> Perform check transaction (cheque transaction).")
        ("pin-change", "Perform PIN change.")
        ("transaction-status", "Ask about last transaction status when transaction processing is lost.")
        ("transaction-cancel", po::value<text_list>()->multitoken(),
         "<sale-trn-id> <poi-trn-id> Cancel transaction.")
        ("test-connection", "Test connection functionality. Internally sends Diagnosis request.")
        ("balance", po::value<std::string>()->implicit_value(std::string())->value_name("[<account-id>]"),
         "Performs BalanceInquiry messages exchange operation to obtain account balance.\n"
         "If the <account-id> argument is set, use given account id instead of scanning the payment card.")
        ("activation", "Perform terminal activation (admin request).")
        ("update", "Perform terminal update (admin request).")
        ("get-card-data",
         "Perform stand-alone card acquisition to obtain card data.\n"
         "Involved messages:\n"
         "    * CardAcquisitionRequest,\n"
         "    * CardAcquisitionResponse")
        ("peer", po::value<boost::filesystem::path>(),
         "<peer-scenario-file> Creates an emulator of the POI at port 7777. Requires parameter with the listing file.")
        ("sleep", po::value<int>(),
         "Waits given count of seconds before calling next operation. Useful for complex ECR test scenarios.")
        ("echo", po::value<text_list>()->multitoken(), "Prints given text.")
        ("interactive,i", "Interactive mode. Waits for command line and next parses it as program options.")
        ("quit,q", "Quit interactive mode.")
        ("peer-port", po::value<int>()->default_value(7777),
         "Port (1..65535) on which the emulator of a later --peer option listens, on every interface, instead "
         "of 7777. Lets several emulators play side by side.");
    // clang-format on
    return description;
}

ProgramOptions::ProgramOptions(int argc, const char* const* argv)
    : m_description(prepareOptionsDescription())
{
    std::vector<std::string> arguments;
    // Starts at 1 to skip argv[0], the program name.
    for (int i = 1; i < argc; ++i)
    {
        arguments.emplace_back(argv[i]);
    }
    // run() only splits the tokens into options with string values. Because these options are
    // never stored, nothing converts them to their declared types, so checkNumericValues checks
    // the numbers itself. An unknown option makes run() throw.
    m_options = po::command_line_parser(arguments)
                    .options(*m_description)
                    .style(po::command_line_style::default_style)
                    .run()
                    .options;
    checkNumericValues();
    fillDefaults();
}

ProgramOptions::ProgramOptions(const std::string& line)
    : m_description(prepareOptionsDescription())
{
    m_options = parseLine(line, *m_description);
    checkNumericValues();
    fillDefaults();
}

ProgramOptions::option_list ProgramOptions::parseLine(const std::string& line,
                                                      const po::options_description& description)
{
    // Splits the line like a Unix shell, using the dialect's separator, quote and escape
    // characters, then parses the tokens exactly as argv is parsed.
    const std::vector<std::string> tokens = po::split_unix(
        line, CommandLineDialect::SEPARATORS, CommandLineDialect::QUOTES, CommandLineDialect::ESCAPE);
    return po::command_line_parser(tokens)
        .options(description)
        .style(po::command_line_style::default_style)
        .run()
        .options;
}

void ProgramOptions::checkNumericValues() const
{
    // Options run one after the other: a bad number found only when its option
    // runs would leave the earlier ones done (a session opened, a payment made).
    for (const po::option& option : m_options)
    {
        // Only the first token is checked, since it is the one ProgramContext reads. An option
        // given without a token, such as a bare --close-async, has nothing to check.
        if (!option.value.empty() && isNumericOption(option.string_key))
        {
            numericOptionValue(option.string_key, option.value.front());
        }
    }
}

void ProgramOptions::fillDefaults()
{
    // An empty line holds no option: storing it leaves only the declared defaults.
    const std::vector<std::string> none;
    po::store(po::command_line_parser(none).options(*m_description).run(), m_variables);
    po::notify(m_variables);
}

ProgramOptions::option_list::const_iterator ProgramOptions::findOption(const std::string& key) const
{
    // Returns the first option with that key, or end() when none has it.
    for (auto it = m_options.begin(); it != m_options.end(); ++it)
    {
        if (it->string_key == key)
        {
            return it;
        }
    }
    return m_options.end();
}

bool isNumericOption(const std::string& key)
{
    return findNumericOption(key) != nullptr;
}

std::int64_t numericOptionValue(const std::string& key, const std::string& text)
{
    const NumericOption* option = findNumericOption(key);
    // A key outside the table is rejected with an exception rather than read as a number.
    if (option == nullptr)
    {
        QUORVEL_THROW(Exception(common::to_string("Not a numeric option: ", log_param_helper(key), ".")));
    }
    // Trims blanks, allows one leading sign, then requires digits only. For example, " -42 " gives
    // -42, while "", "+", "1.5" and "12a" are refused. strtoll then catches overflow, such as
    // twenty nines, and the range check refuses values that fit long long but not the option, such
    // as 70000 for peer-port.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
    {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1]))
    {
        --end;
    }
    const std::string number = text.substr(begin, end - begin);
    // A sign is skipped only as the first character; a sign alone leaves nothing to read and is
    // refused.
    std::size_t at = (!number.empty() && (number[0] == '+' || number[0] == '-')) ? 1 : 0;
    if (at == number.size())
    {
        refuseNumericValue(*option, text);
    }
    for (; at < number.size(); ++at)
    {
        if (!isDigit(number[at]))
        {
            refuseNumericValue(*option, text);
        }
    }
    // Only a sign and digits are left: strtoll reads all of them, or reports the overflow.
    errno = 0;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == ERANGE || value < option->min || value > option->max)
    {
        refuseNumericValue(*option, text);
    }
    // long long has at least 64 bits, so every accepted value fits int64 unchanged.
    return static_cast<std::int64_t>(value);
}

nexo::TransportLayerType resolveTransportLayerType(const std::string& name)
{
    // Names match exactly and case-sensitively, so "TCP" throws. tcp selects the concurrent
    // client.
    if (name == "tcp")
    {
        return nexo::TransportLayerType::TCP_CONCURRENT_CLIENT;
    }
    if (name == "dummy")
    {
        return nexo::TransportLayerType::DUMMY;
    }
    if (name == "file")
    {
        return nexo::TransportLayerType::FILE;
    }
    QUORVEL_THROW(Exception(common::to_string("Unexpected transport layer type name: ", log_param_helper(name))));
}

Zerv_TransactionType resolveTransactionType(const std::string& hint)
{
    struct Row
    {
        const char* word;
        Zerv_TransactionType type;
    };
    // "purchase" sits beside the historical misspelling "purhase", which stays accepted.
    static const Row ROWS[] = {
        {"payment", Zerv_TransactionType_Purchase},
        {"purhase", Zerv_TransactionType_Purchase},
        {"purchase", Zerv_TransactionType_Purchase},
        {"p", Zerv_TransactionType_Purchase},
        {"refund", Zerv_TransactionType_Refund},
        {"r", Zerv_TransactionType_Refund},
        {"CashAdvance", Zerv_TransactionType_CashAdvance},
        {"ca", Zerv_TransactionType_CashAdvance},
        {"cash_advance", Zerv_TransactionType_CashAdvance},
        {"cash-advance", Zerv_TransactionType_CashAdvance},
        {"PreAuthorisation", Zerv_TransactionType_PreAuthorisation},
        {"PreAuth", Zerv_TransactionType_PreAuthorisation},
        {"pa", Zerv_TransactionType_PreAuthorisation},
        {"PreAuthorisationCompletion", Zerv_TransactionType_PreAuthorisationCompletion},
        {"PreAuthC", Zerv_TransactionType_PreAuthorisationCompletion},
        {"pc", Zerv_TransactionType_PreAuthorisationCompletion},
        {"pac", Zerv_TransactionType_PreAuthorisationCompletion},
        {"Completion", Zerv_TransactionType_PreAuthorisationCompletion},
    };
    // Matching ignores case under the global locale, and the first matching row wins. For example,
    // "PAC", "pac" and "completion" all give PreAuthorisationCompletion, and "cashadvance" matches
    // "CashAdvance".
    for (const Row& row : ROWS)
    {
        if (boost::algorithm::iequals(hint, row.word, std::locale()))
        {
            return row.type;
        }
    }
    // An unknown hint throws, so the caller's previous transaction type stays in place.
    QUORVEL_THROW(Exception(common::to_string("Unexpected transaction type hint: [", hint, "].")));
}

} // namespace quorvel::driver::app
