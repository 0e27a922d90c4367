#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/common/Version.hpp>

#include "ValuesTestSupport.hpp"

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::driver::common {
namespace {

using values_test::failure_of;
using values_test::TemporaryDirectory;

TEST(Version, BuildConstantsAndDetailedText)
{
    EXPECT_STREQ("20.1", getVersion());
    EXPECT_EQ(20, getMajorVersion());
    EXPECT_EQ("20.1--Linux-Release-x86_64", getDetailedVersion());
    EXPECT_EQ("20.1--Linux-x86_64", details::detailed_version("20.1", "", "Linux", "", "x86_64"));
    EXPECT_EQ("20.1--Linux", details::detailed_version("20.1", "", "Linux", "", ""));
    EXPECT_EQ("20.1-abc-Linux-Debug", details::detailed_version("20.1", "abc", "Linux", "Debug", ""));
}

TEST(Version, TestPortFromEnvironment)
{
    const char* old = std::getenv("QUORVEL_TEST_PORT");
    const std::string saved = old ? old : "";
    struct Case
    {
        const char* value; // nullptr: unset
        int port;
        std::string message;
    };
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
            EXPECT_EQ(c.port, test::getTransportLayerPort());
            EXPECT_EQ("127.0.0.1:" + std::to_string(c.port), test::getTransportLayerAddress());
        }
        else
        {
            EXPECT_EQ(c.message, failure_of<Exception>([] { test::getTransportLayerPort(); }));
        }
    }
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
            ASSERT_NE(nullptr, boost::get_error_info<tag_path>(e));
            EXPECT_EQ(c.path, *boost::get_error_info<tag_path>(e));
        }
    }
}

TEST(File, FileThatCannotBeOpenedIsAFailure)
{
    // A socket exists at its path but cannot be opened as a file, whatever the permissions.
    TemporaryDirectory dir;
    const auto path = dir.path() / "socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    EXPECT_EQ("Cannot read file: Given file cannot be opened.", failure_of<Exception>([&] { load_string_file(path); }));
    EXPECT_EQ("Failed to open file: " + path.string() + "; fopen(_s) has returned nullptr.",
              failure_of<Exception>([&] { load_binary_file(path); }));
    ::close(fd);
}

TEST(File, LoadBinaryFile)
{
    TemporaryDirectory dir;
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(16383), std::size_t(16384),
                             std::size_t(16385), std::size_t(40000)})
    {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
        {
            content[i] = static_cast<char>(i * 7);
        }
        const auto bytes = load_binary_file(dir.write("data.bin", content));
        EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.end()), bytes);
    }

    const auto missing = dir.path() / "a \"quoted\" & name";
    EXPECT_EQ("Given file doesn't exist: \"" + dir.path().string() + "/a &\"quoted&\" && name\"",
              failure_of<Exception>([&] { load_binary_file(missing); }));
    EXPECT_EQ("Function fread has failed for file: \"" + dir.path().string() + "\"",
              failure_of<Exception>([&] { load_binary_file(dir.path()); }));
}

} // namespace
} // namespace quorvel::driver::common
