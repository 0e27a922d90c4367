#include <quorvel/driver/common/ErrorCode.hpp>

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/error.hpp>

#include <cerrno>
#include <ostream>
#include <sstream>

namespace quorvel::driver::common {

namespace details {

error_code_formatter::error_code_formatter(const boost::system::error_code& code) : m_code(code) {}

std::string error_code_formatter::message() const
{
    return boost::algorithm::trim_copy(m_code.message());
}

std::string error_code_formatter::str() const
{
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const error_code_formatter& formatter)
{
    const boost::system::error_code& code = formatter.code();
    return out << code.category().name() << ':' << code.value() << " (" << formatter.message() << ")";
}

} // namespace details

details::error_code_formatter format(const boost::system::error_code& ec)
{
    return details::error_code_formatter(ec);
}

bool is_disconnect(const boost::system::error_code& ec)
{
    return ec == boost::system::error_code(boost::asio::error::eof)
        || ec == boost::system::error_code(ECONNRESET, boost::system::system_category());
}

} // namespace quorvel::driver::common
