/*
 * Collects log entries in a vector guarded by a mutex. lines() returns a copy taken under the
 * lock, and find() filters that copy by level and message prefix. Tests can therefore read results
 * while other threads are still logging.
 */
#pragma once

// Test helper: records every entry of the process-wide log signal while it lives.

#include <quorvel/driver/common/Log.hpp>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::driver::common::test {

class ConcLogRecorder {
public:
    struct Line {
        LogLevel level;
        std::string threadName;
        std::string location;
        std::string message;
    };

    // The lambda captures this. m_connection is declared last, so it is destroyed before m_lines
    // and m_mutex, and the destructor also disconnects first. A null entry location is stored as
    // an empty string.
    ConcLogRecorder()
        : m_connection(LogContext::instance().logSignal().connect([this](const LogEntry& entry) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_lines.push_back({entry.level, entry.threadName, entry.location != nullptr ? entry.location : "",
                                 entry.message});
          })) {}

    ~ConcLogRecorder() { m_connection.disconnect(); }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    // Lines at `level` whose message begins with `prefix`.
    std::vector<Line> find(LogLevel level, const std::string& prefix) const {
        std::vector<Line> found;
        for (const Line& line : lines()) {
            // compare(0, n, prefix) is 0 only when the message's first prefix.size() characters
            // equal prefix. A shorter message never matches, and an empty prefix matches every
            // line at that level.
            if (line.level == level && line.message.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    // Mutable so that the const lines() can lock it.
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    boost::signals2::scoped_connection m_connection;
};

} // namespace quorvel::driver::common::test
