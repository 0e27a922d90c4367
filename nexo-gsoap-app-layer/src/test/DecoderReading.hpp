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
#include <optional>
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

// Where a copy of a run stands in the text as it is written, and whether the
// decoder reads it in a masked place.
struct Copy
{
    enum class Place
    {
        untold, // not told apart: the judge's budget ran out, or no marker was left
        masked,
        elsewhere // in a place shown as sent, or in none
    };

    std::size_t at;
    std::size_t size;
    std::size_t run;     // which of the runs judged
    std::size_t stretch; // which stretch holds it
    Place place = Place::untold;
};

// A stretch of the text covered by copies that overlap one another, of one
// run or of several: where the decoder reads the stretch whole in one place,
// a marker written over all of it tells them all apart.
struct Stretch
{
    std::size_t begin;
    std::size_t end;
    std::vector<std::size_t> copies;
};

// Every copy of each of `runs` in `text`, by where it stands.
inline std::vector<Copy> copies_of(const std::string& text, const std::vector<std::string>& runs)
{
    std::vector<Copy> copies;
    for (std::size_t run = 0; run < runs.size(); ++run)
    {
        for (std::size_t at = text.find(runs[run]); at != std::string::npos; at = text.find(runs[run], at + 1))
        {
            copies.push_back({at, runs[run].size(), run, 0});
        }
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.at < b.at; });
    return copies;
}

// The stretches of `copies` (sorted by where they stand); each copy is told
// which one holds it.
inline std::vector<Stretch> stretches_of(std::vector<Copy>& copies)
{
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < copies.size(); ++i)
    {
        if (stretches.empty() || copies[i].at >= stretches.back().end)
        {
            stretches.push_back({copies[i].at, copies[i].at, {}});
        }
        Stretch& stretch = stretches.back();
        stretch.end = std::max(stretch.end, copies[i].at + copies[i].size);
        stretch.copies.push_back(i);
        copies[i].stretch = stretches.size() - 1;
    }
    return stretches;
}

// The digits written over a stretch of copies, `digits`, to see where the
// decoder reads it: each digit moved on, by 9 at the first place, at the next
// seven places by one of 1 to 8 that spell `index` (base 8, most significant
// first), by 1 after that. Every digit differs from the one it covers, so
// where a reading of the marked text holds a marker in part, that text
// differs from the reading of the text otherwise than by whole markers.
constexpr std::size_t MARKER_INDEX_DIGITS = 7;
constexpr std::size_t MARKER_INDEXES = 2097152; // 8 to the power of MARKER_INDEX_DIGITS

inline std::string stretch_marker(const std::string& digits, std::size_t index)
{
    std::string marker = digits;
    for (std::size_t i = 0; i < marker.size(); ++i)
    {
        std::size_t shift = 1;
        if (i == 0)
        {
            shift = 9;
        }
        else if (i <= MARKER_INDEX_DIGITS)
        {
            std::size_t digit = index;
            for (std::size_t place = i; place < MARKER_INDEX_DIGITS; ++place)
            {
                digit /= 8;
            }
            shift = 1 + digit % 8;
        }
        marker[i] = static_cast<char>('0' + (static_cast<std::size_t>(marker[i] - '0') + shift) % 10);
    }
    return marker;
}

// By how much the digit of `marked` at `at` is moved on from the one of
// `text` there (0 where they are alike); npos where they differ otherwise.
inline std::size_t shift_at(const std::string& marked, const std::string& text, std::size_t at)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (marked[at] == text[at])
    {
        return 0;
    }
    if (!digit(marked[at]) || !digit(text[at]))
    {
        return std::string::npos;
    }
    return static_cast<std::size_t>(marked[at] - text[at] + 10) % 10;
}

// Whether `marked`, what a reading of a text with markers written over the
// stretches from `first` to `last` finds (stretch `first` + i with index i),
// differs from `texts`, what the same reading of the text finds, by nothing
// but whole markers of those stretches, each of them at most once; `found`
// counts the markers it holds.
inline bool differs_by_markers(const std::vector<std::string>& marked, const std::vector<std::string>& texts,
                               const std::vector<Stretch>& stretches, std::size_t first, std::size_t last,
                               std::vector<std::size_t>& found)
{
    if (marked.size() != texts.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        const std::string& markedText = marked[i];
        const std::string& text = texts[i];
        if (markedText.size() != text.size())
        {
            return false;
        }
        for (std::size_t at = 0; at < text.size(); ++at)
        {
            const std::size_t shift = shift_at(markedText, text, at);
            if (shift == 0)
            {
                continue;
            }
            if (shift != 9 || text.size() - at <= MARKER_INDEX_DIGITS)
            {
                return false;
            }
            std::size_t index = 0;
            for (std::size_t place = 1; place <= MARKER_INDEX_DIGITS; ++place)
            {
                const std::size_t digit = shift_at(markedText, text, at + place);
                if (digit < 1 || digit > 8)
                {
                    return false;
                }
                index = index * 8 + digit - 1;
            }
            const std::size_t stretch = first + index;
            if (stretch >= last)
            {
                return false;
            }
            const std::size_t size = stretches[stretch].end - stretches[stretch].begin;
            if (text.size() - at < size)
            {
                return false;
            }
            for (std::size_t place = 1 + MARKER_INDEX_DIGITS; place < size; ++place)
            {
                if (shift_at(markedText, text, at + place) != 1)
                {
                    return false;
                }
            }
            if (++found[stretch] > 1)
            {
                return false;
            }
            at += size - 1;
        }
    }
    return true;
}

// Whether `marked`, the readings of a text with markers written over the
// stretches from `first` to `last`, differ from `readings`, those of the
// text, by nothing but whole markers, each at most once in each reading: then
// the markers moved nothing else, and each marked stretch stands whole in one
// text of a reading, or in none. `inMasked` tells the stretches whose marker
// a masked text holds.
inline bool read_alike(const std::vector<DecoderTexts>& marked, const std::vector<DecoderTexts>& readings,
                       const std::vector<Stretch>& stretches, std::size_t first, std::size_t last,
                       std::vector<bool>& inMasked)
{
    for (std::size_t mode = 0; mode < readings.size(); ++mode)
    {
        std::vector<std::size_t> masked(stretches.size(), 0);
        if (!differs_by_markers(marked[mode].masked, readings[mode].masked, stretches, first, last, masked))
        {
            return false;
        }
        std::vector<std::size_t> found = masked;
        if (!differs_by_markers(marked[mode].shown, readings[mode].shown, stretches, first, last, found))
        {
            return false;
        }
        for (std::size_t stretch = 0; stretch < stretches.size(); ++stretch)
        {
            inMasked[stretch] = inMasked[stretch] || masked[stretch] > 0;
        }
    }
    return true;
}

// The digit run written over a copy of `run` alone to tell it apart: the run
// with every digit moved on, one that stands nowhere in `text` and that no
// reading finds in a masked place; empty when there is none.
inline std::string copy_marker(const std::string& text, const std::vector<DecoderTexts>& readings,
                               const std::string& run)
{
    for (char shift = 1; shift < 10; ++shift)
    {
        std::string candidate = run;
        for (char& digit : candidate)
        {
            digit = static_cast<char>('0' + (digit - '0' + shift) % 10);
        }
        if (text.find(candidate) == std::string::npos && !read_in_a_masked_place(readings, candidate))
        {
            return candidate;
        }
    }
    return {};
}

// Whether the log form shows a copy of a run (a digit run that the decoder
// reads in a masked place of `text`) by its position, for every run of
// `runs` at once: every copy of the run that stands in `text` as it is
// written and that the decoder does not read in a masked place is filled over
// with 'x', and the log form of what is left must not hold the run anywhere,
// cut short or not. When filling changes what the decoder reads in masked
// places, the run cannot be judged this way (not shown).
//
// Its cost stays bounded whatever the text holds. The copies of all runs are
// told apart at once: a marker of its own is written over each stretch of
// copies that overlap, and one reading tells which markers stand in masked
// places. That answers for each copy what a marker written over it alone
// would, as long as that reading differs from the reading of the text by
// nothing but whole markers: the markers then changed nothing but digits in
// the texts that hold them. Where it differs otherwise (a marker in a name
// breaks a tag pair, one in a character reference changes a character), the
// stretches are halved until the one that moves the reading is found, and its
// copies are told apart one by one, each by a marker written over it alone.
// Likewise the copies of all runs that stand elsewhere are filled over
// together, and one log form judges every run, as long as the decoder reads
// the same masked texts; else the runs are halved. A run that has no copy
// elsewhere is judged by the log form of the text itself. A run whose masked
// copy overlaps a copy that stands elsewhere (one told apart alone) is filled
// over alone, so that no other run's filling covers it. Past a budget of
// readings (as many as read 1 MiB, 64 at the least) a run not yet judged is
// not shown.
class ShownByPosition
{
public:
    ShownByPosition(const std::string& text, const std::vector<DecoderTexts>& readings, const std::string& logged,
                    const std::vector<std::string>& runs, const LogForm& logForm)
        : m_text(text), m_readings(readings), m_runs(runs), m_logForm(logForm),
          m_budget(std::max<std::size_t>(64, (std::size_t{1} << 20) / std::max<std::size_t>(text.size(), 1))),
          m_copies(copies_of(text, runs)), m_stretches(stretches_of(m_copies)),
          m_copyMarkers(runs.size()), m_shown(runs.size(), false)
    {
        tell_apart(0, m_stretches.size());

        std::vector<bool> copied(runs.size(), false);
        std::vector<bool> told(runs.size(), true);
        std::vector<bool> mixed(m_stretches.size(), false);
        m_fills.resize(runs.size());
        for (std::size_t i = 0; i < m_copies.size(); ++i)
        {
            const Copy& copy = m_copies[i];
            copied[copy.run] = true;
            told[copy.run] = told[copy.run] && copy.place != Copy::Place::untold;
            mixed[copy.stretch] = mixed[copy.stretch] || copy.place != m_copies[m_stretches[copy.stretch].copies[0]].place;
            if (copy.place == Copy::Place::elsewhere)
            {
                m_fills[copy.run].push_back(i);
            }
        }
        std::vector<bool> alone(runs.size(), false);
        for (const Copy& copy : m_copies)
        {
            alone[copy.run] = alone[copy.run] || (copy.place == Copy::Place::masked && mixed[copy.stretch]);
        }
        std::vector<std::size_t> together;
        for (std::size_t run = 0; run < runs.size(); ++run)
        {
            if (!copied[run])
            {
                continue; // spelt apart by references or comments: the counting judges it
            }
            if (!told[run])
            {
                continue; // not told apart within the budget: judged by count alone
            }
            if (m_fills[run].empty())
            {
                m_shown[run] = logged.find(runs[run]) != std::string::npos;
            }
            else if (alone[run])
            {
                fill_over({run});
            }
            else
            {
                together.push_back(run);
            }
        }
        fill_over(together);
    }

    bool shown(std::size_t run) const { return m_shown[run]; }

private:
    // Tells apart the copies of the stretches from `first` to `last`.
    void tell_apart(std::size_t first, std::size_t last)
    {
        if (first == last)
        {
            return;
        }
        if (last - first <= MARKER_INDEXES)
        {
            if (!m_budget.spend() || told_apart_together(first, last))
            {
                return;
            }
        }
        if (last - first > 1)
        {
            const std::size_t middle = first + (last - first) / 2;
            tell_apart(first, middle);
            tell_apart(middle, last);
            return;
        }
        for (const std::size_t i : m_stretches[first].copies)
        {
            Copy& copy = m_copies[i];
            std::optional<std::string>& alone = m_copyMarkers[copy.run];
            if (!alone)
            {
                alone = copy_marker(m_text, m_readings, m_runs[copy.run]);
            }
            if (alone->empty() || !m_budget.spend())
            {
                continue;
            }
            std::string markedAlone = m_text;
            markedAlone.replace(copy.at, copy.size, *alone);
            copy.place = read_in_a_masked_place(decoder_readings(markedAlone), *alone) ? Copy::Place::masked
                                                                                       : Copy::Place::elsewhere;
        }
    }

    // Whether one reading with a marker written over each of the stretches
    // from `first` to `last` tells their copies apart (see read_alike).
    bool told_apart_together(std::size_t first, std::size_t last)
    {
        std::string marked = m_text;
        for (std::size_t stretch = first; stretch < last; ++stretch)
        {
            const std::size_t begin = m_stretches[stretch].begin;
            const std::size_t size = m_stretches[stretch].end - begin;
            marked.replace(begin, size, stretch_marker(m_text.substr(begin, size), stretch - first));
        }
        std::vector<bool> inMasked(m_stretches.size(), false);
        if (!read_alike(decoder_readings(marked), m_readings, m_stretches, first, last, inMasked))
        {
            return false;
        }
        for (std::size_t stretch = first; stretch < last; ++stretch)
        {
            for (const std::size_t copy : m_stretches[stretch].copies)
            {
                m_copies[copy].place = inMasked[stretch] ? Copy::Place::masked : Copy::Place::elsewhere;
            }
        }
        return true;
    }

    // Judges `runs` by one log form of the text with their copies elsewhere
    // filled over.
    void fill_over(const std::vector<std::size_t>& runs)
    {
        if (runs.empty() || !m_budget.spend())
        {
            return;
        }
        std::string filled = m_text;
        for (const std::size_t run : runs)
        {
            for (const std::size_t i : m_fills[run])
            {
                filled.replace(m_copies[i].at, m_copies[i].size, m_copies[i].size, 'x');
            }
        }
        if (masked_texts(decoder_readings(filled)) != masked_texts(m_readings))
        {
            if (runs.size() > 1)
            {
                const auto middle = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
                fill_over(std::vector<std::size_t>(runs.begin(), middle));
                fill_over(std::vector<std::size_t>(middle, runs.end()));
            }
            return;
        }
        const std::string logged = m_logForm(filled);
        for (const std::size_t run : runs)
        {
            m_shown[run] = logged.find(m_runs[run]) != std::string::npos;
        }
    }

    class Budget
    {
    public:
        explicit Budget(std::size_t readings) : m_left(readings) {}

        bool spend()
        {
            if (m_left == 0)
            {
                return false;
            }
            --m_left;
            return true;
        }

    private:
        std::size_t m_left;
    };

    const std::string& m_text;
    const std::vector<DecoderTexts>& m_readings;
    const std::vector<std::string>& m_runs;
    const LogForm& m_logForm;
    Budget m_budget;
    std::vector<Copy> m_copies;
    std::vector<Stretch> m_stretches;
    std::vector<std::optional<std::string>> m_copyMarkers; // for each run, when a copy of it was told apart alone
    std::vector<std::vector<std::size_t>> m_fills; // each run's copies elsewhere
    std::vector<bool> m_shown;
};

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
    const std::string logged = logForm(text);
    const std::vector<DecoderTexts> loggedReadings = decoder_readings(logged);
    const auto shown = [](const DecoderTexts& reading, const std::string& run) {
        return occurrences(reading.shown, run);
    };
    const auto anywhere = [](const DecoderTexts& reading, const std::string& run) {
        return occurrences(reading.masked, run) + occurrences(reading.shown, run);
    };
    std::vector<std::string> runs;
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
                if (run.size() >= 8 && std::find(runs.begin(), runs.end(), run) == runs.end())
                {
                    runs.push_back(run);
                }
            }
        }
    }
    std::optional<decoder_reading_details::ShownByPosition> byPosition;
    for (std::size_t run = 0; run < runs.size(); ++run)
    {
        if (most_occurrences(loggedReadings, runs[run], anywhere) > most_occurrences(readings, runs[run], shown))
        {
            return runs[run];
        }
        if (!byPosition)
        {
            byPosition.emplace(text, readings, logged, runs, logForm);
        }
        if (byPosition->shown(run))
        {
            return runs[run];
        }
    }
    return {};
}

} // namespace quorvel::driver::nexo::gsoap::testing
