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

// An attribute value as a reader sees it for comparison: the five predefined
// entities and character references (ASCII only) replaced, blanks around it
// dropped. Enough to recognise "PAN" however the terminal spells it.
std::string comparable_value(string_view raw)
{
    static const std::pair<string_view, char> ENTITIES[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    std::size_t i = 0;
    while (i < raw.size())
    {
        if (raw[i] != '&')
        {
            out += raw[i++];
            continue;
        }
        const std::size_t semicolon = raw.find(';', i);
        if (semicolon == npos)
        {
            out.append(raw.data() + i, raw.size() - i);
            break;
        }
        const string_view reference = raw.substr(i, semicolon + 1 - i);
        bool replaced = false;
        for (const auto& entity : ENTITIES)
        {
            if (reference == entity.first)
            {
                out += entity.second;
                replaced = true;
            }
        }
        if (!replaced && reference.size() > 3 && reference[1] == '#')
        {
            const bool hex = reference[2] == 'x';
            std::uint32_t value = 0;
            bool valid = reference.size() > (hex ? 4u : 3u);
            for (std::size_t k = hex ? 3 : 2; valid && k + 1 < reference.size(); ++k)
            {
                const char c = reference[k];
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
                valid = digit >= 0 && value < 0x10000;
                value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
            }
            if (valid && value > 0 && value < 0x80)
            {
                out += static_cast<char>(value);
                replaced = true;
            }
        }
        if (!replaced)
        {
            out.append(reference.data(), reference.size());
        }
        i = semicolon + 1;
    }
    return boost::algorithm::trim_copy_if(out, is_space);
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
// sections, processing instructions, the XML declaration and the document
// type declaration) and writes its log form. Text and references in it are
// copied as they stand: they do not change where markup lies.
class LogFormWriter
{
public:
    explicit LogFormWriter(string_view text) : m_text(text)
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
            if (read == Read::Broken || (read == Read::Incomplete && !masked()))
            {
                // Markup that cannot be read leaves the position at its start;
                // text stops where it goes wrong.
                return failAt(i);
            }
            if (read == Read::Incomplete)
            {
                break;
            }
        }
        if (masked())
        {
            appendMaskedContent(m_text.size());
        }
        return std::move(m_out);
    }

private:
    bool masked() const
    {
        return m_masking != Masking::None;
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
        m_out += std::to_string(m_text.size() - from);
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
                    append(i, k);
                    i = k;
                    return Read::Broken;
                }
            }
        }
        else
        {
            const std::size_t cdataEnd = m_text.substr(i, end - i).find("]]>");
            if (cdataEnd != npos)
            {
                append(i, i + cdataEnd);
                i += cdataEnd;
                return Read::Broken;
            }
        }
        append(i, end);
        i = end;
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
        for (const string_view opener : {string_view("<!--"), string_view("<![CDATA["), string_view("<!DOCTYPE")})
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
        if (rest.starts_with("<!DOCTYPE") && !m_rootSeen && !m_doctypeSeen)
        {
            m_doctypeSeen = true;
            return copyPast(i, &LogFormWriter::readDoctype);
        }
        return Read::Broken;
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
        const std::size_t end = m_text.find("?>", nameEnd);
        return moveTo(k, end == npos ? npos : end + 2);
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
            attributes.push_back(Attribute{attributeName, k + 1, valueEnd - 1});
            k = valueEnd;
        }
        if (has_duplicate_name(attributes))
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
        return Read::Done;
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
        return Read::Done;
    }

    // "<!DOCTYPE" name, an optional external identifier, an optional internal
    // subset in brackets, '>'. In the subset: blanks, parameter entity
    // references, comments, processing instructions and declarations, whose
    // quoted literals may hold '>'.
    Read readDoctype(std::size_t& start) const
    {
        std::size_t k = start + 9;
        const std::size_t afterSpace = skipSpaces(k);
        if (afterSpace >= m_text.size())
        {
            return Read::Incomplete;
        }
        if (afterSpace == k)
        {
            return Read::Broken;
        }
        k = afterSpace;
        string_view name;
        const Read nameRead = readName(k, name);
        if (nameRead != Read::Done)
        {
            return nameRead;
        }
        k = skipSpaces(k);
        for (const string_view keyword : {string_view("SYSTEM"), string_view("PUBLIC")})
        {
            if (m_text.substr(k, keyword.size()) != keyword)
            {
                continue;
            }
            const std::size_t literals = keyword == "PUBLIC" ? 2 : 1;
            k += keyword.size();
            for (std::size_t n = 0; n < literals; ++n)
            {
                const std::size_t literalBegin = skipSpaces(k);
                const std::size_t literalEnd = readLiteral(literalBegin);
                if (literalEnd == npos)
                {
                    return Read::Incomplete;
                }
                if (literalBegin == k || literalEnd == literalBegin)
                {
                    return Read::Broken;
                }
                k = literalEnd;
            }
            k = skipSpaces(k);
        }
        if (k < m_text.size() && m_text[k] == '[')
        {
            const Read subset = readInternalSubset(k);
            if (subset != Read::Done)
            {
                return subset;
            }
        }
        const Read close = readAfterSpaces(k, '>');
        return close == Read::Done ? moveTo(start, k) : close;
    }

    // From '[' to past its ']'.
    Read readInternalSubset(std::size_t& k) const
    {
        ++k;
        for (;;)
        {
            k = skipSpaces(k);
            if (k >= m_text.size())
            {
                return Read::Incomplete;
            }
            const string_view rest = m_text.substr(k);
            if (rest[0] == ']')
            {
                ++k;
                return Read::Done;
            }
            if (rest[0] == '%')
            {
                ++k;
                string_view name;
                const Read nameRead = readName(k, name);
                if (nameRead != Read::Done)
                {
                    return nameRead;
                }
                if (m_text[k] != ';')
                {
                    return Read::Broken;
                }
                ++k;
                continue;
            }
            if (rest.size() < 4)
            {
                return Read::Incomplete;
            }
            Read read = Read::Broken;
            if (rest.starts_with("<!--"))
            {
                read = readComment(k);
            }
            else if (rest.starts_with("<?"))
            {
                read = readProcessingInstruction(k);
            }
            else if (rest.starts_with("<!"))
            {
                read = readDeclaration(k);
            }
            if (read != Read::Done)
            {
                return read;
            }
        }
    }

    // "<!ELEMENT", "<!ATTLIST", "<!ENTITY" or "<!NOTATION" up to the '>' outside
    // quoted literals.
    Read readDeclaration(std::size_t& k) const
    {
        const string_view rest = m_text.substr(k + 2);
        bool known = false;
        for (const string_view keyword :
             {string_view("ELEMENT"), string_view("ATTLIST"), string_view("ENTITY"), string_view("NOTATION")})
        {
            if (rest.size() < keyword.size() && keyword.starts_with(rest))
            {
                return Read::Incomplete;
            }
            known = known || rest.starts_with(keyword);
        }
        if (!known)
        {
            return Read::Broken;
        }
        for (std::size_t j = k + 2; j < m_text.size(); ++j)
        {
            const char c = m_text[j];
            if (c == '>')
            {
                k = j + 1;
                return Read::Done;
            }
            if (c == '<')
            {
                return Read::Broken;
            }
            if (c == '"' || c == '\'')
            {
                const std::size_t close = m_text.find(c, j + 1);
                if (close == npos)
                {
                    return Read::Incomplete;
                }
                j = close;
            }
        }
        return Read::Incomplete;
    }

    const string_view m_text;
    std::string m_out;
    std::vector<string_view> m_open; // names of the open elements
    std::size_t m_documentStart = 0;
    bool m_rootSeen = false;
    bool m_doctypeSeen = false;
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
