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
// It judges a log form in two ways. By count: a digit run of eight or more
// that the decoder reads in a masked place of the document must not be read
// in the log form more often than the decoder reads it in places of the
// document shown as sent. Counting, rather than asking for a run that stands
// once, catches a number sent both masked and in the clear or in two masked
// places; reading the log form as the decoder does catches one that
// references or comments spell apart. By position: the copies of the run
// that the decoder does not read in a masked place are filled over, and the
// log form of what is left must not hold the run at all. This catches what
// the count cannot see: a log form cut short ends inside elements that are
// still open, and the decoder's reading of it drops them with their texts.
//
// Shared by the log form's tests and its fuzz target.

#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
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

/// The log form of a document, as the judge calls it.
using LogForm = std::function<std::string(const std::string&)>;

namespace decoder_reading_details {

// The masked texts of each reading: what must not change when copies of a
// number that stand elsewhere are filled over.
inline std::vector<std::vector<std::string>> masked_texts(const std::vector<DecoderTexts>& readings)
{
    std::vector<std::vector<std::string>> texts;
    for (const DecoderTexts& reading : readings)
    {
        texts.push_back(reading.masked);
    }
    return texts;
}

inline bool read_in_a_masked_place(const std::vector<DecoderTexts>& readings, const std::string& part)
{
    return std::any_of(readings.begin(), readings.end(),
                       [&](const DecoderTexts& reading) { return occurrences(reading.masked, part) > 0; });
}

// Whether the log form shows a copy of `run` (a digit run that the decoder
// reads in a masked place of `text`) by its position: every copy of the run
// that stands in `text` as it is written and that the decoder does not read
// in a masked place is filled over with 'x', and the log form of what is left
// must not hold the run anywhere, cut short or not. A copy is told apart by
// writing another digit run of the same length in its place alone and looking
// whether a reading finds that one in a masked place. When filling changes
// what the decoder reads in masked places, the document cannot be judged
// this way (false).
inline bool shown_by_position(const std::string& text, const std::vector<DecoderTexts>& readings,
                              const std::string& run, const LogForm& logForm)
{
    std::vector<std::size_t> copies;
    for (std::size_t at = text.find(run); at != std::string::npos; at = text.find(run, at + 1))
    {
        copies.push_back(at);
    }
    if (copies.empty())
    {
        return false; // spelt apart by references or comments: the counting judges it
    }
    // A marker no reading finds yet: the run with every digit moved on.
    std::string marker;
    for (char shift = 1; shift < 10 && marker.empty(); ++shift)
    {
        std::string candidate = run;
        for (char& digit : candidate)
        {
            digit = static_cast<char>('0' + (digit - '0' + shift) % 10);
        }
        if (text.find(candidate) == std::string::npos && !read_in_a_masked_place(readings, candidate))
        {
            marker = candidate;
        }
    }
    if (marker.empty())
    {
        return false;
    }
    std::string filled = text;
    for (const std::size_t at : copies)
    {
        std::string marked = text;
        marked.replace(at, run.size(), marker);
        if (!read_in_a_masked_place(decoder_readings(marked), marker))
        {
            filled.replace(at, run.size(), run.size(), 'x');
        }
    }
    if (masked_texts(decoder_readings(filled)) != masked_texts(readings))
    {
        return false;
    }
    return logForm(filled).find(run) != std::string::npos;
}

} // namespace decoder_reading_details

/// A digit run of eight or more that a reading of `text` by the decoder finds
/// in a masked place and that `logForm` shows; empty when there is none. It
/// shows
/// - by count: the decoder's reading of the log form of `text` finds the run,
///   in any place, more often than the decoder reads it in places of `text`
///   shown as sent (each side counts in the reading that finds it most
///   often); this catches copies that references or comments spell apart;
/// - by position: the log form of `text` with every copy of the run that the
///   decoder does not read in a masked place filled over holds the run as
///   text; this catches a copy inside elements that a log form cut short
///   leaves open, where reading the log form finds nothing, and a masked copy
///   shown while the copy sent in the clear stands after the cut.
inline std::string card_number_shown(const std::string& text, const LogForm& logForm)
{
    const std::vector<DecoderTexts> readings = decoder_readings(text);
    const std::vector<DecoderTexts> loggedReadings = decoder_readings(logForm(text));
    const auto shown = [](const DecoderTexts& reading, const std::string& run) {
        return occurrences(reading.shown, run);
    };
    const auto anywhere = [](const DecoderTexts& reading, const std::string& run) {
        return occurrences(reading.masked, run) + occurrences(reading.shown, run);
    };
    std::vector<std::string> judged;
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
                if (run.size() < 8 || std::find(judged.begin(), judged.end(), run) != judged.end())
                {
                    continue;
                }
                judged.push_back(run);
                if (most_occurrences(loggedReadings, run, anywhere) > most_occurrences(readings, run, shown) ||
                    decoder_reading_details::shown_by_position(text, readings, run, logForm))
                {
                    return run;
                }
            }
        }
    }
    return {};
}

} // namespace quorvel::driver::nexo::gsoap::testing
