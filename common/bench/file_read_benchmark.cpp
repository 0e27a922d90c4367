// The whole-file reads refuse anything but a regular file at once and stop at
// the size ceiling: each refusal is timed here, next to reading a 64 KiB file
// (larger than any shipped scenario) and a link to it.

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/common/Log.hpp>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = boost::filesystem;
using namespace quorvel::driver;

// The files of every case, made once in a fresh temporary directory.
class Files
{
public:
    // Each '%' in the pattern becomes a random hex digit, so concurrent runs get separate
    // directories.
    Files() : m_dir(fs::temp_directory_path() / fs::unique_path("quorvel-file-bench-%%%%-%%%%"))
    {
        fs::create_directories(m_dir);
        // 64 * 1024 = 65536 bytes. The temporary stream is flushed and closed at the end of the
        // statement, before the link and the oversized file are made.
        std::ofstream(path("regular").string()) << std::string(64 * 1024, 'x');
        fs::create_symlink(path("regular"), path("link"));
        // An open for reading of a FIFO with no writer blocks in POSIX, so these cases finish only
        // if the read refuses the FIFO without opening it.
        if (::mkfifo(path("fifo").c_str(), 0600) != 0)
        {
            throw std::runtime_error("cannot make the FIFO");
        }
        fs::create_directory(path("directory"));
        // A sparse file one byte over the ceiling: its size is known without reading it.
        std::ofstream(path("too-large").string());
        fs::resize_file(path("too-large"), common::MAX_LOADED_FILE_SIZE + 1);
        // Binding creates the socket file at the path. The descriptor stays open until the
        // destructor.
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path, so the zeroed structure keeps the path
        // NUL-terminated.
        std::strncpy(addr.sun_path, path("socket").c_str(), sizeof(addr.sun_path) - 1);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        {
            throw std::runtime_error("cannot make the socket");
        }
    }

    ~Files()
    {
        ::close(m_socket);
        // remove_all with an error code reports failures there instead of throwing, so cleanup at
        // exit cannot throw.
        boost::system::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path path(const std::string& name) const { return m_dir / name; }

private:
    fs::path m_dir;
    int m_socket = -1;
};

const Files& files()
{
    // Built on the first call, outside any timed loop since the cases call it while preparing
    // arguments; C++11 makes that construction thread-safe, and it is destroyed at exit.
    static const Files instance;
    return instance;
}

template <typename Read>
void refused(benchmark::State& state, const fs::path& path, Read read)
{
    // Logging stays off for the rest of the process, including the read cases that run afterwards.
    common::set_log_level(common::LogLevel::NoLog);
    for (auto _ : state)
    {
        try
        {
            benchmark::DoNotOptimize(read(path));
            // SkipWithError does not leave the loop by itself, hence the return. Exceptions of
            // other types propagate out of the benchmark.
            state.SkipWithError("the read did not fail");
            return;
        }
        catch (const common::Exception&)
        {
        }
    }
}

template <typename Read>
void read(benchmark::State& state, const fs::path& path, Read read)
{
    for (auto _ : state)
    {
        // DoNotOptimize keeps the loaded content from being discarded as unused.
        benchmark::DoNotOptimize(read(path));
    }
}

// Adapts the two loaders to the Read parameter, so each case differs only in path and loader.
const auto TEXT = [](const fs::path& path) { return common::load_string_file(path); };
const auto BYTES = [](const fs::path& path) { return common::load_binary_file(path); };

void BM_TextRegular64KiB(benchmark::State& state) { read(state, files().path("regular"), TEXT); }
void BM_TextLinkToRegular(benchmark::State& state) { read(state, files().path("link"), TEXT); }
void BM_TextFifoWithoutWriter(benchmark::State& state) { refused(state, files().path("fifo"), TEXT); }
// A character device that never reaches end of file.
void BM_TextDevZero(benchmark::State& state) { refused(state, "/dev/zero", TEXT); }
void BM_TextDirectory(benchmark::State& state) { refused(state, files().path("directory"), TEXT); }
void BM_TextSocket(benchmark::State& state) { refused(state, files().path("socket"), TEXT); }
void BM_TextOverTheCeiling(benchmark::State& state) { refused(state, files().path("too-large"), TEXT); }
// Nothing is created under this name, so the path never exists.
void BM_TextMissing(benchmark::State& state) { refused(state, files().path("missing"), TEXT); }
void BM_BytesRegular64KiB(benchmark::State& state) { read(state, files().path("regular"), BYTES); }
void BM_BytesFifoWithoutWriter(benchmark::State& state) { refused(state, files().path("fifo"), BYTES); }
void BM_BytesDevZero(benchmark::State& state) { refused(state, "/dev/zero", BYTES); }
void BM_BytesDirectory(benchmark::State& state) { refused(state, files().path("directory"), BYTES); }

} // namespace

BENCHMARK(BM_TextRegular64KiB);
BENCHMARK(BM_TextLinkToRegular);
BENCHMARK(BM_TextFifoWithoutWriter);
BENCHMARK(BM_TextDevZero);
BENCHMARK(BM_TextDirectory);
BENCHMARK(BM_TextSocket);
BENCHMARK(BM_TextOverTheCeiling);
BENCHMARK(BM_TextMissing);
BENCHMARK(BM_BytesRegular64KiB);
BENCHMARK(BM_BytesFifoWithoutWriter);
BENCHMARK(BM_BytesDevZero);
BENCHMARK(BM_BytesDirectory);

// Defines main, which parses the benchmark flags and runs every registered case.
BENCHMARK_MAIN();
