// One request/response exchange through the protocol engine over loopback TCP
// (encode, framed write, the peer's 1.2 KB response, decode on "nexo-transport",
// cached read), next to a plain blocking socket client doing the same framed
// round trip without the driver, and the codec's own work on the same two
// documents. Two more measurements run once each: the CPU time of an idle
// connected engine with a 1 s heartbeat over 10 s, and the resident memory
// before and after 10000 exchanges.

#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/core/NexoStack.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvel::driver;
using nexo::InputMessage;
using nexo::OutputMessage;

// A reversal response with two receipts, 1.2 KB on the wire.
std::string response_document()
{
    // Eleven lines of 29 or 30 characters each: 10×29 + 30 = 320 characters, inserted into each
    // receipt.
    std::string receipt;
    for (int i = 0; i < 11; ++i)
    {
        receipt += "LINE " + std::to_string(i) + " REVERSAL RECEIPT TEXT ";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SaleToPOIResponse>\n"
           "\t<MessageHeader MessageClass=\"Service\" MessageCategory=\"Reversal\" MessageType=\"Response\" "
           "ServiceID=\"45\" SaleID=\"S1\" POIID=\"P1\"></MessageHeader>\n"
           "\t<ReversalResponse>\n\t\t<Response Result=\"Success\"></Response>\n"
           "\t\t<PaymentReceipt DocumentQualifier=\"CashierReceipt\">\n\t\t\t<OutputContent OutputFormat=\"Text\">\n"
           "\t\t\t\t<OutputText>" +
           receipt +
           "</OutputText>\n\t\t\t</OutputContent>\n\t\t</PaymentReceipt>\n"
           "\t\t<PaymentReceipt DocumentQualifier=\"CustomerReceipt\">\n\t\t\t<OutputContent OutputFormat=\"Text\">\n"
           "\t\t\t\t<OutputText>" +
           receipt + "</OutputText>\n\t\t\t</OutputContent>\n\t\t</PaymentReceipt>\n\t</ReversalResponse>\n"
                     "</SaleToPOIResponse>\n";
}

const std::string& response()
{
    // Built once on first use and shared by the peer and the codec benchmark.
    static const std::string text = response_document();
    return text;
}

nexo::NexoConfig make_config(const std::string& address)
{
    nexo::NexoConfig c;
    c.sale_id.set("S1");
    c.poi_id.set("P1");
    c.op_lang.set("en");
    c.sale_software.provider_id.set("Shop");
    c.sale_software.app_name.set("Till");
    c.sale_software.app_version.set("2.1");
    // The engine connects out to the peer as a blocking TCP client, with keep-alive disabled.
    c.transport_layer.type.set(nexo::TransportLayerType::TCP_BLOCKING_CLIENT);
    c.transport_layer.params.address.set(address);
    c.transport_layer.keep_alive.enable.set(false);
    return c;
}

OutputMessage request()
{
    nexo::ReversalRequest reversal;
    reversal.saleTransaction.transactionId = "ecr-1001";
    reversal.poiTransaction.transactionId = "poi-77";
    reversal.currency = 978;
    reversal.amount = common::amount_t(1234);
    reversal.operatorId = "cashier-7";
    // Fixed values, so every iteration sends the same request.
    return OutputMessage(reversal);
}

// recv may return fewer bytes than asked, so this loops until all have arrived; 0 (peer closed) or
// an error gives false.
bool read_all(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
        {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0)
    {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A length-prefixed frame: the body size as 4 big-endian bytes, then the body. A 1200-byte body
// starts with 0x00 0x00 0x04 0xB0.
std::vector<std::uint8_t> framed(const std::string& body)
{
    std::vector<std::uint8_t> out(4 + body.size());
    const auto n = static_cast<std::uint32_t>(body.size());
    out[0] = static_cast<std::uint8_t>(n >> 24);
    out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

// Turns off Nagle's algorithm so each small frame is sent at once and the timings are not padded
// by send delays.
void set_nodelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Answers every non-empty frame with the response document; heartbeats
// (empty frames) get no answer. One connection at a time, on 127.0.0.1.
class EchoPeer
{
public:
    // Binding port 0 lets the system pick a free port, which getsockname reads back into m_port
    // before the thread starts.
    EchoPeer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        {
            throw std::runtime_error("EchoPeer: cannot listen");
        }
        m_port = ntohs(addr.sin_port);
        // Started last, once m_listen and m_port are set.
        m_thread = std::thread([this] { run(); });
    }

    ~EchoPeer()
    {
        // run reads m_stop at least every 50 ms, whenever its poll times out.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void run()
    {
        // Framed once, since every answer is the same.
        const std::vector<std::uint8_t> answer = framed(response());
        while (!m_stop)
        {
            pollfd pfd{m_listen, POLLIN, 0};
            // The 50 ms timeout lets the loop check m_stop while no client connects.
            if (::poll(&pfd, 1, 50) <= 0)
            {
                continue;
            }
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
            {
                continue;
            }
            set_nodelay(fd);
            std::vector<std::uint8_t> body;
            // Serves this connection until a read or write fails, then goes back to accepting.
            for (;;)
            {
                std::uint8_t header[4];
                if (!read_all(fd, header, 4))
                {
                    break;
                }
                const std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                        (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
                body.resize(n);
                // When n is 0, both the body read and the answer are skipped and the loop moves on
                // to the next header.
                if (n > 0 && (!read_all(fd, body.data(), n) || !write_all(fd, answer.data(), answer.size())))
                {
                    break;
                }
            }
            ::close(fd);
        }
    }

    int m_listen = -1;
    unsigned short m_port = 0;
    // Atomic because the destructor's thread sets it while run reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

EchoPeer& peer()
{
    // One peer for the whole program, started by the first benchmark that asks for it.
    static EchoPeer instance;
    return instance;
}

struct Quiet
{
    // Set once, before the first stack, through the function-local static in connected_stack.
    Quiet() { common::set_log_level(common::LogLevel::Info); }
};

std::unique_ptr<core::NexoStack> connected_stack()
{
    static Quiet quiet;
    auto stack = std::make_unique<core::NexoStack>(make_config(peer().address()));
    // The transport layer is set up before connect is called.
    stack->initTransportLayer();
    stack->connect();
    return stack;
}

bool exchange(core::NexoStack& stack, const OutputMessage& message)
{
    // The id that write returns selects the matching response below.
    const std::uint64_t id = stack.write(message);
    // Waits up to 3000 ms for a ReversalResponse with that id.
    const nexo::ReversalResponse r = stack.readMessageTypeUntil<nexo::ReversalResponse>(
        common::TimeRange(boost::chrono::milliseconds(3000)), id);
    return r.result.getOperationStatus() == nexo::OperationStatus::Ok;
}

void BM_NexoStackExchange(benchmark::State& state)
{
    auto stack = connected_stack();
    const OutputMessage message = request();
    for (auto _ : state)
    {
        if (!exchange(*stack, message))
        {
            // SkipWithError does not end the loop by itself, so break follows.
            state.SkipWithError("unexpected response");
            break;
        }
    }
}

void BM_PlainSocketRoundTrip(benchmark::State& state)
{
    std::stringstream encoded;
    // Encoded once, outside the timed loop, so only the framed round trip is measured.
    nexo::gsoap::encode(make_config(peer().address()), 45, request(), encoded);
    const std::vector<std::uint8_t> out = framed(encoded.str());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(std::stoi(peer().address().substr(10))));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    set_nodelay(fd);
    std::vector<std::uint8_t> body;
    for (auto _ : state)
    {
        std::uint8_t header[4];
        if (!write_all(fd, out.data(), out.size()) || !read_all(fd, header, 4))
        {
            state.SkipWithError("round trip failed");
            break;
        }
        const std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
        body.resize(n);
        if (!read_all(fd, body.data(), n))
        {
            state.SkipWithError("round trip failed");
            break;
        }
        // Keeps the received body from being optimized away; its content is not checked.
        benchmark::DoNotOptimize(body.data());
    }
    ::close(fd);
}

// The codec's share of one exchange: encoding the request and decoding the response.
void BM_CodecEncodeAndDecode(benchmark::State& state)
{
    // peer() is called only for an address; encoding and decoding here open no connection.
    const nexo::NexoConfig config = make_config(peer().address());
    const OutputMessage message = request();
    for (auto _ : state)
    {
        std::stringstream out;
        nexo::gsoap::encode(config, 45, message, out);
        // Fresh streams each iteration, so each decode starts at the beginning of the document.
        std::stringstream in(response());
        InputMessage decoded;
        nexo::gsoap::decode(decoded, in);
        benchmark::DoNotOptimize(decoded);
    }
}

double process_cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // CPU time of all the process's threads in ms: 1 s and 500000000 ns give 1500.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

long resident_kb()
{
    // The first two fields of /proc/self/statm are the total and resident sizes in pages; with
    // 4096-byte pages, each page counts as 4 KB.
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// CPU time of the whole process while a connected engine idles for 10 s with a 1 s heartbeat.
void BM_IdleEngineWithHeartbeat(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto stack = connected_stack();
        // A 1000 ms heartbeat; this thread only sleeps, so the CPU time counted is spent by the
        // other threads.
        stack->configurePing(1000);
        const double before = process_cpu_ms();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_ms_per_10s"] = process_cpu_ms() - before;
    }
}

// Resident memory around 10000 exchanges, after 1000 to warm up.
void BM_MemoryOver10000Exchanges(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto stack = connected_stack();
        const OutputMessage message = request();
        // 1000 exchanges run first, so allocations made only once are not counted as growth.
        for (int i = 0; i < 1000; ++i)
        {
            exchange(*stack, message);
        }
        const long before = resident_kb();
        for (int i = 0; i < 10000; ++i)
        {
            if (!exchange(*stack, message))
            {
                state.SkipWithError("unexpected response");
                return;
            }
        }
        const long after = resident_kb();
        state.counters["rss_before_kb"] = static_cast<double>(before);
        state.counters["rss_after_kb"] = static_cast<double>(after);
        state.counters["rss_growth_kb"] = static_cast<double>(after - before);
    }
}

} // namespace

BENCHMARK(BM_NexoStackExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSocketRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecEncodeAndDecode)->Unit(benchmark::kMicrosecond);
// These long measurements run exactly once, and their counters carry the result.
BENCHMARK(BM_IdleEngineWithHeartbeat)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryOver10000Exchanges)->Iterations(1)->Unit(benchmark::kMillisecond);

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
