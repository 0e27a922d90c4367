#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <quorvel/driver/common/LogText.hpp>

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel::driver::nexo::gsoap {

namespace {

using boost::string_view;

constexpr std::size_t npos = string_view::npos;

// The attribute of CardData that carries the card number as the terminal shows it.
constexpr string_view CARD_NUMBER_ATTRIBUTE = "MaskedPAN";
// The attribute that says what an account identifier (LoyaltyAccountID and the
// like) holds: a terminal may identify the account by the card itself.
constexpr string_view IDENTIFICATION_TYPE_ATTRIBUTE = "IdentificationType";

// How the content of an element is shown; a later value hides more.
enum class Masking
{
    None,
    CardNumber,           // the content as a card number: only its last four characters
    Content,              // element text and children replaced by the mask
    ContentAndAttributes, // also the attribute values of the start tag
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_start(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || byte >= 0x80;
}

bool is_name_char(char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

string_view local_name(string_view qualified)
{
    const auto colon = qualified.rfind(':');
    return colon == npos ? qualified : qualified.substr(colon + 1);
}

Masking masking_of_name(string_view qualified)
{
    const string_view name = local_name(qualified);
    if (name == "SensitiveCardData" || name == "ProtectedCardData")
    {
        return Masking::ContentAndAttributes;
    }
    if (name == "TrackData" || name == "CheckCardNumber")
    {
        return Masking::Content;
    }
    return Masking::None;
}

// The longest name read: the decoder's reader cuts longer element and
// attribute names short, so it would read another name than the one shown.
constexpr std::size_t MAX_NAME_LENGTH = 256;

// The deepest nesting of elements with content that the decoder's reader
// reads: it fails at the start tag of an element nested deeper.
constexpr std::size_t MAX_DEPTH = 10000;

// The attribute that switches the decoder's reader to SOAP encoding: from then
// on it reads id, actor and role attributes as SOAP does, and may stop at one.
constexpr string_view ENCODING_STYLE_ATTRIBUTE = "encodingStyle";

bool is_xml_char(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// A reference that XML and the decoder's reader read alike: one of the five
// predefined entities, or a character reference to a character that XML
// allows, in decimal with at most five digits or in hexadecimal (a lowercase
// 'x') with at most four; the reader takes at most seven characters after the
// '&' and reads longer ones otherwise. Returns its length from the '&' and
// its character in `value` (0 for a character outside ASCII), 0 when `text`
// holds no such reference at `at`, and npos when the text ends before it could.
std::size_t reference_at(string_view text, std::size_t at, char& value)
{
    static const std::pair<string_view, char> ENTITIES[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const string_view rest = text.substr(at);
    for (const auto& entity : ENTITIES)
    {
        if (rest.starts_with(entity.first))
        {
            value = entity.second;
            return entity.first.size();
        }
    }
    if (rest.size() < 2 || rest[1] != '#')
    {
        const bool prefix = std::any_of(std::begin(ENTITIES), std::end(ENTITIES),
                                        [&](const auto& entity) { return entity.first.starts_with(rest); });
        return prefix ? npos : 0;
    }
    const bool hex = rest.size() > 2 && rest[2] == 'x';
    const std::size_t first = hex ? 3 : 2;
    const std::size_t maxDigits = hex ? 4 : 5;
    std::uint32_t code = 0;
    std::size_t k = first;
    for (; k < rest.size() && k - first <= maxDigits; ++k)
    {
        const char c = rest[k];
        int digit = -1;
        if (c >= '0' && c <= '9')
        {
            digit = c - '0';
        }
        else if (hex && c >= 'a' && c <= 'f')
        {
            digit = c - 'a' + 10;
        }
        else if (hex && c >= 'A' && c <= 'F')
        {
            digit = c - 'A' + 10;
        }
        if (digit < 0)
        {
            break;
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    const std::size_t digits = k - first;
    if (k == rest.size() && digits <= maxDigits)
    {
        return npos;
    }
    if (digits == 0 || digits > maxDigits || rest[k] != ';' || !is_xml_char(code))
    {
        return 0;
    }
    value = code < 0x80 ? static_cast<char>(code) : '\0';
    return k + 1;
}

// An attribute value as a reader sees it for comparison: its references
// replaced (all of them were read by reference_at() when the start tag was),
// blanks around it dropped. Enough to recognise "PAN" however the terminal
// spells it.
std::string comparable_value(string_view raw)
{
    std::string out;
    for (std::size_t i = 0; i < raw.size();)
    {
        char value = raw[i];
        const std::size_t length = raw[i] == '&' ? reference_at(raw, i, value) : 1;
        if (length == 0 || length == npos)
        {
            return {}; // not read as a whole: compares with nothing
        }
        out += value;
        i += length;
    }
    return boost::algorithm::trim_copy_if(out, is_space);
}

// The first byte from which the decoder's reader may read the text otherwise
// than XML does, or the text's size: a NUL byte, or a byte that starts a
// multi-byte UTF-8 sequence that the reader takes whole although one of its
// later bytes is no continuation byte (it would swallow a '<' or a quote).
std::size_t first_unreadable_byte(string_view text)
{
    const auto continuation = [&](std::size_t k) {
        return k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
    };
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0)
        {
            return i;
        }
        if (byte < 0xC0 || !continuation(i + 1))
        {
            continue; // read as one byte by both
        }
        const std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF8 ? 4 : byte < 0xFC ? 5 : 6;
        for (std::size_t k = i + 2; k < i + length; ++k)
        {
            if (k < text.size() && !continuation(k))
            {
                return i;
            }
        }
        i += length - 1;
    }
    return text.size();
}

Masking masking_of_identification(string_view rawValue)
{
    const std::string value = comparable_value(rawValue);
    if (value == "PAN")
    {
        return Masking::CardNumber;
    }
    if (value == "ISOTrack2")
    {
        return Masking::Content;
    }
    return Masking::None;
}

struct Attribute
{
    string_view name;
    std::size_t valueBegin; // after the opening quote
    std::size_t valueEnd;   // at the closing quote
};

bool has_duplicate_name(const std::vector<Attribute>& attributes)
{
    std::vector<string_view> names;
    names.reserve(attributes.size());
    for (const Attribute& attribute : attributes)
    {
        names.push_back(attribute.name);
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// What reading one piece of markup gave.
enum class Read
{
    Done,       // read whole; the position is past it
    Incomplete, // the text ends inside it
    Broken,     // it is not XML
};

// Reads a document by XML's rules for markup (start and end tags with quoted
// attribute values, end tags matching their start tags, comments, CDATA
// sections, processing instructions and the XML declaration) and writes its
// log form, as far as the decoder's reader reads the document the same way.
// It does not where gSOAP departs from XML: a document type declaration (the
// decoder refuses it, and its entities and attribute defaults would change
// what a value reads), a processing instruction holding a '?' before its end
// (the reader ends it at the first '>' after a '?'), a reference other than
// the five predefined entities and short character references to characters
// XML allows (the reader takes up to seven characters after the '&', past a
// closing quote or a '<', and reads a NUL as the end of a value), a NUL byte,
// a broken multi-byte UTF-8 sequence and an overlong name. Nor where the
// reader stops on XML: at the bytes FF FE or FE FF right after a tag (it
// takes them for a UTF-16 byte order mark), at an element nested deeper than
// it reads and at an attribute that switches it to SOAP encoding. From there
// on the document is not shown. Text is otherwise copied as it stands.
class LogFormWriter
{
public:
    explicit LogFormWriter(string_view text)
        : m_text(text.substr(0, first_unreadable_byte(text))), m_textSize(text.size())
    {
        m_out.reserve(text.size());
    }

    std::string write()
    {
        std::size_t i = 0;
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
        {
            i = 3; // a byte order mark
        }
        append(0, i);
        m_documentStart = i;
        while (i < m_text.size())
        {
            const Read read = m_text[i] == '<' ? readMarkup(i) : readText(i);
            if (read == Read::Broken || (read == Read::Incomplete && (!masked() || cutShort())))
            {
                // Markup that cannot be read leaves the position at its start,
                // a tag after which the reader stops at its end; text stops
                // where it goes wrong.
                return failAt(i);
            }
            if (read == Read::Incomplete)
            {
                break;
            }
        }
        if (cutShort())
        {
            return failAt(i);
        }
        if (masked())
        {
            // The text ends inside masked content: what arrived is masked
            // whole, a card number too (its last characters so far are not
            // the card's last four).
            m_out += LOG_FORM_MASK;
        }
        return std::move(m_out);
    }

private:
    bool masked() const
    {
        return m_masking != Masking::None;
    }

    // Whether the readable part ends before the text.
    bool cutShort() const
    {
        return m_text.size() < m_textSize;
    }

    void append(std::size_t begin, std::size_t end)
    {
        if (!masked())
        {
            m_out.append(m_text.data() + begin, end - begin);
        }
    }

    // From `at` the text is not shown: only how many bytes were left out. Inside
    // masked content the count starts at the content's beginning.
    std::string failAt(std::size_t at)
    {
        const std::size_t from = masked() ? m_maskedContentBegin : at;
        m_out += "[not readable as XML from here: ";
        m_out += std::to_string(m_textSize - from);
        m_out += " bytes not shown]";
        return std::move(m_out);
    }

    void appendMaskedContent(std::size_t contentEnd)
    {
        if (contentEnd == m_maskedContentBegin)
        {
            return;
        }
        if (m_masking == Masking::CardNumber)
        {
            m_out += common::mask_card_number(
                m_text.substr(m_maskedContentBegin, contentEnd - m_maskedContentBegin));
        }
        else
        {
            m_out += LOG_FORM_MASK;
        }
    }

    // Character data up to the next '<'. Outside the root element only blanks
    // may stand there.
    Read readText(std::size_t& i)
    {
        std::size_t end = m_text.find('<', i);
        if (end == npos)
        {
            end = m_text.size();
        }
        if (m_open.empty())
        {
            for (std::size_t k = i; k < end; ++k)
            {
                if (!is_space(m_text[k]))
                {
                    return stopTextAt(i, k, Read::Broken);
                }
            }
        }
        else
        {
            const std::size_t cdataEnd = m_text.substr(i, end - i).find("]]>");
            if (cdataEnd != npos)
            {
                end = i + cdataEnd;
            }
            std::size_t reference = i;
            const Read references = readReferences(reference, end);
            if (references != Read::Done)
            {
                return stopTextAt(i, reference, references);
            }
            if (cdataEnd != npos)
            {
                return stopTextAt(i, end, Read::Broken);
            }
        }
        append(i, end);
        i = end;
        return Read::Done;
    }

    // Copies the text from `i` up to `at`, where reading it gave `read`.
    Read stopTextAt(std::size_t& i, std::size_t at, Read read)
    {
        append(i, at);
        i = at;
        return read;
    }

    // Reads the references from `k` up to `end`; at the first that
    // reference_at() does not read, `k` is left at its '&'. The search for
    // them stops at `end`, so that reading every text and value of a document
    // costs as much as the document is long.
    Read readReferences(std::size_t& k, std::size_t end) const
    {
        const string_view range = m_text.substr(0, end);
        for (k = range.find('&', k); k != npos; k = range.find('&', k))
        {
            char value = 0;
            const std::size_t length = reference_at(m_text, k, value);
            if (length == 0 || length == npos)
            {
                return length == 0 ? Read::Broken : Read::Incomplete;
            }
            k += length;
        }
        return Read::Done;
    }

    Read readMarkup(std::size_t& i)
    {
        const string_view rest = m_text.substr(i);
        if (rest.size() < 2)
        {
            return Read::Incomplete;
        }
        if (rest[1] == '?')
        {
            return copyPast(i, &LogFormWriter::readProcessingInstruction);
        }
        if (rest[1] == '/')
        {
            return readEndTag(i);
        }
        if (rest[1] != '!')
        {
            return readStartTag(i);
        }
        for (const string_view opener : {string_view("<!--"), string_view("<![CDATA[")})
        {
            if (rest.size() < opener.size() && opener.starts_with(rest))
            {
                return Read::Incomplete;
            }
        }
        if (rest.starts_with("<!--"))
        {
            return copyPast(i, &LogFormWriter::readComment);
        }
        if (rest.starts_with("<![CDATA[") && !m_open.empty())
        {
            return copyPast(i, &LogFormWriter::readCdata);
        }
        return Read::Broken; // a document type declaration among others
    }

    // Reads markup that is shown as it stands with `reader`, copies it and
    // moves `i` past it.
    Read copyPast(std::size_t& i, Read (LogFormWriter::*reader)(std::size_t&) const)
    {
        std::size_t end = i;
        const Read read = (this->*reader)(end);
        if (read == Read::Done)
        {
            append(i, end);
            i = end;
        }
        return read;
    }

    // The readers below move `k` from the markup's '<' past its end when they
    // read it whole, and copy nothing.

    // Moves `k` to `end`; npos: the text ended inside the markup.
    static Read moveTo(std::size_t& k, std::size_t end)
    {
        if (end == npos)
        {
            return Read::Incomplete;
        }
        k = end;
        return Read::Done;
    }

    // "<![CDATA[" up to the first "]]>".
    Read readCdata(std::size_t& k) const
    {
        const std::size_t end = m_text.find("]]>", k + 9);
        return moveTo(k, end == npos ? npos : end + 3);
    }

    // "<!--" up to the first "--", which must be followed by '>'.
    Read readComment(std::size_t& k) const
    {
        const std::size_t dashes = m_text.find("--", k + 4);
        if (dashes == npos || dashes + 2 >= m_text.size())
        {
            return Read::Incomplete;
        }
        if (m_text[dashes + 2] != '>')
        {
            return Read::Broken;
        }
        return moveTo(k, dashes + 3);
    }

    // "<?" target, then nothing or blanks and any text, up to the first "?>".
    // The XML declaration is the one whose target is "xml", and only at the start.
    Read readProcessingInstruction(std::size_t& k) const
    {
        std::size_t nameEnd = k + 2;
        string_view target;
        const Read name = readName(nameEnd, target);
        if (name != Read::Done)
        {
            return name;
        }
        const bool declaration = target.size() == 3 && (target[0] == 'x' || target[0] == 'X') &&
                                 (target[1] == 'm' || target[1] == 'M') && (target[2] == 'l' || target[2] == 'L');
        if (declaration && (k != m_documentStart || target != "xml"))
        {
            return Read::Broken;
        }
        if (nameEnd >= m_text.size() || (nameEnd + 1 >= m_text.size() && m_text[nameEnd] == '?'))
        {
            return Read::Incomplete;
        }
        if (m_text.substr(nameEnd, 2) != "?>" && !is_space(m_text[nameEnd]))
        {
            return Read::Broken;
        }
        // Its first '?' must end it: the decoder's reader ends it at the first
        // '>' after a '?'.
        const std::size_t question = m_text.find('?', nameEnd);
        if (question == npos || question + 1 >= m_text.size())
        {
            return Read::Incomplete;
        }
        return m_text[question + 1] == '>' ? moveTo(k, question + 2) : Read::Broken;
    }

    // Reads the name that must start at `k` into `name` and moves `k` past it.
    Read readName(std::size_t& k, string_view& name) const
    {
        if (k >= m_text.size())
        {
            return Read::Incomplete;
        }
        if (!is_name_start(m_text[k]))
        {
            return Read::Broken;
        }
        std::size_t end = k;
        while (end < m_text.size() && is_name_char(m_text[end]))
        {
            ++end;
        }
        if (end - k > MAX_NAME_LENGTH)
        {
            return Read::Broken;
        }
        if (end == m_text.size())
        {
            return Read::Incomplete;
        }
        name = m_text.substr(k, end - k);
        k = end;
        return Read::Done;
    }

    // Reads optional blanks and then the character `c`, and moves `k` past it.
    Read readAfterSpaces(std::size_t& k, char c) const
    {
        const std::size_t at = skipSpaces(k);
        if (at >= m_text.size())
        {
            return Read::Incomplete;
        }
        if (m_text[at] != c)
        {
            return Read::Broken;
        }
        k = at + 1;
        return Read::Done;
    }

    std::size_t skipSpaces(std::size_t k) const
    {
        while (k < m_text.size() && is_space(m_text[k]))
        {
            ++k;
        }
        return k;
    }

    // A quoted literal starting at `k`: position past its closing quote, npos
    // when the text ends within it, k when no quote starts there.
    std::size_t readLiteral(std::size_t k) const
    {
        if (k >= m_text.size())
        {
            return npos;
        }
        if (m_text[k] != '"' && m_text[k] != '\'')
        {
            return k;
        }
        const std::size_t close = m_text.find(m_text[k], k + 1);
        return close == npos ? npos : close + 1;
    }

    Read readStartTag(std::size_t& i)
    {
        if (m_rootSeen && m_open.empty())
        {
            return Read::Broken; // a second root element
        }
        std::size_t k = i + 1;
        string_view name;
        const Read nameRead = readName(k, name);
        if (nameRead != Read::Done)
        {
            return nameRead;
        }
        std::vector<Attribute> attributes;
        bool selfClosing = false;
        for (;;)
        {
            const std::size_t afterSpace = skipSpaces(k);
            if (afterSpace >= m_text.size())
            {
                return Read::Incomplete;
            }
            if (m_text[afterSpace] == '>')
            {
                k = afterSpace + 1;
                break;
            }
            if (m_text[afterSpace] == '/')
            {
                if (afterSpace + 1 >= m_text.size())
                {
                    return Read::Incomplete;
                }
                if (m_text[afterSpace + 1] != '>')
                {
                    return Read::Broken;
                }
                selfClosing = true;
                k = afterSpace + 2;
                break;
            }
            if (afterSpace == k)
            {
                return Read::Broken; // attributes are separated by blanks
            }
            k = afterSpace;
            string_view attributeName;
            const Read attributeNameRead = readName(k, attributeName);
            if (attributeNameRead != Read::Done)
            {
                return attributeNameRead;
            }
            const Read equals = readAfterSpaces(k, '=');
            if (equals != Read::Done)
            {
                return equals;
            }
            k = skipSpaces(k);
            const std::size_t valueEnd = readLiteral(k);
            if (valueEnd == npos)
            {
                return Read::Incomplete;
            }
            if (valueEnd == k)
            {
                return Read::Broken; // values are quoted
            }
            if (m_text.substr(k + 1, valueEnd - k - 2).find('<') != npos)
            {
                return Read::Broken;
            }
            std::size_t reference = k + 1;
            if (readReferences(reference, valueEnd - 1) != Read::Done)
            {
                return Read::Broken;
            }
            attributes.push_back(Attribute{attributeName, k + 1, valueEnd - 1});
            k = valueEnd;
        }
        if (has_duplicate_name(attributes) || (!selfClosing && m_open.size() >= MAX_DEPTH) ||
            std::any_of(attributes.begin(), attributes.end(), [](const Attribute& attribute) {
                return local_name(attribute.name) == ENCODING_STYLE_ATTRIBUTE;
            }))
        {
            return Read::Broken;
        }

        if (!masked())
        {
            Masking masking = masking_of_name(name);
            for (const Attribute& attribute : attributes)
            {
                if (local_name(attribute.name) == IDENTIFICATION_TYPE_ATTRIBUTE)
                {
                    const Masking identified = masking_of_identification(
                        m_text.substr(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin));
                    masking = identified > masking ? identified : masking;
                }
            }
            appendStartTag(i, k, masking, attributes);
            if (!selfClosing && masking != Masking::None)
            {
                m_masking = masking;
                m_maskedContentBegin = k;
                m_maskedDepth = m_open.size() + 1;
            }
        }
        if (!selfClosing)
        {
            m_open.push_back(name);
        }
        m_rootSeen = true;
        i = k;
        return readAfterTag(i);
    }

    // After a tag inside the root element the decoder's reader looks for the
    // next element, and fails when it finds the bytes FF FE or FE FF there.
    // The tag was read alike and stays shown.
    Read readAfterTag(std::size_t at) const
    {
        const string_view next = m_text.substr(at, 2);
        const bool utf16Mark = next == "\xFF\xFE" || next == "\xFE\xFF";
        return utf16Mark && !m_open.empty() ? Read::Broken : Read::Done;
    }

    // The start tag [begin, end) with the values of its attributes shown as the
    // masking asks: every value masked for sensitive card data, a MaskedPAN
    // value (which a terminal may send whole) by its last four characters.
    void appendStartTag(std::size_t begin, std::size_t end, Masking masking, const std::vector<Attribute>& attributes)
    {
        std::size_t copied = begin;
        for (const Attribute& attribute : attributes)
        {
            const bool cardNumber = local_name(attribute.name) == CARD_NUMBER_ATTRIBUTE;
            if (masking != Masking::ContentAndAttributes && !cardNumber)
            {
                continue;
            }
            m_out.append(m_text.data() + copied, attribute.valueBegin - copied);
            if (masking == Masking::ContentAndAttributes)
            {
                m_out += LOG_FORM_MASK;
            }
            else
            {
                m_out += common::mask_card_number(
                    m_text.substr(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin));
            }
            copied = attribute.valueEnd;
        }
        m_out.append(m_text.data() + copied, end - copied);
    }

    Read readEndTag(std::size_t& i)
    {
        std::size_t k = i + 2;
        string_view name;
        const Read nameRead = readName(k, name);
        if (nameRead != Read::Done)
        {
            return nameRead;
        }
        if (m_open.empty() || m_open.back() != name)
        {
            return Read::Broken;
        }
        const Read close = readAfterSpaces(k, '>');
        if (close != Read::Done)
        {
            return close;
        }
        if (masked() && m_open.size() == m_maskedDepth)
        {
            appendMaskedContent(i);
            m_masking = Masking::None;
        }
        m_open.pop_back();
        append(i, k);
        i = k;
        return readAfterTag(i);
    }

    const string_view m_text; // the part that both readers read alike
    const std::size_t m_textSize;
    std::string m_out;
    std::vector<string_view> m_open; // names of the open elements
    std::size_t m_documentStart = 0;
    bool m_rootSeen = false;
    Masking m_masking = Masking::None;
    std::size_t m_maskedContentBegin = 0;
    std::size_t m_maskedDepth = 0; // open elements while the masked element is open
};

} // namespace

std::string document_log_form(boost::string_view text)
{
    return LogFormWriter(text).write();
}

} // namespace quorvel::driver::nexo::gsoap
