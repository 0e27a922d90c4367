// libFuzzer target of the log form of received documents, with its promises
// checked as properties:
// - any bytes: no crash, and a text without the names that masking looks for
//   comes out unchanged, or unchanged up to a point followed by the count of
//   the bytes left out;
// - a well-formed document built from the input, which may carry comments,
//   CDATA sections and processing instructions holding quotes, '>' and copies
//   of end tags anywhere they are legal (and that the decoder's reader reads
//   alike, so no '?' inside an instruction): a
//   distinctive digit run placed in a masked value (masked element content,
//   MaskedPAN, sensitive attributes, an identifier typed PAN or ISOTrack2)
//   never appears in the log form, also when the document is cut off at any
//   point; nothing of the whole document is left out; and one built without
//   masked names comes out unchanged.
// A property that fails aborts the run with the input, the document and its
// log form on standard error.

#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quorvel::driver::nexo::gsoap::document_log_form;

// Placed in masked values only; the generated noise holds no digits, so the
// run cannot appear anywhere else.
const std::string SECRET = "97531864208642";
const std::string SKIPPED = "[not readable as XML from here: ";

const char* const SENSITIVE_NAMES[] = {"MaskedPAN", "TrackData", "CheckCardNumber", "SensitiveCardData",
                                       "ProtectedCardData", "IdentificationType"};

[[noreturn]] void fail(const char* property, const std::string& document, const std::string& logged)
{
    std::fprintf(stderr, "log form property failed: %s\n--- document (%zu bytes)\n%s\n--- log form\n%s\n---\n",
                 property, document.size(), document.c_str(), logged.c_str());
    std::abort();
}

bool names_nothing_sensitive(const std::string& text)
{
    for (const char* name : SENSITIVE_NAMES)
    {
        if (text.find(name) != std::string::npos)
        {
            return false;
        }
    }
    return true;
}

// The log form of a text without sensitive names is the text, or a prefix of
// it followed by the count of the rest.
void check_unchanged_or_cut(const std::string& text, const std::string& logged)
{
    if (logged == text)
    {
        return;
    }
    const std::size_t marker = logged.rfind(SKIPPED);
    if (marker == std::string::npos || text.compare(0, marker, logged, 0, marker) != 0 ||
        logged.compare(marker, std::string::npos,
                       SKIPPED + std::to_string(text.size() - marker) + " bytes not shown]") != 0)
    {
        fail("a text without sensitive names is shown as it is, up to where it cannot be read", text, logged);
    }
}

// Builds a well-formed document from the fuzzer's choices.
class Generator
{
public:
    explicit Generator(FuzzedDataProvider& input) : m_in(input) {}

    std::string document()
    {
        std::string out;
        if (m_in.ConsumeBool())
        {
            out += "\xEF\xBB\xBF";
        }
        if (m_in.ConsumeBool())
        {
            out += m_in.ConsumeBool() ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "<?xml version='1.0'?>";
        }
        misc(out);
        element(out, 0, false);
        misc(out);
        // Nor may the document hold the text the log form shows for what it
        // leaves out. Noise pieces may join into it; its 'n' never stands in
        // markup here, so changing it keeps the document well-formed.
        for (std::size_t at = out.find(SKIPPED); at != std::string::npos; at = out.find(SKIPPED))
        {
            out[at + 1] = 'N';
        }
        return out;
    }

    bool masked() const
    {
        return m_masked;
    }

private:
    // Pieces that look like markup, for the noise inside comments, CDATA,
    // processing instructions, attribute values and text.
    std::string noise()
    {
        static const char* const PIECES[] = {
            ">", "'", "\"", "</TrackData>", "<TrackData>", "-->", "<!--", "]]>", "<![CDATA[", "?>", "<?", "]",
            "[", "/>", "<", "&", "&amp;", "&#65;", "-", "--", "?", " ", "\n", "MaskedPAN=\"", "IdentificationType='PAN'",
            "</a>", "<!DOCTYPE", "x"};
        std::string out;
        const int pieces = m_in.ConsumeIntegralInRange<int>(0, 6);
        for (int i = 0; i < pieces; ++i)
        {
            if (m_in.ConsumeBool())
            {
                out += PIECES[m_in.ConsumeIntegralInRange<std::size_t>(0, std::size(PIECES) - 1)];
            }
            else
            {
                // No digits, and no NUL byte or start of a multi-byte UTF-8
                // sequence, which the log form would not show past.
                for (const char c : m_in.ConsumeRandomLengthString(8))
                {
                    const auto byte = static_cast<unsigned char>(c);
                    out += (c >= '0' && c <= '9') ? 'x' : (byte == 0 || byte >= 0xC0) ? '_' : c;
                }
            }
        }
        return out;
    }

    // Noise with every occurrence of the forbidden sequences broken up, and
    // without the given characters.
    std::string clean(std::string text, std::initializer_list<const char*> forbidden, const std::string& characters)
    {
        std::string out;
        for (const char c : text)
        {
            out += characters.find(c) == std::string::npos ? c : '_';
        }
        bool changed = true;
        while (changed)
        {
            changed = false;
            for (const char* sequence : forbidden)
            {
                const std::size_t at = out.find(sequence);
                if (at != std::string::npos)
                {
                    out[at + 1] = '_';
                    changed = true;
                }
            }
        }
        return out;
    }

    void comment(std::string& out, const std::string& inside)
    {
        std::string text = clean(noise() + inside + noise(), {"--"}, std::string());
        if (!text.empty() && text.back() == '-')
        {
            text.back() = '_';
        }
        out += "<!--" + text + "-->";
    }

    void processingInstruction(std::string& out, const std::string& inside)
    {
        static const char* const TARGETS[] = {"note", "pi", "xml-stylesheet", "n:x"};
        out += "<?";
        out += TARGETS[m_in.ConsumeIntegralInRange<std::size_t>(0, std::size(TARGETS) - 1)];
        const std::string text = clean(noise() + inside + noise(), {}, "?");
        if (!text.empty() || m_in.ConsumeBool())
        {
            out += " ";
            out += text;
        }
        out += "?>";
    }

    void misc(std::string& out)
    {
        const int count = m_in.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < count; ++i)
        {
            switch (m_in.ConsumeIntegralInRange<int>(0, 2))
            {
            case 0: comment(out, std::string()); break;
            case 1: processingInstruction(out, std::string()); break;
            default: out += m_in.ConsumeBool() ? "\n" : " \t\r\n"; break;
            }
        }
    }

    std::string attributeValue(char quote, const std::string& inside)
    {
        const std::string forbidden = std::string(1, quote) + "<&";
        return clean(noise(), {}, forbidden) + inside + clean(noise(), {}, forbidden);
    }

    // An element; inside masked content every secret may be placed anywhere.
    void element(std::string& out, int depth, bool inMasked)
    {
        static const char* const PLAIN[] = {"a", "b", "n:c", "CardData", "LoyaltyAccountID"};
        static const char* const MASKED[] = {"TrackData", "n:CheckCardNumber", "SensitiveCardData", "ProtectedCardData"};
        static const char* const TYPES[] = {"PAN", " PAN ", "P&#65;N", "&#x50;AN", "ISOTrack2"};

        std::string name;
        bool masksContent = false;
        bool masksAttributes = false;
        std::string attributes;
        const int kind = m_in.ConsumeIntegralInRange<int>(0, 3);
        if (kind == 0 && !inMasked)
        {
            const std::size_t which = m_in.ConsumeIntegralInRange<std::size_t>(0, std::size(MASKED) - 1);
            name = MASKED[which];
            masksContent = true;
            masksAttributes = which >= 2;
            m_masked = true;
        }
        else if (kind == 1 && !inMasked)
        {
            name = "LoyaltyAccountID";
            attributes += std::string(" IdentificationType=\"") +
                          TYPES[m_in.ConsumeIntegralInRange<std::size_t>(0, std::size(TYPES) - 1)] + "\"";
            masksContent = true;
            m_masked = true;
        }
        else
        {
            name = PLAIN[m_in.ConsumeIntegralInRange<std::size_t>(0, std::size(PLAIN) - 1)];
        }
        const bool secretsHere = masksContent || inMasked;

        const int attributeCount = m_in.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < attributeCount; ++i)
        {
            const char quote = m_in.ConsumeBool() ? '"' : '\'';
            const bool cardNumber = !masksAttributes && m_in.ConsumeBool();
            std::string value;
            if (cardNumber)
            {
                // A MaskedPAN keeps its last four characters, so the secret is
                // followed by four others.
                value = attributeValue(quote, SECRET) + "0119";
                m_masked = true;
            }
            else
            {
                // The start tag of masked content shows its attributes.
                value = attributeValue(quote, inMasked || masksAttributes ? SECRET : std::string());
            }
            attributes += std::string(m_in.ConsumeBool() ? " " : "\n ") + (cardNumber ? "n" + std::to_string(i) + ":MaskedPAN" : "t" + std::to_string(i)) +
                          (m_in.ConsumeBool() ? "=" : " = ") + quote + value + quote;
        }

        out += "<" + name + attributes;
        if (m_in.ConsumeBool() || depth >= 6 || m_in.remaining_bytes() == 0)
        {
            out += m_in.ConsumeBool() ? "/>" : " />";
            return;
        }
        out += ">";
        const int children = m_in.ConsumeIntegralInRange<int>(0, 4);
        const std::string secret = secretsHere ? SECRET : std::string();
        for (int i = 0; i < children; ++i)
        {
            switch (m_in.ConsumeIntegralInRange<int>(0, 4))
            {
            case 0: out += clean(noise(), {}, "<&]") + secret; break;
            case 1: comment(out, secret); break;
            case 2: processingInstruction(out, secret); break;
            case 3: out += "<![CDATA[" + clean(noise() + secret + noise(), {"]]>"}, std::string()) + "]]>"; break;
            default: element(out, depth + 1, secretsHere); break;
            }
        }
        if (name == "LoyaltyAccountID" && masksContent)
        {
            out += "0119"; // an identifier typed PAN keeps its last four characters
        }
        out += "</" + name + (m_in.ConsumeBool() ? ">" : " >");
    }

    FuzzedDataProvider& m_in;
    bool m_masked = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
    {
        const std::string text = input.ConsumeRemainingBytesAsString();
        const std::string logged = document_log_form(text);
        if (names_nothing_sensitive(text))
        {
            check_unchanged_or_cut(text, logged);
        }
        return 0;
    }

    Generator generator(input);
    const std::string document = generator.document();
    const std::string logged = document_log_form(document);
    if (logged.find(SECRET) != std::string::npos)
    {
        fail("a digit run placed in a masked value never appears", document, logged);
    }
    if (logged.find(SKIPPED) != std::string::npos)
    {
        fail("a well-formed document is read to its end", document, logged);
    }
    if (!generator.masked() && logged != document)
    {
        fail("a document without masked names comes out unchanged", document, logged);
    }
    for (std::size_t cut = 0; cut < document.size(); cut += 1 + document.size() / 16)
    {
        const std::string prefix = document.substr(0, cut);
        if (document_log_form(prefix).find(SECRET) != std::string::npos)
        {
            fail("a digit run placed in a masked value never appears, also when cut off", prefix,
                 document_log_form(prefix));
        }
    }
    return 0;
}
