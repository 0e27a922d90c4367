/*
 * Checks the version texts built from the build constants, the transport-layer test port read from
 * QUORVEL_TEST_PORT, and the two file loaders. load_string_file and load_binary_file run on
 * existing, empty, missing, unreadable and non-regular paths and on files past
 * MAX_LOADED_FILE_SIZE. Each failure must be an Exception, and the two loaders word their messages
 * differently. Files live in a TemporaryDirectory that is removed after each test, and failure_of
 * turns an expected throw into its message. Reads that could block run through
 * outcome_within_deadline on a thread of their own, so a read that never ends shows up as a
 * mismatch and not as a hung test.
 */
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/common/Version.hpp>

#include "ValuesTestSupport.hpp"

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::driver::common {
namespace {

using values_test::failure_of;
using values_test::TemporaryDirectory;

TEST(Version, BuildConstantsAndDetailedText)
{
    EXPECT_STREQ("20.1", getVersion());
    EXPECT_EQ(20, getMajorVersion());
    // The detailed text joins version, commit, OS family, build type and architecture with dashes;
    // the commit is empty in this build, hence the double dash.
    EXPECT_EQ("20.1--Linux-Release-x86_64", getDetailedVersion());
    // An empty build type drops both its field and its dash, while an empty commit keeps its
    // place: "20.1", "", "Linux", "", "x86_64" gives "20.1--Linux-x86_64".
    EXPECT_EQ("20.1--Linux-x86_64", details::detailed_version("20.1", "", "Linux", "", "x86_64"));
    EXPECT_EQ("20.1--Linux", details::detailed_version("20.1", "", "Linux", "", ""));
    // An empty architecture leaves no trailing dash.
    EXPECT_EQ("20.1-abc-Linux-Debug", details::detailed_version("20.1", "abc", "Linux", "Debug", ""));
}

TEST(Version, TestPortFromEnvironment)
{
    const char* old = std::getenv("QUORVEL_TEST_PORT");
    // Copied at once, since setenv and unsetenv may overwrite the text that getenv returned.
    const std::string saved = old ? old : "";
    struct Case
    {
        const char* value; // nullptr: unset
        int port;
        std::string message;
    };
    // An unset variable falls back to 8090, but an empty value is an error and not the default;
    // 2147483648 is one past the int range and fails the range check.
    const std::vector<Case> cases = {
        {nullptr, 8090, ""},
        {"9000", 9000, ""},
        {"", 0, "Cannot convert empty string to number."},
        {"90ab", 0, "Failed to convert given string [90ab]: std::strto_t has finished not at string end."},
        {"2147483648", 0,
         "Failed to convert given string [2147483648]: std::strto_t result: [2147483648] is out of supported value "
         "range: [-2147483648..2147483647]."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "<unset>");
        if (c.value)
        {
            setenv("QUORVEL_TEST_PORT", c.value, 1);
        }
        else
        {
            unsetenv("QUORVEL_TEST_PORT");
        }
        if (c.message.empty())
        {
            // Both calls see the value each case sets, so neither keeps a result from an earlier
            // call within the process.
            EXPECT_EQ(c.port, test::getTransportLayerPort());
            EXPECT_EQ("127.0.0.1:" + std::to_string(c.port), test::getTransportLayerAddress());
        }
        else
        {
            EXPECT_EQ(c.message, failure_of<Exception>([] { test::getTransportLayerPort(); }));
        }
    }
    // Restores the value from before the test, so later tests see the same environment.
    if (old)
    {
        setenv("QUORVEL_TEST_PORT", saved.c_str(), 1);
    }
    else
    {
        unsetenv("QUORVEL_TEST_PORT");
    }
}

TEST(File, LoadStringFile)
{
    TemporaryDirectory dir;
    EXPECT_EQ("", load_string_file(dir.write("empty.txt", "")));
    // The length 14 is given so the embedded NUL is kept: 6 bytes of "line\r\n", the NUL, 6 of
    // "binary" and the 0xff byte; the text loader must return line ends and raw bytes unchanged.
    const std::string content("line\r\n\0binary\xff", 14);
    EXPECT_EQ(content, load_string_file(dir.write("content.txt", content)));

    struct Case
    {
        boost::filesystem::path path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir.path() / "missing.txt", "Cannot read file: Given path doesn't exist."},
        {dir.path(), "Cannot read file: Given path points to directory, not to a file."},
        // Exists but cannot be read: a failure, never an empty text.
        {"/proc/self/mem", "Cannot read file: Reading the file has failed."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        try
        {
            load_string_file(c.path);
            ADD_FAILURE() << "no failure";
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(c.message, e.what());
            // Every failure carries the path it was given as tag_path; fatal because the next line
            // dereferences it.
            ASSERT_NE(nullptr, boost::get_error_info<tag_path>(e));
            EXPECT_EQ(c.path, *boost::get_error_info<tag_path>(e));
        }
    }
}

TEST(File, RegularFileThatCannotBeOpenedIsAFailure)
{
    // A regular file that exists but may not be read. Root may read any file
    // that permissions guard, but not a write-only file of /proc/sys.
    TemporaryDirectory dir;
    boost::filesystem::path path = dir.write("unreadable.txt", "secret");
    // The effective user decides whether permission bits apply, so root needs a different
    // unreadable file.
    if (::geteuid() == 0)
    {
        path = "/proc/sys/vm/compact_memory";
        if (!boost::filesystem::is_regular_file(path))
        {
            GTEST_SKIP() << "no regular file that cannot be opened for reading";
        }
    }
    else
    {
        // With all permission bits removed, opening for reading fails for a non-root owner.
        boost::filesystem::permissions(path, boost::filesystem::no_perms);
    }
    // The two loaders word the same failure differently, and only the binary loader names the
    // path.
    EXPECT_EQ("Cannot read file: Given file cannot be opened.", failure_of<Exception>([&] { load_string_file(path); }));
    EXPECT_EQ("Failed to open file: " + path.string() + "; fopen(_s) has returned nullptr.",
              failure_of<Exception>([&] { load_binary_file(path); }));
}

// The outcome of `read`, run on a thread of its own: the text it returned, or
// "error: " and the failure's message; nothing when it has not finished within
// a deadline far beyond any machine's load. A read left behind keeps its thread.
std::optional<std::string> outcome_within_deadline(std::function<std::string()> read)
{
    // Shared with the thread, so the promise outlives this function when the thread is detached.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> outcome = promise->get_future();
    std::thread reader([promise, read = std::move(read)] {
        try
        {
            promise->set_value(read());
        }
        catch (const std::exception& e)
        {
            // Failures become text too, so a single comparison covers both success and failure.
            promise->set_value(std::string("error: ") + e.what());
        }
    });
    // 30 s bounds the wait for a read that blocks on a FIFO or keeps reading an endless file.
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
        // Detached rather than left joinable, because destroying a joinable std::thread ends the
        // program.
        reader.detach();
        return std::nullopt;
    }
    // The value is already set, so the thread is about to end and the join is short.
    reader.join();
    return outcome.get();
}

TEST(File, OnlyRegularFilesAreReadAndEveryReadFinishes)
{
    TemporaryDirectory dir;
    const auto regular = dir.write("regular.txt", "content");
    const auto empty = dir.write("empty.txt", "");
    const auto fifo = dir.path() / "fifo";
    // The FIFO has no writer, so a plain open for reading would wait; the cases below expect both
    // loaders to reject it as not regular.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const auto linkToRegular = dir.path() / "link-to-regular";
    boost::filesystem::create_symlink(regular, linkToRegular);
    const auto linkToFifo = dir.path() / "link-to-fifo";
    boost::filesystem::create_symlink(fifo, linkToFifo);
    const auto socketPath = dir.path() / "socket";
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminator, hence strictly less.
    ASSERT_LT(socketPath.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, ::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    // A sparse file: nothing is written to the disk.
    const auto overLimit = dir.write("over-limit.bin", "");
    // One byte over the limit, so the size alone has to cause the failure.
    boost::filesystem::resize_file(overLimit, MAX_LOADED_FILE_SIZE + 1);
    // A regular file that reports the size 0 and has far more content than
    // the limit (8 bytes for every page of the address space).
    const boost::filesystem::path endless = "/proc/self/pagemap";

    const auto quoted = [](const boost::filesystem::path& path) { return "\"" + path.string() + "\""; };
    // The expected pair for a non-regular path: the text loader's message with the path in
    // brackets, then the binary loader's message with the path quoted.
    const auto notRegular = [&](const boost::filesystem::path& path) {
        return std::make_pair("error: Cannot read file: Given path is not a regular file: [" + path.string() + "].",
                              "error: Given file is not a regular file: " + quoted(path));
    };
    const std::string limit = std::to_string(MAX_LOADED_FILE_SIZE);
    const auto tooLarge = [&](const boost::filesystem::path& path) {
        return std::make_pair("error: Cannot read file: Given file exceeds the size limit: [" + limit + "] bytes: [" +
                                  path.string() + "].",
                              "error: Given file exceeds the size limit: [" + limit + "] bytes: " + quoted(path));
    };
    struct Case
    {
        boost::filesystem::path path;
        std::pair<std::string, std::string> expected; // of load_string_file, of load_binary_file
    };
    // A link to a regular file is followed and read, while a link to a FIFO is rejected like the
    // FIFO itself. For a directory, the text loader reports a directory but the binary loader
    // reports an fread failure. The endless file reports size 0, so the limit must hold for what
    // is actually read and not only for the reported size.
    const std::vector<Case> cases = {
        {regular, {"content", "content"}},
        {empty, {"", ""}},
        {fifo, notRegular(fifo)},
        {linkToFifo, notRegular(linkToFifo)},
        {"/dev/zero", notRegular("/dev/zero")},
        {socketPath, notRegular(socketPath)},
        {dir.path(),
         {"error: Cannot read file: Given path points to directory, not to a file.",
          "error: Function fread has failed for file: " + quoted(dir.path())}},
        {linkToRegular, {"content", "content"}},
        {dir.path() / "missing",
         {"error: Cannot read file: Given path doesn't exist.",
          "error: Given file doesn't exist: " + quoted(dir.path() / "missing")}},
        {overLimit, tooLarge(overLimit)},
        {endless, tooLarge(endless)},
    };
    // Large results are shown by their size.
    const auto shown = [](const auto& content) {
        // Above 100 bytes only the size is shown, which keeps failure output short.
        return content.size() > 100 ? "size " + std::to_string(content.size())
                                    : std::string(content.begin(), content.end());
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        // A copy captured by value, because a detached read may outlive this iteration.
        const boost::filesystem::path path = c.path;
        const auto text = outcome_within_deadline([path, shown] { return shown(load_string_file(path)); });
        const auto bytes = outcome_within_deadline([path, shown] { return shown(load_binary_file(path)); });
        EXPECT_EQ(c.expected.first, text.value_or("<not finished>"));
        EXPECT_EQ(c.expected.second, bytes.value_or("<not finished>"));
        if (!text || !bytes)
        {
            // A reader waiting for a FIFO's writer ends when one comes and goes.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails while no reader waits, and then there is
            // nothing to close.
            if (writer >= 0)
            {
                ::close(writer);
            }
        }
    }
    ::close(socketFd);
}

TEST(File, LoadBinaryFile)
{
    TemporaryDirectory dir;
    // Sizes 0 and 1, just below, at and just above 16384, and 40000.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(16383), std::size_t(16384),
                             std::size_t(16385), std::size_t(40000)})
    {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
        {
            // A varying byte pattern that includes NUL at index 0, so a dropped or misplaced byte
            // changes the result.
            content[i] = static_cast<char>(i * 7);
        }
        const auto bytes = load_binary_file(dir.write("data.bin", content));
        EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.end()), bytes);
    }

    const auto missing = dir.path() / "a \"quoted\" & name";
    // The path is quoted and escaped with &: each quote becomes &" and each & becomes &&, so a
    // "quoted" & name is printed as a &"quoted&" && name.
    EXPECT_EQ("Given file doesn't exist: \"" + dir.path().string() + "/a &\"quoted&\" && name\"",
              failure_of<Exception>([&] { load_binary_file(missing); }));
    // A directory gets past opening but cannot be read, so the failure comes from fread.
    EXPECT_EQ("Function fread has failed for file: \"" + dir.path().string() + "\"",
              failure_of<Exception>([&] { load_binary_file(dir.path()); }));
}

} // namespace
} // namespace quorvel::driver::common
