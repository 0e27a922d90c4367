#pragma once

// The decoder's own reading of a document as the judge of its log form: gSOAP
// reads the text with the decoder's settings (the lenient mode of the typed
// read and the strict mode of the well-formedness check) into a DOM, and the
// texts that this reading finds in masked places must not reach the log form.
// Shared by the log form's tests and its fuzz target.

#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::driver::nexo::gsoap::testing {

namespace decoder_reading_details {

inline std::string local_name(const char* name)
{
    if (name == nullptr)
    {
        return {};
    }
    const char* colon = std::strrchr(name, ':');
    return colon == nullptr ? name : colon + 1;
}

inline std::string trimmed(const char* text)
{
    return boost::algorithm::trim_copy_if(std::string(text == nullptr ? "" : text), boost::algorithm::is_any_of(" \t\r\n"));
}

inline void add(std::vector<std::string>& texts, const char* text)
{
    if (text != nullptr && *text != '\0')
    {
        texts.emplace_back(text);
    }
}

// The texts of masked places of `element` and of the siblings that follow it;
// inside masked content everything is a masked place.
inline void collect(const soap_dom_element* element, bool masked, std::vector<std::string>& texts)
{
    for (; element != nullptr; element = element->next)
    {
        const std::string name = local_name(element->name);
        const bool attributesMasked = masked || name == "SensitiveCardData" || name == "ProtectedCardData";
        bool contentMasked = attributesMasked || name == "TrackData" || name == "CheckCardNumber";
        for (const soap_dom_attribute* attribute = element->atts; attribute != nullptr; attribute = attribute->next)
        {
            const std::string attributeName = local_name(attribute->name);
            if (attributesMasked || attributeName == "MaskedPAN")
            {
                add(texts, attribute->text);
            }
            if (attributeName == "IdentificationType")
            {
                const std::string type = trimmed(attribute->text);
                contentMasked = contentMasked || type == "PAN" || type == "ISOTrack2";
            }
        }
        if (contentMasked)
        {
            add(texts, element->text);
        }
        collect(element->elts, contentMasked, texts);
    }
}

} // namespace decoder_reading_details

/// What gSOAP reads, in the context modes of the decoder, in the masked places
/// of `text`: MaskedPAN values; the content of TrackData, CheckCardNumber and
/// of an element identified as PAN or ISOTrack2; the content and attribute
/// values of SensitiveCardData and ProtectedCardData. What was read before a
/// failure counts too: it was read the decoder's way.
inline std::vector<std::string> decoder_masked_texts(const std::string& text)
{
    std::vector<std::string> texts;
    for (const int mode : {GSOAP_DEFAULT_MODE, SOAP_C_UTFSTRING | SOAP_XML_STRICT})
    {
        gsoap_ctx ctx(mode);
        std::stringstream copy(text);
        ctx->is = &copy;
        soap_dom_element dom(ctx.ptr());
        if (soap_begin_recv(ctx.ptr()) == SOAP_OK)
        {
            soap_in_xsd__anyType(ctx.ptr(), nullptr, &dom, nullptr);
        }
        ctx->is = nullptr;
        decoder_reading_details::collect(&dom, false, texts);
    }
    return texts;
}

/// A digit run of eight or more that the decoder reads in a masked place of
/// `text`, that occurs once in `text` and that `logged` (its log form) shows;
/// empty when there is none. The run must come from its occurrence: with
/// those digits changed, the decoder no longer reads it (otherwise it joined
/// pieces of text around markup that happen to spell a run shown elsewhere).
inline std::string card_number_shown(const std::string& text, const std::string& logged)
{
    const auto occurrences = [](const std::string& in, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = in.find(part); at != std::string::npos; at = in.find(part, at + 1))
        {
            ++count;
        }
        return count;
    };
    const auto reads = [](const std::vector<std::string>& texts, const std::string& run) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& masked) { return masked.find(run) != std::string::npos; });
    };
    for (const std::string& masked : decoder_masked_texts(text))
    {
        const char* const digits = "0123456789";
        for (std::size_t begin = masked.find_first_of(digits); begin != std::string::npos;
             begin = masked.find_first_of(digits, begin))
        {
            const std::size_t end = std::min(masked.find_first_not_of(digits, begin), masked.size());
            const std::string run = masked.substr(begin, end - begin);
            begin = end;
            if (run.size() < 8 || occurrences(text, run) != 1 || logged.find(run) == std::string::npos)
            {
                continue;
            }
            std::string changed = text;
            for (std::size_t k = changed.find(run), last = k + run.size(); k < last; ++k)
            {
                changed[k] = static_cast<char>('0' + (changed[k] - '0' + 1) % 10);
            }
            if (!reads(decoder_masked_texts(changed), run))
            {
                return run;
            }
        }
    }
    return {};
}

} // namespace quorvel::driver::nexo::gsoap::testing
