#pragma once

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/String.hpp>

#include <boost/utility/string_view.hpp>

#include <cstdint>
#include <type_traits>

// Validators for data the driver does not control. Each raises the failure
// class E named by the caller (usually ERTR_MESSAGE_PARSING_ERROR) with a
// message naming the value in square brackets and the same name in tag_name;
// the Error line is logged before the throw.

namespace quorvel::driver::common {

namespace details {

template <typename E>
[[noreturn]] void throw_validation_error(const std::string& message, const char* name,
                                         const boost::source_location& where)
{
    throw_with_log(E(message) << tag_name(name), QUORVEL_LOCATION, where);
}

} // namespace details

template <typename E, typename T, std::enable_if_t<std::is_pointer_v<T>, int> = 0>
T not_null_or_throw(T value, const char* name)
{
    if (value == nullptr)
    {
        details::throw_validation_error<E>(to_string("Expecting not null value of: [", name, "]."), name,
                                           QUORVEL_SOURCE_LOCATION);
    }
    return value;
}

template <typename E, typename T, std::enable_if_t<!std::is_pointer_v<T>, int> = 0>
const T& not_empty_or_throw(const T& value, const char* name)
{
    if (value.size() == 0)
    {
        details::throw_validation_error<E>(to_string("Expecting not empty value of: [", name, "]."), name,
                                           QUORVEL_SOURCE_LOCATION);
    }
    return value;
}

template <typename E>
void expect_size_or_throw(boost::string_view text, std::uint64_t size, const char* name)
{
    if (text.size() != size)
    {
        details::throw_validation_error<E>(to_string("Expecting exact size: [", size, "] of: [", name, "]."), name,
                                           QUORVEL_SOURCE_LOCATION);
    }
}

template <typename E, typename A, typename B>
void expect_bigger_or_throw(A bound, B value, const char* name)
{
    static_assert(std::is_integral_v<A> && std::is_integral_v<B>, "integral values only");
    // Compare in the wider of the two types (usual arithmetic conversions).
    using common_type = std::common_type_t<A, B>;
    if (!(static_cast<common_type>(value) > static_cast<common_type>(bound)))
    {
        details::throw_validation_error<E>(to_string("Wrong value of: [", name, "]", ": It must be bigger than: [",
                                                     +bound, "], got: [", +value, "]."),
                                           name, QUORVEL_SOURCE_LOCATION);
    }
}

/// Converts `text` with from_string<T>; a failure keeps the conversion's
/// message and details, gains tag_name and is raised again.
template <typename T>
void to_number_or_throw(T& out, boost::string_view text, const char* name)
{
    try
    {
        from_string(text, out);
    }
    catch (const Exception& e)
    {
        // The conversion has logged its throw line already; add the name and
        // let the same failure (with its throw location) continue.
        e << tag_name(name);
        throw;
    }
}

} // namespace quorvel::driver::common
