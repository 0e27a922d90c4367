// What the decoder's judge of the log form (DecoderReading.hpp) costs on the
// costliest documents of the size the fuzz stage feeds it (16 KB): the fuzz
// stage fails an input that takes ten seconds, so the judge must take a small
// part of that in the fuzz build too, where this benchmark is also built with
// the fuzz target's instrumentation.

#include "DecoderReading.hpp"

#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using namespace quorvel::driver::nexo::gsoap;

// The largest input of the fuzz stage.
constexpr std::size_t DOCUMENT_SIZE = 16384;

const std::string PAN = "4761739001010119";

// `head`, then `unit(0)`, `unit(1)`, ... as long as the document with `tail`
// stays within DOCUMENT_SIZE.
std::string filled_document(const std::string& head, const std::function<std::string(int)>& unit,
                            const std::string& tail)
{
    std::string document = head;
    for (int i = 0; document.size() + unit(i).size() + tail.size() <= DOCUMENT_SIZE; ++i)
    {
        document += unit(i);
    }
    return document + tail;
}

void judge(benchmark::State& state, const std::string& document)
{
    quorvel::driver::common::set_log_level(quorvel::driver::common::LogLevel::NoLog);
    for (auto _ : state)
    {
        const std::string shown = testing::card_number_shown(document, document_log_form);
        if (!shown.empty())
        {
            state.SkipWithError("the judge finds a card number in the log form");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

// A number in track data, then short elements each holding nine copies of it
// that overlap one another.
void BM_JudgeOverlappingCopiesInShortElements(benchmark::State& state)
{
    judge(state, filled_document("<a><TrackData>11111111</TrackData>",
                                 [](int) { return std::string("<b>1111111111111111</b>"); }, "</a>"));
}

// Short elements, each number once in track data and once shown as sent.
void BM_JudgeManyNumbersInShortElements(benchmark::State& state)
{
    judge(state, filled_document("<a>",
                                 [](int i) {
                                     const std::string number = std::to_string(10000000 + i);
                                     return "<TrackData>" + number + "</TrackData><b>" + number + "</b>";
                                 },
                                 "</a>"));
}

// A number in track data, then one run of digits that holds it at every
// position.
void BM_JudgeRunOfDigits(benchmark::State& state)
{
    const std::string head = "<a><TrackData>11111111</TrackData><b>";
    const std::string tail = "</b></a>";
    judge(state, head + std::string(DOCUMENT_SIZE - head.size() - tail.size(), '1') + tail);
}

std::string golden_payment_response()
{
    std::ifstream in(QUORVEL_BENCH_DOCUMENT, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("cannot read " QUORVEL_BENCH_DOCUMENT);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A payment response whose card data, with the whole number as MaskedPAN and
// in track data, stands again and again, and whose receipt shows the number.
void BM_JudgePaymentResponseWithManyMaskedCopies(benchmark::State& state)
{
    std::string response = golden_payment_response();
    const std::string receiptLine = "<OutputText>MERCHANT COPY</OutputText>";
    response.replace(response.find(receiptLine), receiptLine.size(), "<OutputText>" + PAN + "</OutputText>");
    const std::string cardDataEnd = "</CardData>";
    const std::size_t at = response.find(cardDataEnd) + cardDataEnd.size();
    const std::string cardData = "<CardData PaymentBrand=\"VISA\" MaskedPAN=\"" + PAN +
                                 "\" EntryMode=\"ICC\"><SensitiveCardData><TrackData>;" + PAN +
                                 "=2612?</TrackData></SensitiveCardData></CardData>";
    judge(state, filled_document(response.substr(0, at), [&](int) { return cardData; }, response.substr(at)));
}

BENCHMARK(BM_JudgeOverlappingCopiesInShortElements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeManyNumbersInShortElements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeRunOfDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePaymentResponseWithManyMaskedCopies)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
