#include <quorvel/driver/common/File.hpp>

#include <quorvel/driver/common/Exception.hpp>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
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

// What an opened file is: only regular files are read, directories fail in
// their own way, everything else (FIFO, device, socket) is refused.
enum class FileKind { Regular, Directory, Other };

FileKind kind_of(const boost::filesystem::file_status& status) {
    if (boost::filesystem::is_regular_file(status)) {
        return FileKind::Regular;
    }
    return boost::filesystem::is_directory(status) ? FileKind::Directory : FileKind::Other;
}

class FileCloser {
public:
    explicit FileCloser(std::FILE* file) : m_file(file) {}
    ~FileCloser() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    std::FILE* m_file;
};

// Opens the file for reading and tells what it turned out to be and the size
// it reports; nullptr when it cannot be opened. The path may have been
// replaced since its status was looked at, so the kind comes from the opened
// file itself. On POSIX systems the file is opened without blocking: opening a
// FIFO that has no writer would otherwise wait in open() for one, possibly for ever.
std::FILE* open_file(const boost::filesystem::path& path, const char* mode, FileKind& kind, std::uint64_t& size) {
#ifdef _WIN32
    std::FILE* file = std::fopen(path.string().c_str(), mode);
    if (file == nullptr) {
        return nullptr;
    }
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0) {
        std::fclose(file);
        return nullptr;
    }
    const auto type = info.st_mode & _S_IFMT;
    kind = type == _S_IFREG ? FileKind::Regular : type == _S_IFDIR ? FileKind::Directory : FileKind::Other;
    size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return file;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    kind = S_ISREG(info.st_mode) ? FileKind::Regular : S_ISDIR(info.st_mode) ? FileKind::Directory : FileKind::Other;
    size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (kind == FileKind::Regular) {
        // Back to ordinary blocking reads.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1) {
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
#endif
}

enum class ReadOutcome { Done, Failed, TooLarge };

// Appends the rest of the file to `out` in blocks. A file that reports more
// than MAX_LOADED_FILE_SIZE bytes is not read at all; as many generated files
// report 0, the limit also stops the reading as soon as `out` would hold more.
template <typename Container>
ReadOutcome read_all(std::FILE* file, std::uint64_t reportedSize, Container& out) {
    if (reportedSize > MAX_LOADED_FILE_SIZE) {
        return ReadOutcome::TooLarge;
    }
    std::vector<typename Container::value_type> buffer(READ_BLOCK_SIZE, 0);
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
        if (count < buffer.size() && std::ferror(file) != 0) {
            return ReadOutcome::Failed;
        }
        if (count == 0) {
            return ReadOutcome::Done;
        }
        if (count > MAX_LOADED_FILE_SIZE - out.size()) {
            return ReadOutcome::TooLarge;
        }
        out.insert(out.end(), buffer.data(), buffer.data() + count);
    }
}

// Opens the file for binary reading; named so because the failure's location names it.
std::FILE* open(const boost::filesystem::path& path, FileKind& kind, std::uint64_t& size) {
    std::FILE* file = open_file(path, "rb", kind, size);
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
    FileKind kind = kind_of(status);
    std::uint64_t size = 0;
    std::FILE* file = nullptr;
    if (kind == FileKind::Regular) {
        // Text mode, as the platform reads text files.
        file = open_file(path, "r", kind, size);
        if (file == nullptr) {
            // An unreadable file is a failure, never an empty text.
            QUORVEL_THROW(Exception("Cannot read file: Given file cannot be opened.") << tag_path(path));
        }
    }
    FileCloser closer(file);
    if (kind == FileKind::Directory) {
        QUORVEL_THROW(Exception("Cannot read file: Given path points to directory, not to a file.") << tag_path(path));
    }
    if (kind == FileKind::Other) {
        QUORVEL_THROW(Exception(to_string("Cannot read file: Given path is not a regular file: [", path.string(), "]."))
                      << tag_path(path));
    }
    std::string result;
    const ReadOutcome outcome = read_all(file, size, result);
    if (outcome == ReadOutcome::TooLarge) {
        QUORVEL_THROW(Exception(to_string("Cannot read file: Given file exceeds the size limit: [", MAX_LOADED_FILE_SIZE,
                                          "] bytes: [", path.string(), "]."))
                      << tag_path(path));
    }
    if (outcome == ReadOutcome::Failed) {
        QUORVEL_THROW(Exception("Cannot read file: Reading the file has failed.") << tag_path(path));
    }
    return result;
}

std::vector<uint8_t> load_binary_file(const boost::filesystem::path& path) {
    const boost::filesystem::file_status status = boost::filesystem::status(path);
    if (!boost::filesystem::exists(status)) {
        QUORVEL_THROW(Exception(to_string("Given file doesn't exist: ", quoted(path))));
    }
    // A directory is opened like a file and fails in the read.
    FileKind kind = kind_of(status);
    std::uint64_t size = 0;
    std::FILE* file = kind == FileKind::Other ? nullptr : open(path, kind, size);
    FileCloser closer(file);
    if (kind == FileKind::Other) {
        QUORVEL_THROW(Exception(to_string("Given file is not a regular file: ", quoted(path))));
    }
    std::vector<uint8_t> result;
    const ReadOutcome outcome = read_all(file, size, result);
    if (outcome == ReadOutcome::TooLarge) {
        QUORVEL_THROW(Exception(
            to_string("Given file exceeds the size limit: [", MAX_LOADED_FILE_SIZE, "] bytes: ", quoted(path))));
    }
    if (outcome == ReadOutcome::Failed) {
        QUORVEL_THROW(Exception(to_string("Function fread has failed for file: ", quoted(path))));
    }
    return result;
}

}  // namespace common
}  // namespace driver
}  // namespace quorvel
