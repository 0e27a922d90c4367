#pragma once

// The demo program's command line: the option table, the parsing of the
// program's arguments and of interactive lines, and the two word resolvers.

#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

#include <boost/program_options.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::driver::app {

namespace po = boost::program_options;

/// One parsed command line or interactive line: the option description, the
/// parsed options in their order, and a variables map holding only the
/// declared defaults (values given on the line are read from the parsed options).
class ProgramOptions
{
public:
    /// Splitting of an interactive line into tokens.
    struct CommandLineDialect
    {
        static constexpr const char* SEPARATORS = " \t";
        static constexpr const char* QUOTES = "'\"";
        static constexpr const char* ESCAPE = "\\";
    };

    using option_list = std::vector<po::option>;

    /// Parses the program's arguments (argv[0], the program name, is skipped);
    /// an unknown option or a missing value throws the library's parse error, a
    /// numeric option whose value is not a number in its range throws
    /// common::Exception, so that a bad line runs nothing.
    ProgramOptions(int argc, const char* const* argv);
    /// Parses one interactive line; fails as the constructor above.
    explicit ProgramOptions(const std::string& line);

    /// The options of one text line, split by the Unix-shell rules of the dialect.
    static option_list parseLine(const std::string& line, const po::options_description& description);

    /// The first parsed option with this key, or end().
    option_list::const_iterator findOption(const std::string& key) const;
    option_list::const_iterator end() const { return m_options.end(); }

    const po::options_description& description() const { return *m_description; }
    const option_list& options() const { return m_options; }
    const po::variables_map& variables() const { return m_variables; }

private:
    void fillDefaults();
    void checkNumericValues() const;

    std::shared_ptr<const po::options_description> m_description;
    option_list m_options;
    po::variables_map m_variables;
};

/// The option table.
std::shared_ptr<po::options_description> prepareOptionsDescription();

/// "tcp", "dummy" or "file" (exactly); anything else throws common::Exception.
nexo::TransportLayerType resolveTransportLayerType(const std::string& name);

/// A transaction-type word, compared ignoring case; anything else throws common::Exception.
Zerv_TransactionType resolveTransactionType(const std::string& hint);

/// Whether the option with this key takes a number (currency, amounts, delays, the emulator's port).
bool isNumericOption(const std::string& key);

/// The value of a numeric option: a whole decimal number with an optional sign,
/// blanks around it allowed, within the option's range (the emulator's port
/// 1..65535, the others the range of their type). Anything else, an empty text
/// included, throws common::Exception naming the option and the value; a key
/// that is not a numeric option throws too.
std::int64_t numericOptionValue(const std::string& key, const std::string& text);

/// The quit result of processOptions.
constexpr int QUIT_RESULT = -999999;

} // namespace quorvel::driver::app
