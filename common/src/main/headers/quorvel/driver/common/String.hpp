#pragma once

#include <boost/optional/optional.hpp>
#include <boost/utility/string_view.hpp>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <istream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace quorvel::driver::common {

/// Words accepted as true / false by the boolean from_string (case-insensitive).
extern const char* const TRUE_EXPRESSIONS[4];
extern const char* const FALSE_EXPRESSIONS[4];

/// Streams every argument, one after another without separators, into one text.
/// A stream manipulator acts on all later arguments; a null C string stops the
/// text there (the stream enters its bad state).
template <typename... Args>
std::string to_string(const Args&... args)
{
    std::stringstream stream;
    (void)stream;
    ((stream << args), ...);
    return stream.str();
}

namespace details {

/// Raises Exception with the given message (its Error line is logged first).
[[noreturn]] void throw_string_implementation_exception(const std::string& message);

#ifdef _WIN32
/// Copies the `length` characters of `text` into `buffer` (malloc'ed, `length` + 1
/// bytes, owned from the call on) and returns it terminated; a null `buffer`
/// (failed allocation) or a failed copy frees what there is and raises Exception.
char* strmalloc_into(char* buffer, const char* text, std::size_t length);
#endif

} // namespace details

/// Strict boolean conversion: the whole text must be one of
/// true/yes/y/1 or false/no/n/0, compared case-insensitively.
void from_string(boost::string_view text, bool& out);

/// Strict decimal conversion to an integral type; `out` is untouched on failure.
template <typename T, typename std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
void from_string(boost::string_view text, T& out)
{
    if (text.empty())
    {
        details::throw_string_implementation_exception("Cannot convert empty string to number.");
    }
    // strtoll needs a terminated text: convert a copy, never the caller's buffer.
    // long long is 64 bits wide on every platform (long is not on Windows).
    const std::string copy(text.data(), text.size());
    char* end = nullptr;
    errno = 0;
    const long long result = std::strtoll(copy.c_str(), &end, 10);
    const int error = errno;
    if (error != 0)
    {
        details::throw_string_implementation_exception(
            to_string("Failed to convert given string [", text, "]: errno is: [", error, "]."));
    }
    if (end == copy.c_str())
    {
        details::throw_string_implementation_exception(
            to_string("Failed to convert given string [", text, "]: std::strto_t has set str_end to the string begin."));
    }
    if (end != copy.c_str() + copy.size())
    {
        details::throw_string_implementation_exception(
            to_string("Failed to convert given string [", text, "]: std::strto_t has finished not at string end."));
    }
    bool inRange = true;
    if constexpr (std::is_signed_v<T>)
    {
        inRange = result >= static_cast<long long>(std::numeric_limits<T>::min())
               && result <= static_cast<long long>(std::numeric_limits<T>::max());
    }
    else
    {
        inRange = result >= 0
               && static_cast<unsigned long long>(result)
                      <= static_cast<unsigned long long>(std::numeric_limits<T>::max());
    }
    if (!inRange)
    {
        details::throw_string_implementation_exception(
            to_string("Failed to convert given string [", text, "]: std::strto_t result: [", result,
                      "] is out of supported value range: [", +std::numeric_limits<T>::min(), "..",
                      +std::numeric_limits<T>::max(), "]."));
    }
    out = static_cast<T>(result);
}

/// A malloc'ed copy of `text`, to be released with free(); a null text fails.
char* strmalloc(const char* text);

/// Frees the string held in `target`, then stores a copy of `text` (or null).
void strmalloc(char*& target, const char* text);

/// Replaces `target` only with a non-empty text that differs from it.
void strupdate_if_not_empty(char*& target, const char* text);

bool empty(const char* text);
bool empty(const boost::optional<std::string>& text);

/// The next white-space separated word of the stream; fails when none can be read.
std::string get_string(std::istream& in);

/// Appends every remaining word of the stream to `out`.
template <typename Container>
void get_strings(std::istream& in, Container& out)
{
    for (;;)
    {
        std::string word;
        in >> word;
        if (in.fail() || in.bad())
        {
            return;
        }
        out.push_back(std::move(word));
    }
}

template <typename Iterator, typename Separator>
std::string join(Iterator first, const Iterator& last, const Separator& separator)
{
    std::string result;
    for (bool isFirst = true; first != last; ++first, isFirst = false)
    {
        if (!isFirst)
        {
            result += separator;
        }
        result += *first;
    }
    return result;
}

template <typename Container, typename Value>
bool contains(const Container& container, const Value& value)
{
    for (const auto& element : container)
    {
        if (element == value)
        {
            return true;
        }
    }
    return false;
}

template <typename T, typename Value>
bool contains(std::initializer_list<T> list, const Value& value)
{
    for (const auto& element : list)
    {
        if (value == element)
        {
            return true;
        }
    }
    return false;
}

} // namespace quorvel::driver::common
