// libFuzzer target of the log form of received documents, judged by the
// decoder's own reader (DecoderReading.hpp): a digit run of eight or more
// that gSOAP, in the decoder's modes, reads in a masked place of the input
// must not be read in the log form more often than the decoder reads it in
// places shown as sent, and the log form of the input with every other copy
// of the run filled over must not hold it at all, cut short or not. Where the
// log form and the decoder read the bytes apart, such a run shows. A run that
// shows aborts with the input and the log form on standard error.
//
// Beside libFuzzer's own mutations, a quarter of the mutations work on markup:
// they insert a piece where readers of XML are known to part (a '?' in a
// processing instruction, references, a document type, broken UTF-8, the
// bytes of a UTF-16 byte order mark), or wrap a run of elements in a comment,
// a CDATA section or a processing instruction, so that what one reader takes
// for elements the other may take for text.

#include "DecoderReading.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// A random position in `text` of one of `characters`, or npos.
std::size_t any_of_at(const std::string& text, const char* characters, std::minstd_rand& random)
{
    std::vector<std::size_t> positions;
    for (std::size_t at = text.find_first_of(characters); at != std::string::npos;
         at = text.find_first_of(characters, at + 1))
    {
        positions.push_back(at);
    }
    return positions.empty() ? std::string::npos : positions[random() % positions.size()];
}

std::string mutate_markup(std::string text, std::minstd_rand& random)
{
    static const std::string PIECES[] = {"?", "??", "?>", "<?n ", "&#0;", "&#X50;", "&#x0;", "&a", "&#000000065;",
                                         "<!DOCTYPE a [<!ENTITY e \"", "\">]>", "&e;", "\xEF\xBB", "\xE0\x80",
                                         std::string(1, '\0'), "\xFF\xFE", "\xFE\xFF"};
    static const std::pair<const char*, const char*> WRAPPERS[] = {
        {"<?n ?? >", "?>"}, {"<?n ", "?>"}, {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<a t=\"&a\">", "</a>"}};
    if (random() % 2 == 0)
    {
        text.insert(random() % (text.size() + 1), PIECES[random() % std::size(PIECES)]);
        return text;
    }
    // Around a run of markup: from a '<' to just past a later '>'.
    const std::size_t begin = any_of_at(text, "<", random);
    if (begin == std::string::npos)
    {
        return text;
    }
    const std::size_t end = any_of_at(text.substr(begin), ">", random);
    if (end == std::string::npos)
    {
        return text;
    }
    const auto& wrapper = WRAPPERS[random() % std::size(WRAPPERS)];
    text.insert(begin + end + 1, wrapper.second);
    text.insert(begin, wrapper.first);
    return text;
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    if (random() % 4 != 0)
    {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    const std::string mutated = mutate_markup(std::string(reinterpret_cast<const char*>(data), size), random);
    if (mutated.size() > maxSize)
    {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::memcpy(data, mutated.data(), mutated.size());
    return mutated.size();
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    quorvel::driver::common::set_log_level(quorvel::driver::common::LogLevel::NoLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string shown =
        quorvel::driver::nexo::gsoap::testing::card_number_shown(input, quorvel::driver::nexo::gsoap::document_log_form);
    if (!shown.empty())
    {
        const std::string logged = quorvel::driver::nexo::gsoap::document_log_form(input);
        std::fprintf(stderr, "the log form shows a digit run that the decoder reads in a masked place: %s\n",
                     shown.c_str());
        std::fprintf(stderr, "--- input (%zu bytes)\n", input.size());
        std::fwrite(input.data(), 1, input.size(), stderr);
        std::fprintf(stderr, "\n--- log form\n");
        std::fwrite(logged.data(), 1, logged.size(), stderr);
        std::fprintf(stderr, "\n---\n");
        std::abort();
    }
    return 0;
}
