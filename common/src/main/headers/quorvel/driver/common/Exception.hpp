#pragma once

#include <quorvel/driver/common/ErrorCode.hpp>
#include <quorvel/driver/common/String.hpp>

#include <boost/assert/source_location.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/throw_exception.hpp>

#include <cstdint>
#include <exception>
#include <string>

// Throwing: every throw site logs the exception at Error before throwing it.
//
//   QUORVEL_THROW(ERTR01("Failed to connect: ", log_param_helper(address)) << tag_timeout_ms(timeout));
//
// Failures stored for another thread (no log line):
//
//   boost::exception_ptr p = QUORVEL_MAKE_EXCEPTION_PTR(ERTR02("Read has failed.") << tag_error_code(format(ec)));
//
// Error details are attached with << and read with boost::get_error_info<tag_x>(e).

// Defines an error detail `tag` carrying a `type` value (use inside a namespace);
// QUORVEL_ERROR_DETAIL_LOOKUP(<fully qualified tag>) must follow at global scope
// so that boost::get_error_info<tag> finds it.
#define QUORVEL_ERROR_DETAIL(tag, type)                       \
    struct tag : ::boost::error_info<tag, type>               \
    {                                                         \
        using ::boost::error_info<tag, type>::error_info;     \
    };

#define QUORVEL_ERROR_DETAIL_LOOKUP(qualified_tag)                                                  \
    namespace boost::exception_detail {                                                             \
    template <>                                                                                     \
    struct get_info<qualified_tag> : get_info<qualified_tag::error_info>                           \
    {                                                                                               \
    };                                                                                              \
    }

namespace quorvel::driver::common {

/// Root of every failure of the library. Everything describing a failure is
/// an error detail; what() returns the tag_message_error_info detail.
class Exception : public virtual std::exception, public virtual boost::exception
{
public:
    Exception() = default;
    explicit Exception(const std::string& message);
    Exception(const Exception&) = default;
    ~Exception() noexcept override;

    const char* what() const noexcept override;
};

QUORVEL_ERROR_DETAIL(tag_message_error_info, std::string)
QUORVEL_ERROR_DETAIL(tag_exception_type_description, std::string)
QUORVEL_ERROR_DETAIL(tag_nexo_transport_protocol_error, std::string)
QUORVEL_ERROR_DETAIL(tag_name, std::string)
QUORVEL_ERROR_DETAIL(tag_xml, std::string)
QUORVEL_ERROR_DETAIL(tag_third_party_exception, std::string)
QUORVEL_ERROR_DETAIL(tag_timeout_ms, std::int64_t)
QUORVEL_ERROR_DETAIL(tag_path, boost::filesystem::path)
QUORVEL_ERROR_DETAIL(tag_error_code, details::error_code_formatter)

} // namespace quorvel::driver::common

QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_message_error_info)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_exception_type_description)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_nexo_transport_protocol_error)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_name)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_xml)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_third_party_exception)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_timeout_ms)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_path)
QUORVEL_ERROR_DETAIL_LOOKUP(quorvel::driver::common::tag_error_code)

namespace quorvel::driver::common {

/// A message detail for a failure built without arguments.
template <typename... Args>
tag_message_error_info make_message_info(const Args&... args)
{
    return tag_message_error_info(to_string(args...));
}

namespace exception_details {

/// One Error statement at `location` with `text`; never throws.
void log_error(const char* location, std::string&& text) noexcept;
/// Same, with the message "[<name>]" followed by `text`; never throws.
void log_error(const char* location, const char* name, std::string&& text) noexcept;

} // namespace exception_details

/// Logs the Error line of a throw site: "<location>: Throwing: \n<short diagnostic text>\n".
template <typename E>
void print_exception(const E& e, const char* location) noexcept
{
    try
    {
        exception_details::log_error(
            location, to_string(location, ": Throwing: \n", boost::diagnostic_information(e, false), "\n"));
    }
    catch (...)
    {
    }
}

/// Throws `e` with `location` and returns the captured pointer (no log line).
template <typename E>
boost::exception_ptr make_exception_ptr(const E& e, const boost::source_location& location)
{
    try
    {
        boost::throw_exception(e, location);
    }
    catch (...)
    {
        return boost::current_exception();
    }
}

/// The short diagnostic text of the exception being handled, as a detail.
/// Call only inside a catch handler.
tag_third_party_exception make_third_party_exc_from_curren_exception();

namespace details {

/// The name of a function template with its template arguments, as a throw
/// site records it: `function` (the bare name) followed by the arguments that
/// `signature` (the compiler's full signature text) lists for the function's
/// own template parameters, for example "int_multiplication<long>". Empty when
/// the signature names none, as for ordinary functions and for members of
/// class templates that are not templates themselves.
std::string template_function_name(const char* signature, const char* function);

/// Logs the throw line of `e` at `location`, then throws it with `where`.
template <typename E>
[[noreturn]] void throw_with_log(const E& e, const char* location, const boost::source_location& where)
{
    print_exception(e, location);
    boost::throw_exception(e, where);
}

} // namespace details

} // namespace quorvel::driver::common

#if defined(__GNUC__)
/// The current function's name for a source location: the bare name, inside a
/// function template followed by its template arguments. The text is made once
/// per throw site and template instantiation and lives as long as the program.
#define QUORVEL_FUNCTION_NAME                                                                                     \
    ([](const char* signature_, const char* function_) -> const char* {                                           \
        static const std::string name_ =                                                                          \
            ::quorvel::driver::common::details::template_function_name(signature_, function_);                    \
        return name_.empty() ? function_ : name_.c_str();                                                         \
    }(__PRETTY_FUNCTION__, __func__))
#else
#define QUORVEL_FUNCTION_NAME __func__
#endif

/// Source location of the current line with the function's name.
#define QUORVEL_SOURCE_LOCATION ::boost::source_location(__FILE__, __LINE__, QUORVEL_FUNCTION_NAME)

#ifndef QUORVEL_LOCATION
#define QUORVEL_LOCATION __FILE__ ":" BOOST_PP_STRINGIZE(__LINE__)
#endif

/// Logs the exception's throw line at Error, then throws it with the site's location.
#define QUORVEL_THROW(...) \
    ::quorvel::driver::common::details::throw_with_log((__VA_ARGS__), QUORVEL_LOCATION, QUORVEL_SOURCE_LOCATION)

/// A stored failure carrying the site's location; nothing is logged.
#define QUORVEL_MAKE_EXCEPTION_PTR(...) \
    ::quorvel::driver::common::make_exception_ptr((__VA_ARGS__), QUORVEL_SOURCE_LOCATION)
