#include <quorvel/driver/common/Exception.hpp>

#include <quorvel/driver/common/Log.hpp>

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

} // namespace quorvel::driver::common
