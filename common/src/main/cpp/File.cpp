#include <quorvel/driver/common/File.hpp>

#include <quorvel/driver/common/Exception.hpp>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quorvel {
namespace driver {
namespace common {

namespace {

constexpr std::size_t READ_BLOCK_SIZE = 16384;

// The path as the file-system library streams it: quoted, '"' and '&' escaped with '&'.
std::string quoted(const boost::filesystem::path& path) {
    std::ostringstream out;
    out << path;
    return out.str();
}

class FileCloser {
public:
    explicit FileCloser(std::FILE* file) : m_file(file) {}
    ~FileCloser() { std::fclose(m_file); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    std::FILE* m_file;
};

// Opens the file for binary reading; named so because the failure's location names it.
std::FILE* open(const boost::filesystem::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) {
        QUORVEL_THROW(Exception(to_string("Failed to open file: ", path.string(), "; fopen(_s) has returned nullptr.")));
    }
    return file;
}

}  // namespace

std::string load_string_file(const boost::filesystem::path& path) {
    const boost::filesystem::file_status status = boost::filesystem::status(path);
    if (!boost::filesystem::exists(status)) {
        QUORVEL_THROW(Exception("Cannot read file: Given path doesn't exist.") << tag_path(path));
    }
    if (boost::filesystem::is_directory(status)) {
        QUORVEL_THROW(Exception("Cannot read file: Given path points to directory, not to a file.") << tag_path(path));
    }
    std::ifstream stream(path.string());
    if (!stream.is_open()) {
        // An unreadable file is a failure, never an empty text.
        QUORVEL_THROW(Exception("Cannot read file: Given file cannot be opened.") << tag_path(path));
    }
    std::string result;
    bool failed = false;
    try {
        result.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        failed = stream.bad();
    } catch (const std::exception&) {
        // The stream buffer reports a failed read as an exception of its own.
        failed = true;
    }
    if (failed) {
        QUORVEL_THROW(Exception("Cannot read file: Reading the file has failed.") << tag_path(path));
    }
    return result;
}

std::vector<uint8_t> load_binary_file(const boost::filesystem::path& path) {
    if (!boost::filesystem::exists(boost::filesystem::status(path))) {
        QUORVEL_THROW(Exception(to_string("Given file doesn't exist: ", quoted(path))));
    }
    std::FILE* file = open(path);
    FileCloser closer(file);
    std::vector<uint8_t> result;
    std::vector<uint8_t> buffer(READ_BLOCK_SIZE, 0);
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
        if (count < buffer.size() && std::ferror(file) != 0) {
            QUORVEL_THROW(Exception(to_string("Function fread has failed for file: ", quoted(path))));
        }
        if (count == 0) {
            break;
        }
        result.insert(result.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return result;
}

}  // namespace common
}  // namespace driver
}  // namespace quorvel
