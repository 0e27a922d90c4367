#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <quorvel/driver/common/LogText.hpp>

namespace quorvel::driver::nexo::gsoap {

namespace {

// The attribute of CardData that carries the card number as the terminal shows it.
constexpr boost::string_view CARD_NUMBER_ATTRIBUTE = "MaskedPAN";

enum class Masking
{
    None,
    Content,              // element text and children
    ContentAndAttributes, // also the attribute values of the start tag
};

bool is_name_end(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>';
}

boost::string_view local_name(boost::string_view qualified)
{
    const auto colon = qualified.find(':');
    return colon == boost::string_view::npos ? qualified : qualified.substr(colon + 1);
}

Masking masking_of(boost::string_view qualified)
{
    const boost::string_view name = local_name(qualified);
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

// Position just after the '>' that ends the tag starting at `begin`, quotes
// respected; the text's size when the tag is not closed.
std::size_t tag_end(boost::string_view text, std::size_t begin)
{
    char quote = 0;
    for (std::size_t i = begin; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == quote)
            {
                quote = 0;
            }
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            return i + 1;
        }
    }
    return text.size();
}

// Copies the start tag with every quoted attribute value replaced by the mask;
// an unquoted value (not well-formed) masks the rest of the tag.
void append_masked_start_tag(std::string& out, boost::string_view tag)
{
    std::size_t i = 0;
    while (i < tag.size())
    {
        const char c = tag[i];
        if (c == '"' || c == '\'')
        {
            const std::size_t close = tag.find(c, i + 1);
            out += c;
            out += LOG_FORM_MASK;
            if (close == boost::string_view::npos)
            {
                return;
            }
            out += c;
            i = close + 1;
        }
        else if (c == '=')
        {
            out += c;
            ++i;
            while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
            {
                out += tag[i++];
            }
            if (i < tag.size() && tag[i] != '"' && tag[i] != '\'')
            {
                out += LOG_FORM_MASK;
                out += tag.ends_with("/>") ? "/>" : (tag.ends_with(">") ? ">" : "");
                return;
            }
        }
        else
        {
            out += c;
            ++i;
        }
    }
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Copies the start tag with the value of every MaskedPAN attribute (any prefix)
// shown as a card number in a log: only its last four characters are kept.
// Such a value should already be masked, but a terminal may send the whole
// number there. Quoted and unquoted values are handled, also when the tag or
// the value is cut off by the end of the text.
void append_start_tag_masking_card_numbers(std::string& out, boost::string_view tag)
{
    if (tag.find(CARD_NUMBER_ATTRIBUTE) == boost::string_view::npos)
    {
        out.append(tag.data(), tag.size());
        return;
    }
    // Past '<' and the element name.
    std::size_t i = 1;
    while (i < tag.size() && !is_name_end(tag[i]))
    {
        ++i;
    }
    out.append(tag.data(), i);
    while (i < tag.size())
    {
        const char c = tag[i];
        if (is_space(c) || c == '/' || c == '>')
        {
            out += c;
            ++i;
            continue;
        }
        // An attribute: its name, optional blanks, '=', optional blanks, its value.
        const std::size_t nameBegin = i;
        while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/')
        {
            ++i;
        }
        const bool cardNumber = local_name(tag.substr(nameBegin, i - nameBegin)) == CARD_NUMBER_ATTRIBUTE;
        out.append(tag.data() + nameBegin, i - nameBegin);
        std::size_t j = i;
        while (j < tag.size() && is_space(tag[j]))
        {
            ++j;
        }
        if (j >= tag.size() || tag[j] != '=')
        {
            continue; // no value (not well-formed): what follows is looked at afresh
        }
        ++j;
        while (j < tag.size() && is_space(tag[j]))
        {
            ++j;
        }
        out.append(tag.data() + i, j - i);
        i = j;
        if (i >= tag.size())
        {
            break;
        }
        std::size_t valueBegin = i;
        std::size_t valueEnd = i;
        std::size_t next = i;
        if (tag[i] == '"' || tag[i] == '\'')
        {
            const std::size_t close = tag.find(tag[i], i + 1);
            valueBegin = i + 1;
            valueEnd = close == boost::string_view::npos ? tag.size() : close;
            next = close == boost::string_view::npos ? tag.size() : close + 1;
            out += tag[i];
        }
        else
        {
            while (valueEnd < tag.size() && !is_space(tag[valueEnd]) && tag[valueEnd] != '>' &&
                   tag.substr(valueEnd, 2) != "/>")
            {
                ++valueEnd;
            }
            next = valueEnd;
        }
        const boost::string_view value = tag.substr(valueBegin, valueEnd - valueBegin);
        if (cardNumber)
        {
            out += common::mask_card_number(value);
        }
        else
        {
            out.append(value.data(), value.size());
        }
        out.append(tag.data() + valueEnd, next - valueEnd); // the closing quote, if any
        i = next;
    }
}

// Start of the end tag that closes the element `name` whose content begins at
// `from` (same-name elements nested inside are counted), or npos.
std::size_t matching_end_tag(boost::string_view text, std::size_t from, boost::string_view name)
{
    int depth = 0;
    std::size_t i = from;
    while ((i = text.find('<', i)) != boost::string_view::npos)
    {
        const bool closing = i + 1 < text.size() && text[i + 1] == '/';
        const std::size_t nameBegin = i + (closing ? 2 : 1);
        const bool sameName = text.substr(nameBegin, name.size()) == name &&
                              (nameBegin + name.size() == text.size() || is_name_end(text[nameBegin + name.size()]));
        const std::size_t end = tag_end(text, i);
        if (sameName)
        {
            if (closing)
            {
                if (depth == 0)
                {
                    return i;
                }
                --depth;
            }
            else if (!(end >= 2 && text[end - 2] == '/'))
            {
                ++depth;
            }
        }
        i = end;
    }
    return boost::string_view::npos;
}

} // namespace

std::string document_log_form(boost::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t lt = text.find('<', i);
        if (lt == boost::string_view::npos)
        {
            out.append(text.data() + i, text.size() - i);
            break;
        }
        out.append(text.data() + i, lt - i);

        // Markup that is not a start tag is copied as it stands.
        const boost::string_view rest = text.substr(lt);
        std::size_t skipTo = boost::string_view::npos;
        if (rest.starts_with("<!--"))
        {
            const std::size_t end = rest.find("-->");
            skipTo = end == boost::string_view::npos ? text.size() : lt + end + 3;
        }
        else if (rest.starts_with("<![CDATA["))
        {
            const std::size_t end = rest.find("]]>");
            skipTo = end == boost::string_view::npos ? text.size() : lt + end + 3;
        }
        else if (rest.starts_with("</") || rest.starts_with("<?") || rest.starts_with("<!"))
        {
            skipTo = tag_end(text, lt);
        }
        if (skipTo != boost::string_view::npos)
        {
            out.append(text.data() + lt, skipTo - lt);
            i = skipTo;
            continue;
        }

        std::size_t nameEnd = lt + 1;
        while (nameEnd < text.size() && !is_name_end(text[nameEnd]))
        {
            ++nameEnd;
        }
        const boost::string_view name = text.substr(lt + 1, nameEnd - lt - 1);
        const std::size_t end = tag_end(text, lt);
        const boost::string_view tag = text.substr(lt, end - lt);
        const Masking masking = masking_of(name);
        if (masking == Masking::ContentAndAttributes)
        {
            append_masked_start_tag(out, tag);
        }
        else
        {
            append_start_tag_masking_card_numbers(out, tag);
        }
        i = end;
        const bool selfClosing = tag.size() >= 2 && tag.ends_with("/>");
        if (masking == Masking::None || selfClosing || end >= text.size())
        {
            continue;
        }

        const std::size_t close = matching_end_tag(text, end, name);
        const std::size_t contentEnd = close == boost::string_view::npos ? text.size() : close;
        if (contentEnd > end)
        {
            out += LOG_FORM_MASK;
        }
        i = contentEnd;
    }
    return out;
}

} // namespace quorvel::driver::nexo::gsoap
