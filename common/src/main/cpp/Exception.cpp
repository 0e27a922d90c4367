#include <quorvel/driver/common/Exception.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <cctype>
#include <set>
#include <vector>

namespace quorvel::driver::common {

Exception::Exception(const std::string& message)
{
    *this << tag_message_error_info(message);
}

Exception::~Exception() noexcept = default;

const char* Exception::what() const noexcept
{
    try
    {
        if (const std::string* message = boost::get_error_info<tag_message_error_info>(*this))
        {
            return message->c_str();
        }
        return std::exception::what();
    }
    catch (...)
    {
        return "Failed to get exception message.";
    }
}

tag_third_party_exception make_third_party_exc_from_curren_exception()
{
    std::string text = boost::current_exception_diagnostic_information(false);
    if (text.empty())
    {
        // The short text lists error details only, so a foreign exception without
        // any (a parser's std::runtime_error) would leave nothing; keep its type
        // and message instead.
        text = boost::current_exception_diagnostic_information(true);
    }
    return tag_third_party_exception(std::move(text));
}

namespace exception_details {

void log_error(const char* location, std::string&& text) noexcept
{
    try
    {
        LogOperation(LogLevel::Error, location) << LogLoc(location) << text;
    }
    catch (...)
    {
    }
}

void log_error(const char* location, const char* name, std::string&& text) noexcept
{
    try
    {
        LogOperation(LogLevel::Error, location) << LogLoc(location) << LOG_PARAM_BEGIN << name << ']' << text;
    }
    catch (...)
    {
    }
}

} // namespace exception_details

namespace details {

namespace {

bool is_identifier_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

int bracket_step(char c)
{
    switch (c)
    {
    case '<':
    case '(':
    case '[':
    case '{': return 1;
    case '>':
    case ')':
    case ']':
    case '}': return -1;
    default: return 0;
    }
}

// The pieces of `text` between the occurrences of `separator` outside brackets.
std::vector<std::string> split_outside_brackets(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (depth == 0 && text.compare(i, separator.size(), separator) == 0)
        {
            pieces.push_back(text.substr(begin, i - begin));
            i += separator.size() - 1;
            begin = i + 1;
            continue;
        }
        depth += bracket_step(text[i]);
    }
    pieces.push_back(text.substr(begin));
    return pieces;
}

// Position just after the last blank outside brackets before `end`, or 0.
std::size_t after_last_blank_outside_brackets(const std::string& text, std::size_t end)
{
    std::size_t after = 0;
    int depth = 0;
    for (std::size_t i = 0; i < end; ++i)
    {
        if (depth == 0 && text[i] == ' ')
        {
            after = i + 1;
        }
        depth += bracket_step(text[i]);
    }
    return after;
}

// Identifiers standing inside brackets of `scope` ("ns::Holder<T>::" gives T):
// the template parameters of the classes the function is a member of.
std::set<std::string> scope_parameters(const std::string& scope)
{
    std::set<std::string> names;
    int depth = 0;
    std::size_t i = 0;
    while (i < scope.size())
    {
        if (depth > 0 && is_identifier_char(scope[i]))
        {
            const std::size_t begin = i;
            while (i < scope.size() && is_identifier_char(scope[i]))
            {
                ++i;
            }
            names.insert(scope.substr(begin, i - begin));
            continue;
        }
        depth += bracket_step(scope[i]);
        ++i;
    }
    return names;
}

void replace_words(std::string& text, const std::string& from, const std::string& to)
{
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos)
    {
        const std::size_t end = position + from.size();
        const bool whole = (position == 0 || !is_identifier_char(text[position - 1])) &&
                           (end == text.size() || !is_identifier_char(text[end]));
        if (whole)
        {
            text.replace(position, from.size(), to);
            position += to.size();
        }
        else
        {
            position = end;
        }
    }
}

// The compiler writes some types in a long form ("long int"); use the one
// written in the sources.
std::string source_spelling(std::string type)
{
    static const std::pair<const char*, const char*> spellings[] = {
        {"long long unsigned int", "unsigned long long"},
        {"long long int", "long long"},
        {"long unsigned int", "unsigned long"},
        {"short unsigned int", "unsigned short"},
        {"long int", "long"},
        {"short int", "short"},
        {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"},
        {"std::__cxx11::basic_string<char>", "std::string"},
    };
    for (const auto& [from, to] : spellings)
    {
        replace_words(type, from, to);
    }
    return type;
}

} // namespace

std::string template_function_name(const char* signature, const char* function)
{
    if (signature == nullptr || function == nullptr || *function == '\0')
    {
        return {};
    }
    // The compiler's form: "<result> <scope><name>(<parameters>) [with P = a; Q = b]",
    // where the list names the template parameters of the function and of the
    // classes around it, followed by the type aliases the signature uses.
    const std::string text(signature);
    const std::string with = " [with ";
    const std::size_t listBegin = text.find(with);
    if (listBegin == std::string::npos || text.back() != ']')
    {
        return {};
    }
    const std::string name(function);
    std::size_t at = 0;
    for (;;)
    {
        at = text.find(name + "(", at);
        if (at == std::string::npos || at >= listBegin)
        {
            return {};
        }
        if (at == 0 || text[at - 1] == ' ' || text[at - 1] == ':')
        {
            break;
        }
        ++at;
    }
    const std::size_t scopeBegin = after_last_blank_outside_brackets(text, at);
    const std::set<std::string> classParameters = scope_parameters(text.substr(scopeBegin, at - scopeBegin));

    const std::size_t first = listBegin + with.size();
    std::vector<std::string> arguments;
    for (const std::string& entry : split_outside_brackets(text.substr(first, text.size() - 1 - first), "; "))
    {
        const std::vector<std::string> sides = split_outside_brackets(entry, " = ");
        if (sides.size() < 2)
        {
            continue;
        }
        const std::string& declared = sides[0];
        const std::string parameter = declared.substr(after_last_blank_outside_brackets(declared, declared.size()));
        if (parameter.find("::") != std::string::npos || classParameters.count(parameter) != 0)
        {
            continue; // a type alias, or a parameter of an enclosing class
        }
        std::string value = entry.substr(declared.size() + 3);
        if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
        {
            value = value.substr(1, value.size() - 2); // a parameter pack
        }
        if (!value.empty())
        {
            arguments.push_back(source_spelling(value));
        }
    }
    if (arguments.empty())
    {
        return {};
    }
    std::string result = name + "<";
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        result += (i == 0 ? "" : ", ") + arguments[i];
    }
    return result + ">";
}

} // namespace details

} // namespace quorvel::driver::common
