#pragma once

#include <boost/optional/optional.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/utility/string_view.hpp>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>

// Enumeration name tables.
//
// An enumeration E that is printed, logged or stored by name gets, in its own
// namespace, a table E_metadata::arr of details::enum_entry<E> rows (one per
// enumerator, ascending value, names equal to the enumerator identifiers) and
// the hooks of QUORVEL_ENUM_TABLE(E), which let enum_to_string/enum_from_string,
// EnumTranslator and operator<< (printing by name) find the table.
//
//   enum class AdminAction { Activation = 1, Update, PingConfig, Other };
//   QUORVEL_DEFINE_ENUM_NAMES(AdminAction, (Activation)(Update)(PingConfig)(Other))
//
// or, with a hand-written table:
//
//   namespace AdminAction_metadata {
//   static constexpr common::details::enum_entry<AdminAction> arr[] = {{AdminAction::Activation, "Activation"}, ...};
//   }
//   QUORVEL_ENUM_TABLE(AdminAction)

namespace quorvel::driver::common::details {

template <typename E>
struct enum_entry
{
    E value;
    const char* name;
};

/// Raises Exception "Value of given enum type: [<type>] is not found: [<value>]."
/// (its Error line is logged first).
[[noreturn]] void throw_enum_value_not_found(const char* typeName, const std::string& value);

template <typename E>
const char* enum_to_string(E value, const char* typeName)
{
    for (const auto& entry : quorvel_enum_table(static_cast<E*>(nullptr)))
    {
        if (entry.value == value)
        {
            return entry.name;
        }
    }
    throw_enum_value_not_found(
        typeName, std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<E>>(value))));
}

/// Whole-name, case-sensitive look-up; `text` need not be NUL-terminated.
/// A text that is only the beginning of a name (or empty) does not match.
template <typename E>
E enum_from_string(const char* text, std::size_t length, const char* typeName)
{
    for (const auto& entry : quorvel_enum_table(static_cast<E*>(nullptr)))
    {
        if (length != 0 && std::strlen(entry.name) == length && std::memcmp(entry.name, text, length) == 0)
        {
            return entry.value;
        }
    }
    throw_enum_value_not_found(typeName, text == nullptr ? std::string() : std::string(text, length));
}

template <typename E>
E enum_from_string(boost::string_view text, const char* typeName)
{
    return enum_from_string<E>(text.data(), text.size(), typeName);
}

/// The unqualified type name registered with QUORVEL_ENUM_TABLE.
template <typename E>
const char* enum_type_name()
{
    return quorvel_enum_type_name(static_cast<E*>(nullptr));
}

template <typename E>
const char* enum_to_string(E value)
{
    return enum_to_string(value, enum_type_name<E>());
}

} // namespace quorvel::driver::common::details

namespace quorvel::driver::common {

/// Property-tree translator: the tree holds an enumeration's name, never its number.
/// Reading a text without a row raises the not-found Exception.
template <typename E>
struct EnumTranslator
{
    using internal_type = std::string;
    using external_type = E;

    boost::optional<E> get_value(const std::string& text) const
    {
        return details::enum_from_string<E>(text.data(), text.size(), details::enum_type_name<E>());
    }

    boost::optional<std::string> put_value(const E& value) const
    {
        return std::string(details::enum_to_string(value, details::enum_type_name<E>()));
    }
};

} // namespace quorvel::driver::common

/// Hooks for the table E_metadata::arr; use in E's namespace, after the table.
/// Also defines operator<< printing E by name.
#define QUORVEL_ENUM_TABLE(E)                                                                       \
    [[maybe_unused]] static inline constexpr const auto& quorvel_enum_table(E*) noexcept            \
    {                                                                                               \
        return E##_metadata::arr;                                                                   \
    }                                                                                               \
    [[maybe_unused]] static inline constexpr const char* quorvel_enum_type_name(E*) noexcept        \
    {                                                                                               \
        return #E;                                                                                  \
    }                                                                                               \
    [[maybe_unused]] static inline std::ostream& operator<<(std::ostream& out, E value)             \
    {                                                                                               \
        return out << ::quorvel::driver::common::details::enum_to_string(value, #E);                \
    }

#define QUORVEL_DETAIL_ENUM_ROW(r, E, name) {E::name, BOOST_PP_STRINGIZE(name)},

/// Defines E_metadata::arr from the enumerator identifiers (ascending value) and
/// the hooks of QUORVEL_ENUM_TABLE; use in E's namespace.
#define QUORVEL_DEFINE_ENUM_NAMES(E, names)                                                         \
    namespace E##_metadata {                                                                        \
    static constexpr ::quorvel::driver::common::details::enum_entry<E> arr[] = {                   \
        BOOST_PP_SEQ_FOR_EACH(QUORVEL_DETAIL_ENUM_ROW, E, names)};                                  \
    }                                                                                               \
    QUORVEL_ENUM_TABLE(E)
