/*
 * Parses bool words, duplicates C strings into malloc'd buffers, and replaces or tests owned char
 * pointers. Every failure is raised through throw_string_implementation_exception, except the
 * non-Windows allocation failure, which throws std::bad_alloc.
 */
#include <quorvel/driver/common/String.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <new>

namespace quorvel::driver::common {

// Matched without regard to case, so "YES" gives true and "N" gives false.
const char* const TRUE_EXPRESSIONS[4] = {"true", "yes", "y", "1"};
const char* const FALSE_EXPRESSIONS[4] = {"false", "no", "n", "0"};

namespace {

bool equals_ignoring_case(boost::string_view text, const char* word, const std::locale& locale)
{
    const std::size_t length = std::strlen(word);
    // A length mismatch rejects the word before any character is compared.
    if (text.size() != length)
    {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i)
    {
        if (std::toupper(text[i], locale) != std::toupper(word[i], locale))
        {
            return false;
        }
    }
    return true;
}

bool matches_any(boost::string_view text, const char* const (&words)[4], const std::locale& locale)
{
    for (const char* word : words)
    {
        if (equals_ignoring_case(text, word, locale))
        {
            return true;
        }
    }
    return false;
}

} // namespace

namespace details {

void throw_string_implementation_exception(const std::string& message)
{
    QUORVEL_THROW(Exception(message));
}

} // namespace details

void from_string(boost::string_view text, bool& out)
{
    // A default-constructed locale is a copy of the global locale.
    const std::locale locale;
    if (matches_any(text, TRUE_EXPRESSIONS, locale))
    {
        out = true;
        return;
    }
    if (matches_any(text, FALSE_EXPRESSIONS, locale))
    {
        out = false;
        return;
    }
    // Any other text, including empty text, throws and leaves out unchanged.
    details::throw_string_implementation_exception(
        to_string("Cannot cast lexically given string as bool: [", text, "]."));
}

#ifdef _WIN32

namespace details {

char* strmalloc_into(char* buffer, const char* text, std::size_t length)
{
    // The buffer is owned here, so it is freed with std::free if a throw follows.
    std::unique_ptr<char, decltype(&std::free)> copy(buffer, &std::free);
    // A failed allocation is reported instead of handing a null destination to the copy.
    if (!copy)
    {
        throw_string_implementation_exception(
            to_string("Failed to allocate string: malloc has failed for [", length + 1, "] bytes."));
    }
    const errno_t result = strncpy_s(copy.get(), length + 1, text, length);
    if (result != 0)
    {
        throw_string_implementation_exception(
            to_string("Failed to allocate string: strncpy_s has failed with: [", result, "]."));
    }
    if (copy.get()[length] != 0x00)
    {
        assertion_failed(__FILE__, __LINE__, "quorvel::driver::common::strmalloc", "copy.get()[len] == 0x00",
                         "Fatal error: Copied string is not null-terminated.");
    }
    // Ownership passes to the caller, who must release it with std::free.
    return copy.release();
}

} // namespace details

char* strmalloc(const char* text)
{
    if (text == nullptr)
    {
        details::throw_string_implementation_exception("Failed to allocate string: Given original string is nullptr.");
    }
    const std::size_t length = std::strlen(text);
    // The malloc result is passed unchecked; strmalloc_into rejects null.
    return details::strmalloc_into(static_cast<char*>(std::malloc(length + 1)), text, length);
}

#else

char* strmalloc(const char* text)
{
    if (text == nullptr)
    {
        details::throw_string_implementation_exception("Failed to allocate string: Given original string is nullptr.");
    }
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr)
    {
        throw std::bad_alloc();
    }
    // Copies the terminator as well, since size counts it.
    std::memcpy(copy, text, size);
    return copy;
}

#endif

void strmalloc(char*& target, const char* text)
{
    // Copy before releasing, so that `text` may be the string held in `target`.
    char* copy = text != nullptr ? strmalloc(text) : nullptr;
    // Freeing a null target is a no-op.
    std::free(target);
    target = copy;
}

void strupdate_if_not_empty(char*& target, const char* text)
{
    // Null or empty text leaves target unchanged; equal text avoids a reallocation.
    if (empty(text))
    {
        return;
    }
    if (target != nullptr && std::strcmp(target, text) == 0)
    {
        return;
    }
    strmalloc(target, text);
}

bool empty(const char* text)
{
    return text == nullptr || *text == '\0';
}

bool empty(const boost::optional<std::string>& text)
{
    return !text || text->empty();
}

std::string get_string(std::istream& in)
{
    // Reads one whitespace-delimited word, throwing on failure such as end of stream.
    std::string word;
    in >> word;
    if (in.fail() || in.bad())
    {
        details::throw_string_implementation_exception("Failed to read string from istream.");
    }
    return word;
}

} // namespace quorvel::driver::common
