/*
 * Turns Boost system error codes into text. A formatter wraps one code and its message() picks the
 * text; operator<< and str() lay it out as category, value and message. On Windows,
 * system-category codes get their text from FormatMessageA, which tries a fixed language first and
 * the system default second. Other codes, and other platforms, use the code's own message.
 * is_disconnect tells whether a code is end-of-file or a connection reset.
 */
#include <quorvel/driver/common/ErrorCode.hpp>

#include <quorvel/driver/common/String.hpp>

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/error.hpp>

#include <cerrno>
#include <ostream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvel::driver::common {

namespace details {

error_code_formatter::error_code_formatter(const boost::system::error_code& code) : m_code(code) {}

#ifdef _WIN32

namespace {

// Releases the text that FormatMessageA allocated and clears the pointer, on
// the normal path and when copying the text throws.
struct release_format_buffer
{
    char*& buffer;

    ~release_format_buffer()
    {
        if (buffer != nullptr)
        {
            ::LocalFree(buffer);
            buffer = nullptr;
        }
    }
};

} // namespace

std::string format_message(const boost::system::error_code& ec, unsigned long language)
{
    // FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
    constexpr DWORD flags = 0x1300;
    char* buffer = nullptr;
    const release_format_buffer release{buffer};
    const auto format = [&](DWORD languageId) {
        return ::FormatMessageA(flags, nullptr, static_cast<DWORD>(ec.value()), languageId,
                                reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    };
    DWORD length = format(language);
    if (length == 0 || buffer == nullptr)
    {
        // An installation without texts in the requested language still has
        // them in its own default language.
        buffer = nullptr;
        length = format(LANG_SYSTEM_DEFAULT);
    }
    if (length == 0 || buffer == nullptr)
    {
        const DWORD error = ::GetLastError();
        return to_string("Error: format_message has failed with: [", error, "]");
    }
    // The text is copied before release is destroyed and frees the buffer.
    return std::string(buffer, length);
}

std::string format_message(const boost::system::error_code& ec)
{
    return format_message(ec, 0x0409);
}

std::string error_code_formatter::message() const
{
    if (m_code.category() == boost::system::system_category())
    {
        // Trimmed so that line breaks ending a system text do not land inside the parentheses
        // written by operator<<.
        return boost::algorithm::trim_copy(format_message(m_code));
    }
    return boost::algorithm::trim_copy(m_code.message());
}

#else

std::string error_code_formatter::message() const
{
    return boost::algorithm::trim_copy(m_code.message());
}

#endif

std::string error_code_formatter::str() const
{
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const error_code_formatter& formatter)
{
    const boost::system::error_code& code = formatter.code();
    // For a system-category code 2 this writes "system:2 (", then message(), then ")".
    return out << code.category().name() << ':' << code.value() << " (" << formatter.message() << ")";
}

} // namespace details

details::error_code_formatter format(const boost::system::error_code& ec)
{
    return details::error_code_formatter(ec);
}

bool is_disconnect(const boost::system::error_code& ec)
{
    // Each comparison checks both category and value, so a code with the same number in another
    // category is not a disconnect.
    return ec == boost::system::error_code(boost::asio::error::eof)
        || ec == boost::system::error_code(boost::asio::error::connection_reset);
}

} // namespace quorvel::driver::common
