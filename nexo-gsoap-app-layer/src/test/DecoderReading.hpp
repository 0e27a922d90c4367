#pragma once

// The decoder's own reading of a document as the judge of its log form.
//
// What it reads: a text, with gSOAP into a DOM by the decoder's own DOM read
// (read_dom), once in every mode in which the decoder reads a received
// document (GSOAP_READING_MODES): so comments and processing instructions are
// dropped, CDATA sections unwrapped and references resolved as the decoder
// does it. Each reading gives the texts of the masked places (MaskedPAN
// values; the content of TrackData, CheckCardNumber and of an element
// identified as PAN or ISOTrack2; the content and attribute values of
// SensitiveCardData and ProtectedCardData) and the texts of the places shown
// as sent (every other element text and attribute value). What was read
// before a failure counts too: it was read the decoder's way.
//
// It reads both the document and its log form, and compares like with like:
// a digit run of eight or more that the decoder reads in a masked place of
// the document must not be read in the log form more often than the decoder
// reads it in places of the document shown as sent. Counting, rather than
// asking for a run that stands once, catches a number sent both masked and in
// the clear or in two masked places; reading the log form as the decoder
// does catches one that references or comments spell apart, and one behind
// markup that the decoder reads otherwise than XML. Both texts are read the
// same way, so a document cut short loses the same texts on both sides.
//
// Shared by the log form's tests and its fuzz target.

#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::driver::nexo::gsoap::testing {

/// The texts that one reading of a document finds.
struct DecoderTexts
{
    std::vector<std::string> masked; // in masked places
    std::vector<std::string> shown;  // in places shown as sent
};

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

// The texts of `element` and of the siblings that follow it; inside masked
// content everything is a masked place.
inline void collect(const soap_dom_element* element, bool masked, DecoderTexts& texts)
{
    for (; element != nullptr; element = element->next)
    {
        const std::string name = local_name(element->name);
        const bool attributesMasked = masked || name == "SensitiveCardData" || name == "ProtectedCardData";
        bool contentMasked = attributesMasked || name == "TrackData" || name == "CheckCardNumber";
        for (const soap_dom_attribute* attribute = element->atts; attribute != nullptr; attribute = attribute->next)
        {
            const std::string attributeName = local_name(attribute->name);
            const bool maskedPlace = attributesMasked || attributeName == "MaskedPAN";
            add(maskedPlace ? texts.masked : texts.shown, attribute->text);
            if (attributeName == "IdentificationType")
            {
                const std::string type = trimmed(attribute->text);
                contentMasked = contentMasked || type == "PAN" || type == "ISOTrack2";
            }
        }
        add(contentMasked ? texts.masked : texts.shown, element->text);
        collect(element->elts, contentMasked, texts);
    }
}

} // namespace decoder_reading_details

/// One reading of `text` for each mode of GSOAP_READING_MODES.
inline std::vector<DecoderTexts> decoder_readings(const std::string& text)
{
    std::vector<DecoderTexts> readings;
    for (const int mode : GSOAP_READING_MODES)
    {
        gsoap_ctx ctx(mode);
        soap_dom_element dom(ctx.ptr());
        read_dom(ctx, text, dom);
        decoder_reading_details::collect(&dom, false, readings.emplace_back());
    }
    return readings;
}

/// How often `part` stands in `texts`.
inline std::size_t occurrences(const std::vector<std::string>& texts, const std::string& part)
{
    std::size_t count = 0;
    for (const std::string& text : texts)
    {
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        {
            ++count;
        }
    }
    return count;
}

/// The most often that one of `readings` finds `part` in the texts chosen by
/// `texts` (masked, shown or both).
template <typename Texts>
std::size_t most_occurrences(const std::vector<DecoderTexts>& readings, const std::string& part, Texts texts)
{
    std::size_t most = 0;
    for (const DecoderTexts& reading : readings)
    {
        most = std::max(most, texts(reading, part));
    }
    return most;
}

/// A digit run of eight or more that a reading of `text` by the decoder finds
/// in a masked place and that the decoder's reading of `logged` (its log
/// form) finds, in any place, more often than the decoder reads it in places
/// of `text` shown as sent; empty when there is none. Each side counts in the
/// reading that finds the run most often.
inline std::string card_number_shown(const std::string& text, const std::string& logged)
{
    const std::vector<DecoderTexts> readings = decoder_readings(text);
    const std::vector<DecoderTexts> loggedReadings = decoder_readings(logged);
    const auto shown = [](const DecoderTexts& reading, const std::string& run) {
        return occurrences(reading.shown, run);
    };
    const auto anywhere = [](const DecoderTexts& reading, const std::string& run) {
        return occurrences(reading.masked, run) + occurrences(reading.shown, run);
    };
    for (const DecoderTexts& reading : readings)
    {
        for (const std::string& masked : reading.masked)
        {
            const char* const digits = "0123456789";
            for (std::size_t begin = masked.find_first_of(digits); begin != std::string::npos;
                 begin = masked.find_first_of(digits, begin))
            {
                const std::size_t end = std::min(masked.find_first_not_of(digits, begin), masked.size());
                const std::string run = masked.substr(begin, end - begin);
                begin = end;
                if (run.size() >= 8 &&
                    most_occurrences(loggedReadings, run, anywhere) > most_occurrences(readings, run, shown))
                {
                    return run;
                }
            }
        }
    }
    return {};
}

} // namespace quorvel::driver::nexo::gsoap::testing
