// How fast the codec writes a payment request and reads a payment response
// with two receipts, next to libxml2 merely parsing the same bytes into a
// tree: the floor of what reading XML costs at all. Also how the cost of a
// received document's log form grows with the document: it runs on the
// receiving thread, so it must stay linear for every shape of document.

#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapLogForm.hpp>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace quorvel::driver::nexo;

std::string readDocument()
{
    std::ifstream in(QUORVEL_BENCH_DOCUMENT, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("cannot read " QUORVEL_BENCH_DOCUMENT);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& paymentResponse()
{
    static const std::string text = readDocument();
    return text;
}

NexoConfig& config()
{
    static NexoConfig instance = [] {
        NexoConfig c;
        c.sale_id.set("S1");
        c.poi_id.set("P1");
        c.op_lang.set("en");
        c.sale_software.provider_id.set("Shop");
        c.sale_software.app_name.set("Till");
        c.sale_software.app_version.set("2.1");
        return c;
    }();
    return instance;
}

OutputMessage paymentRequest()
{
    PaymentRequest payment;
    payment.transactionType = TransactionType::Purchase;
    payment.amount = quorvel::driver::common::amount_t(1234);
    payment.tipAmount = quorvel::driver::common::amount_t(150);
    payment.ecrTransactionId = "ecr-1001";
    payment.operatorId = "cashier-7";
    payment.currency = 978;
    payment.merchantOption = "mo";
    return OutputMessage(payment);
}

std::string encodedPaymentRequest()
{
    std::stringstream out;
    gsoap::encode(config(), 42, paymentRequest(), out);
    return out.str();
}

void libxml2Parse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", 0);
        if (document == nullptr)
        {
            state.SkipWithError("libxml2 failed to parse the document");
            break;
        }
        benchmark::DoNotOptimize(document);
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EncodePaymentRequest(benchmark::State& state)
{
    const OutputMessage message = paymentRequest();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        std::stringstream out;
        gsoap::encode(config(), 42, message, out);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Libxml2ParsePaymentRequest(benchmark::State& state)
{
    libxml2Parse(state, encodedPaymentRequest());
}

void BM_DecodePaymentResponse(benchmark::State& state)
{
    const std::string& text = paymentResponse();
    for (auto _ : state)
    {
        std::stringstream in(text);
        InputMessage out;
        gsoap::decode(out, in);
        if (!out.is<PaymentResponse>())
        {
            state.SkipWithError("the document did not decode as a payment response");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Libxml2ParsePaymentResponse(benchmark::State& state)
{
    libxml2Parse(state, paymentResponse());
}

// The steps of a decode, to show where its time goes.

void BM_DecodeStepContext(benchmark::State& state)
{
    for (auto _ : state)
    {
        gsoap::gsoap_ctx ctx;
        benchmark::DoNotOptimize(ctx.ptr());
    }
}

void BM_DecodeStepRootSniffing(benchmark::State& state)
{
    std::stringstream in(paymentResponse());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(gsoap::is_request(in));
    }
}

void BM_DecodeStepSchemaRead(benchmark::State& state)
{
    const std::string& text = paymentResponse();
    for (auto _ : state)
    {
        gsoap::gsoap_ctx ctx;
        std::stringstream in(text);
        benchmark::DoNotOptimize(gsoap::response_from_xml(ctx, in));
    }
}

// The log form of a document, with its size as the complexity's N: a cost
// that grows linearly shows as the same bytes per second at every size and a
// fitted O(N) with a small RMS.
void logForm(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        std::string logged = gsoap::document_log_form(text);
        benchmark::DoNotOptimize(logged);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

void BM_LogFormPaymentResponse(benchmark::State& state)
{
    logForm(state, paymentResponse());
}

// The payment response's root with its content repeated state.range(0) times.
void BM_LogFormRepeatedContent(benchmark::State& state)
{
    const std::string& text = paymentResponse();
    const std::string openTag = "<SaleToPOIResponse>";
    const std::string closeTag = "</SaleToPOIResponse>";
    const std::size_t begin = text.find(openTag) + openTag.size();
    const std::size_t end = text.rfind(closeTag);
    const std::string content = text.substr(begin, end - begin);
    std::string document = text.substr(0, begin);
    for (std::int64_t i = 0; i < state.range(0); ++i)
    {
        document += content;
    }
    document += text.substr(end);
    logForm(state, document);
}

// A root holding state.range(0) short elements: the most texts per byte.
void BM_LogFormShortElements(benchmark::State& state)
{
    std::string document = "<SaleToPOIResponse>";
    for (std::int64_t i = 0; i < state.range(0); ++i)
    {
        document += "<L>1</L>";
    }
    document += "</SaleToPOIResponse>";
    logForm(state, document);
}

BENCHMARK(BM_EncodePaymentRequest);
BENCHMARK(BM_Libxml2ParsePaymentRequest);
BENCHMARK(BM_DecodePaymentResponse);
BENCHMARK(BM_Libxml2ParsePaymentResponse);
BENCHMARK(BM_DecodeStepContext);
BENCHMARK(BM_DecodeStepRootSniffing);
BENCHMARK(BM_DecodeStepSchemaRead);
BENCHMARK(BM_LogFormPaymentResponse);
// About 30 kB, 240 kB and 1.9 MB.
BENCHMARK(BM_LogFormRepeatedContent)->Arg(16)->Arg(128)->Arg(1024)->Complexity(benchmark::oN);
// 32 kB, 256 kB and 2 MB.
BENCHMARK(BM_LogFormShortElements)->Arg(4096)->Arg(32768)->Arg(262144)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
