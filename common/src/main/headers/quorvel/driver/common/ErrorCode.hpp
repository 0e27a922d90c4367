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

} // namespace details

details::error_code_formatter format(const boost::system::error_code& ec);

/// True when the code means that the peer closed or reset the connection:
/// asio's end of file or the system category's ECONNRESET.
bool is_disconnect(const boost::system::error_code& ec);

} // namespace quorvel::driver::common
