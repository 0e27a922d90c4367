// libFuzzer target of the log form of received documents, judged by the
// decoder's own reader: a digit run of eight or more that gSOAP, with the
// decoder's settings, reads in a masked place of the input (and that occurs
// only once in it) must not appear in the log form. Where the log form and
// the decoder read the bytes apart, such a run shows. A run that shows aborts
// with the input and the log form on standard error.

#include "DecoderReading.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    quorvel::driver::common::set_log_level(quorvel::driver::common::LogLevel::NoLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string logged = quorvel::driver::nexo::gsoap::document_log_form(input);
    const std::string shown = quorvel::driver::nexo::gsoap::testing::card_number_shown(input, logged);
    if (!shown.empty())
    {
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
