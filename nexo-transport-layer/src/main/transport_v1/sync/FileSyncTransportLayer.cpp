/*
 * Serves responses from files instead of a connection. connect treats the address as a path and
 * records either the entries directly inside that directory or the single file. Each receive then
 * advances to the next recorded path in turn, wrapping from the last back to the first, and
 * returns that file's bytes. send only logs, so the responses do not depend on what was sent.
 * connected becomes true only when connect recorded at least one path; an empty directory leaves
 * it unset without throwing.
 */
#include <quorvel/driver/nexo/transport_v1/sync/FileSyncTransportLayer.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/sync_transport_limits.hpp>

#include <boost/filesystem/operations.hpp>

namespace quorvel {
namespace driver {
namespace nexo {

namespace fs = boost::filesystem;

namespace {

const common::log_param_helper<const char*> TAG("FileSyncTransportLayer");

} // namespace

std::string FileSyncTransportLayer::name()
{
    return "FileSyncTransportLayer";
}

void FileSyncTransportLayer::connect(const TransportLayerParams& params)
{
    QLOG(Debug) << TAG << "File path connection to: [" << params.address << "].";
    m_rootPath = params.address;
    const fs::path root(m_rootPath);
    const fs::file_status status = fs::status(root);
    // A missing path comes back from fs::status as a not-found status rather than an exception, so
    // it is checked here.
    if (!fs::exists(status))
    {
        QUORVEL_THROW(common::Exception(common::to_string(
            "Failed to create file transport layer: Given transport layer address is invalid: Path doesn't exist: ",
            m_rootPath)));
    }
    if (fs::is_directory(status))
    {
        // Entries are not recursed into and come in the order the filesystem lists them;
        // subdirectories are recorded too.
        for (const fs::directory_entry& entry : fs::directory_iterator(root))
        {
            m_paths.push_back(entry.path().string());
        }
    }
    else
    {
        m_paths.push_back(m_rootPath);
    }
    QLOG(Debug) << TAG << "Discovered files count: [" << m_paths.size() << "]";
    if (m_paths.empty())
    {
        QLOG(Warning) << TAG << "No files found at: [" << m_rootPath << "].";
        return;
    }
    m_connected = true;
}

void FileSyncTransportLayer::disconnect()
{
    m_connected = false;
    QLOG(Debug) << TAG << "Dummy disconnection.";
    m_paths.clear();
}

bool FileSyncTransportLayer::connected()
{
    return m_connected;
}

void FileSyncTransportLayer::send(const std::vector<uint8_t>& message)
{
    QLOG(Debug) << TAG << "Dummy send of [" << message.size() << "] bytes.";
}

void FileSyncTransportLayer::nextFileForResponse()
{
    // m_current counts from 1, and 0 means no file has been chosen yet. With three paths it goes
    // 1, 2, 3, then back to 1. With no paths, 0 + 1 > 0 picks 1, and currentFileForResponse
    // returns none before its asserts run.
    m_current = m_current + 1 > m_paths.size() ? 1 : m_current + 1;
}

boost::optional<std::string> FileSyncTransportLayer::currentFileForResponse() const
{
    if (m_paths.empty())
    {
        return boost::none;
    }
    QUORVEL_ASSERT(m_current > 0, "Cannot get current file: Next file hasn't ben called yet.");
    QUORVEL_ASSERT(m_current <= m_paths.size(), "Cannot get current file: Invalid current file index: [", m_current,
                   "] which is higher than hosted files count.");
    return m_paths[m_current - 1];
}

std::vector<uint8_t> FileSyncTransportLayer::receive(int timeoutMs)
{
    nextFileForResponse();
    const boost::optional<std::string> path = currentFileForResponse();
    // This is empty only when no path is recorded, as before connect or after disconnect. The
    // caller then sees the same time-out failure as from the dummy layer.
    if (!path)
    {
        QLOG(Debug) << TAG << "Preparing file to read: " << "[No response file(s) found at: [" << m_rootPath << "].";
        QUORVEL_THROW(common::Exception(common::to_string(name(), ": Receive timeout: [", timeoutMs,
                                                          "], No such file at root path: [", m_rootPath, "].")));
    }
    QLOG(Debug) << TAG << "Preparing file to read: " << *path;
    // Only regular files are read: opening a FIFO would block until a writer
    // comes, a device may never end. A directory fails in the file reading.
    const fs::file_status status = fs::status(*path);
    if (fs::exists(status) && !fs::is_directory(status) && !fs::is_regular_file(status))
    {
        QUORVEL_THROW(common::Exception(
            common::to_string(name(), ": Cannot read response file: [", *path, "]: it is not a regular file.")));
    }
    if (fs::is_regular_file(status))
    {
        // The size is checked before loading, so an oversized file is refused without being read
        // into memory. A path removed since connect passes neither check and fails in
        // load_binary_file.
        const std::uintmax_t size = fs::file_size(*path);
        if (size > MAX_SYNC_RECEIVE_SIZE)
        {
            QUORVEL_THROW(common::Exception(common::to_string(name(), ": Cannot read response file: [", *path,
                                                              "]: its size: [", size,
                                                              "] exceeds the message size limit: [",
                                                              MAX_SYNC_RECEIVE_SIZE, "] bytes.")));
        }
    }
    return common::load_binary_file(*path);
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
