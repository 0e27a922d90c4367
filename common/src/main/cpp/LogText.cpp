#include <quorvel/driver/common/LogText.hpp>

#include <cstddef>
#include <cstdint>

namespace quorvel::driver::common {

namespace {

bool is_continuation(std::uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there
// does not begin one. Ranges as in the Unicode standard's table of well-formed
// byte sequences: no overlong forms (0xC0, 0xC1, 0xE0 0x80-0x9F, 0xF0 0x80-0x8F),
// no surrogates (0xED 0xA0-0xBF), nothing above U+10FFFF (0xF4 0x90-0xBF, 0xF5-0xFF).
std::size_t sequence_length(boost::string_view text, std::size_t i)
{
    const auto at = [&text](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = at(i);
    if (lead < 0x80)
    {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
        {
            secondLow = 0xA0;
        }
        else if (lead == 0xED)
        {
            secondHigh = 0x9F;
        }
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
        {
            secondLow = 0x90;
        }
        else if (lead == 0xF4)
        {
            secondHigh = 0x8F;
        }
    }
    else
    {
        return 0;
    }
    if (text.size() - i < length || at(i + 1) < secondLow || at(i + 1) > secondHigh)
    {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k)
    {
        if (!is_continuation(at(i + k)))
        {
            return 0;
        }
    }
    return length;
}

bool is_shown_as_is(std::uint8_t byte)
{
    return (byte >= 0x20 && byte != 0x7F) || byte == '\t' || byte == '\n' || byte == '\r';
}

// How many bytes at `i` are shown as they are (one character), or 0 when the
// byte there is shown escaped.
std::size_t shown_length(boost::string_view text, std::size_t i)
{
    const std::uint8_t byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80)
    {
        return is_shown_as_is(byte) ? 1 : 0;
    }
    return sequence_length(text, i);
}

// Position of the first byte to escape, or the text's size.
std::size_t first_to_escape(boost::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t length = shown_length(text, i);
        if (length == 0)
        {
            return i;
        }
        i += length;
    }
    return i;
}

} // namespace

std::string escape_for_log(std::string text)
{
    const std::size_t first = first_to_escape(text);
    if (first == text.size())
    {
        return text;
    }
    static const char HEX[] = "0123456789ABCDEF";
    const boost::string_view in(text);
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text, 0, first);
    std::size_t i = first;
    while (i < in.size())
    {
        const std::size_t length = shown_length(in, i);
        if (length == 0)
        {
            // One byte at a time: what follows a broken sequence is looked at afresh.
            const std::uint8_t byte = static_cast<std::uint8_t>(in[i]);
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
            ++i;
        }
        else
        {
            out.append(in.data() + i, length);
            i += length;
        }
    }
    return out;
}

std::string mask_card_number(boost::string_view text)
{
    std::string masked = text.to_string();
    if (masked.size() > 4)
    {
        masked.replace(0, masked.size() - 4, masked.size() - 4, '*');
    }
    return masked;
}

} // namespace quorvel::driver::common
