/*
 * Test helper that subscribes to the process-wide log signal when constructed and records the
 * level and message of every entry until it is destroyed. at() then returns the messages of one
 * level in the order they arrived, and the mutex guards against entries logged from other threads.
 */
#pragma once

// Collects the log lines emitted while it lives (test helper).

#include <quorvel/driver/common/Log.hpp>

#include <boost/signals2/connection.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::driver::test {

class LogCapture {
public:
    LogCapture()
        : m_connection(common::LogContext::instance().logSignal().connect([this](const common::LogEntry& entry) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_lines.emplace_back(entry.level, entry.message);
          })) {}

    // Messages logged at the given level.
    std::vector<std::string> at(common::LogLevel level) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> messages;
        for (const auto& line : m_lines) {
            if (line.first == level) {
                messages.push_back(line.second);
            }
        }
        return messages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<common::LogLevel, std::string>> m_lines;
    // Declared last so it is destroyed first. That cuts the subscription before the mutex and the
    // line store that the callback writes to are gone.
    boost::signals2::scoped_connection m_connection;
};

} // namespace quorvel::driver::test
