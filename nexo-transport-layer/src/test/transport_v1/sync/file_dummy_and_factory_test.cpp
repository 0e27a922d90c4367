// The dummy and file synchronous transports and the transport factory.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/DummySyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/FileSyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/sync_transport_layer_factory.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using quorvel::driver::common::testing::LogCapture;
namespace fs = boost::filesystem;

namespace {

// Runs the call and returns the text of any std::exception it throws, or the marker "<no failure>"
// when it returns normally, so a test can compare a failure's exact message in one EXPECT_EQ;
// exceptions not derived from std::exception pass through.
std::string what_of(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no failure>";
}

// Builds default transport parameters with only the address set; the file and dummy transports in
// these tests are given nothing else.
TransportLayerParams params_for(const std::string& address)
{
    TransportLayerParams params;
    params.address = address;
    return params;
}

// Copies received bytes into characters one for one so payloads can be compared with string
// literals; an empty vector gives an empty string.
std::string text_of(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A fresh directory that goes away with the fixture.
class FileTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // unique_path replaces each % with a random hex digit, so concurrent test runs get
        // separate directories under the system temp directory.
        m_root = fs::temp_directory_path() / fs::unique_path("quorvel-file-transport-%%%%-%%%%-%%%%");
        fs::create_directories(m_root);
    }

    void TearDown() override
    {
        // remove_all is given an error code so a failed cleanup cannot throw out of TearDown; the
        // error is dropped.
        boost::system::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Joins the name to the fixture root; names may hold subdirectories, as in "responses/a.xml".
    std::string path(const std::string& name) const { return (m_root / name).string(); }

    std::string write(const std::string& name, const std::string& content) const
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned; empty content still creates an empty file.
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    // Names of the directory's entries in the order the listing yields them.
    std::vector<std::string> listing(const std::string& directory) const
    {
        std::vector<std::string> paths;
        // The filesystem fixes no order for directory_iterator, so tests take the expected order
        // from this listing instead of from the names.
        for (const auto& entry : fs::directory_iterator(directory))
        {
            paths.push_back(entry.path().string());
        }
        return paths;
    }

    // Root of the per-test directory: created in SetUp, removed with all its content in TearDown.
    fs::path m_root;
};

} // namespace

TEST_F(FileTransportTest, DirectoryAnswersCycleInListingOrder)
{
    const std::string dir = path("responses");
    fs::create_directories(dir);
    write("responses/a.xml", "first");
    write("responses/b.xml", "second");
    write("responses/c.xml", "");
    // Expected answers are read back from disk in listing order, the order the transport is
    // expected to use, so the test holds whatever order the filesystem yields; c.xml is empty, so
    // an empty body must come back as well.
    std::vector<std::string> expected;
    for (const std::string& file : listing(dir))
    {
        std::ifstream in(file, std::ios::binary);
        expected.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    FileSyncTransportLayer transport;
    EXPECT_EQ(transport.name(), "FileSyncTransportLayer");
    transport.connect(params_for(dir));
    EXPECT_TRUE(transport.connected());
    // A send is accepted and discarded; it does not change which file answers next.
    EXPECT_NO_THROW(transport.send({1, 2, 3}));
    // Two rounds over three files make six receives, so the fourth must wrap back to the first
    // file.
    for (int round = 0; round < 2; ++round)
    {
        for (const std::string& content : expected)
        {
            EXPECT_EQ(text_of(transport.receive(10)), content);
        }
    }

    // After a reconnect to a single file the index lies beyond the new list
    // and wraps to its first (and only) file.
    transport.disconnect();
    EXPECT_FALSE(transport.connected());
    // The file is written beside the responses directory, not inside it, so the address names a
    // single file.
    const std::string single = write("single.xml", "only");
    transport.connect(params_for(single));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(text_of(transport.receive(10)), "only");
    }
}

TEST_F(FileTransportTest, EmptyOrMissingPathsDoNotConnect)
{
    // Collects log lines emitted while it lives, so the warning below can be checked.
    LogCapture log;
    const std::string empty = path("empty");
    fs::create_directories(empty);
    FileSyncTransportLayer transport;
    // An existing but empty directory does not throw; it logs a warning and leaves the transport
    // disconnected.
    transport.connect(params_for(empty));
    EXPECT_FALSE(transport.connected());
    EXPECT_TRUE(log.contains(common::LogLevel::Warning, "[FileSyncTransportLayer]No files found at: [" + empty + "]."));
    // Receiving while disconnected throws at once with the time-out and the root path in the text;
    // the 250 is only echoed back.
    EXPECT_EQ(what_of([&]() { transport.receive(250); }),
              "FileSyncTransportLayer: Receive timeout: [250], No such file at root path: [" + empty + "].");
    // With no files there is no current response file, and the returned value tests false.
    EXPECT_FALSE(transport.currentFileForResponse());

    const std::string missing = path("missing");
    // Unlike the empty directory, a path that does not exist makes connect itself throw.
    EXPECT_EQ(what_of([&]() { transport.connect(params_for(missing)); }),
              "Failed to create file transport layer: Given transport layer address is invalid: Path doesn't exist: " +
                  missing);
    EXPECT_FALSE(transport.connected());
}

TEST_F(FileTransportTest, OnlyRegularFilesUpTo16MiBAreRead)
{
    // Each entry that is not a readable regular file of at most 16 MiB fails
    // its own turn at once; the next receive takes the next entry.
    const std::string dir = path("mixed");
    fs::create_directories(dir);
    // The directory holds a subdirectory, a FIFO, a file one byte over 16 MiB and one good file;
    // only the good file may be read.
    fs::create_directories(dir + "/subdirectory");
    // A FIFO would block a reader until some writer opens it; the two-second bound below shows its
    // turn fails without such a wait.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    {
        std::ofstream big(dir + "/big.xml", std::ios::binary);
    }
    // 16 * 1024 * 1024 + 1 = 16777217 bytes, one over the 16777216-byte limit named in the
    // failure; resize_file sets the size without the test writing 16 MiB of content.
    fs::resize_file(dir + "/big.xml", 16 * 1024 * 1024 + 1);
    write("mixed/good.xml", "<ok/>");

    FileSyncTransportLayer transport;
    transport.connect(params_for(dir));
    ASSERT_TRUE(transport.connected());
    const auto start = std::chrono::steady_clock::now();
    // The transport serves entries in this same listing order, so each pass predicts which entry
    // the next receive hits.
    for (const std::string& entry : listing(dir))
    {
        SCOPED_TRACE(entry);
        const std::string name = fs::path(entry).filename().string();
        if (name == "good.xml")
        {
            EXPECT_EQ(text_of(transport.receive(10)), "<ok/>");
            continue;
        }
        const std::string text = what_of([&]() { transport.receive(10); });
        if (name == "fifo")
        {
            EXPECT_EQ(text, "FileSyncTransportLayer: Cannot read response file: [" + entry +
                                "]: it is not a regular file.");
        }
        else if (name == "big.xml")
        {
            EXPECT_EQ(text, "FileSyncTransportLayer: Cannot read response file: [" + entry +
                                "]: its size: [16777217] exceeds the message size limit: [16777216] bytes.");
        }
        else
        {
            // The subdirectory's failure text is not pinned down; it only has to fail.
            EXPECT_NE(text, "<no failure>");
        }
    }
    // Two seconds bound all four receives together, so no entry, the FIFO included, may block.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A device given as the address is its only response file, refused the same way.
    FileSyncTransportLayer device;
    // /dev/zero is a character device: as the address it forms a list of one entry and is refused
    // as not regular, not read without end.
    device.connect(params_for("/dev/zero"));
    EXPECT_EQ(what_of([&]() { device.receive(10); }),
              "FileSyncTransportLayer: Cannot read response file: [/dev/zero]: it is not a regular file.");
}

TEST(DummySyncTransportTest, AcceptsEverythingAndNeverReceives)
{
    LogCapture log;
    DummySyncTransportLayer transport;
    EXPECT_EQ(transport.name(), "DummySyncTransportLayer");
    EXPECT_FALSE(transport.connected());
    // The address is not resolved or contacted; any text is accepted and only logged.
    transport.connect(params_for("nowhere:1"));
    EXPECT_TRUE(transport.connected());
    transport.send({1, 2, 3});
    const auto start = std::chrono::steady_clock::now();
    // The 60000 ms time-out is not waited for: the failure comes at once, as the one-second bound
    // checks.
    EXPECT_EQ(what_of([&]() { transport.receive(60000); }), "DummySyncTransportLayer: Receive timeout: [60000].");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    transport.disconnect();
    EXPECT_FALSE(transport.connected());
    // The Debug lines must match exactly and in order: connect with its address, send with its
    // byte count, disconnect; the failed receive adds no Debug line.
    EXPECT_EQ(log.messages(common::LogLevel::Debug),
              (std::vector<std::string>{"[DummySyncTransportLayer]Dummy connection to: [nowhere:1].",
                                        "[DummySyncTransportLayer]Dummy send 3 bytes.",
                                        "[DummySyncTransportLayer]Dummy disconnection."}));
}

TEST(SyncTransportFactoryTest, BuildsEveryKindAndRefusesOthers)
{
    // Raw TransportLayerType values paired with the name each built transport reports; 1 and 2
    // give the same transport class in client and server mode.
    const std::pair<int, std::string> kinds[] = {
        {1, "TcpClientSyncTransportLayer::client"},
        {2, "TcpClientSyncTransportLayer::server"},
        {3, "TcpClientConcurrentIoSyncTransportLayer"},
        {4, "DummySyncTransportLayer"},
        {5, "FileSyncTransportLayer"},
    };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.first);
        // Casting raw integers also reaches values outside the enum's named members, as done with
        // 0 and 6 below.
        const auto transport = sync_transport_layer_factory::create(static_cast<TransportLayerType>(kind.first));
        ASSERT_TRUE(transport);
        EXPECT_EQ(transport->name(), kind.second);
        // create does not connect: every freshly built transport reports disconnected.
        EXPECT_FALSE(transport->connected());
    }
    // Values just below and just above the supported range both throw, with the value in the
    // message.
    for (const int value : {0, 6})
    {
        EXPECT_EQ(what_of([&]() { sync_transport_layer_factory::create(static_cast<TransportLayerType>(value)); }),
                  "Unsupported sync transport layer type: [" + std::to_string(value) + "].");
    }
}

TEST(SyncTransportFactoryTest, TcpTransportsRefuseAPortOutOfRangeBeforeConnecting)
{
    // A peer listens on its port; the port plus 65536 must not reach it.
    auto peer = transport_v2::test_support::ScriptedPeer::listen();
    // Adding 65536 gives a number whose low 16 bits equal the peer's port, for example 40000 +
    // 65536 = 105536, which cut to 16 bits is 40000 again; the transport must refuse it rather
    // than reach the peer.
    const std::string wrapped = std::to_string(peer->port() + 65536);
    const std::string outOfRange = "] is out of range: [1..65535].";
    // Each address is paired with the exact ERTR01 text its connect must throw; 0, 99999, -1, an
    // empty port and the wrapped port all fail the [1..65535] check.
    const std::pair<std::string, std::string> addresses[] = {
        {"127.0.0.1:0", "Cannot resolve address: [127.0.0.1:0]: the port: [0" + outOfRange},
        {"127.0.0.1:99999", "Cannot resolve address: [127.0.0.1:99999]: the port: [99999" + outOfRange},
        {"127.0.0.1:-1", "Cannot resolve address: [127.0.0.1:-1]: the port: [-1" + outOfRange},
        {"127.0.0.1:",
         "Cannot resolve address: [127.0.0.1:]: the port is missing, expected a number in the range: [1..65535]."},
        {"127.0.0.1:" + wrapped,
         "Cannot resolve address: [127.0.0.1:" + wrapped + "]: the port: [" + wrapped + outOfRange},
    };
    // Types 1, 2 and 3 are the blocking client, the blocking server and the concurrent client; all
    // three must check the port before any socket work.
    for (const int type : {1, 2, 3})
    {
        for (const auto& address : addresses)
        {
            SCOPED_TRACE(std::to_string(type) + " " + address.first);
            const auto transport = sync_transport_layer_factory::create(static_cast<TransportLayerType>(type));
            // Kept if connect returns normally; any other exception class gets a prefix so its
            // text cannot pass for the expected ERTR01.
            std::string failure = "<no ERTR01>";
            try
            {
                transport->connect(params_for(address.first));
            }
            catch (const common::ERTR01& e)
            {
                failure = e.what();
            }
            catch (const std::exception& e)
            {
                failure = std::string("other failure: ") + e.what();
            }
            EXPECT_EQ(failure, address.second);
            EXPECT_FALSE(transport->connected());
        }
    }
    // Zero accepted connections prove that none of the three transports dialled the wrapped port.
    EXPECT_EQ(peer->connectionCount(), 0U);
}
