#pragma once

#include <boost/system/error_code.hpp>

#include <iosfwd>
#include <string>

namespace quorvel::driver::common {

namespace details {

/// Prints a system or asio error code in one fixed form:
/// "<category>:<value> (<trimmed message>)".
class error_code_formatter
{
public:
    explicit error_code_formatter(const boost::system::error_code& code);

    const boost::system::error_code& code() const noexcept { return m_code; }

    /// The code's message with white space trimmed at both ends.
    std::string message() const;

    /// Same text as streaming the formatter.
    std::string str() const;

private:
    boost::system::error_code m_code;
};

std::ostream& operator<<(std::ostream& out, const error_code_formatter& formatter);

#ifdef _WIN32
/// The system's text of `ec`'s value in the given language (a Windows language
/// identifier); when the system has no text in it, in the system's default
/// language; failing that "Error: format_message has failed with: [<error>]".
std::string format_message(const boost::system::error_code& ec, unsigned long language);

/// The system's English (United States) text of `ec`'s value, as above.
std::string format_message(const boost::system::error_code& ec);
#endif

} // namespace details

details::error_code_formatter format(const boost::system::error_code& ec);

/// True when the code means that the peer closed or reset the connection:
/// asio's end of file or the system category's ECONNRESET.
bool is_disconnect(const boost::system::error_code& ec);

} // namespace quorvel::driver::common
