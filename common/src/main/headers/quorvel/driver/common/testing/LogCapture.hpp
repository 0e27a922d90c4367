#pragma once

#include <quorvel/driver/common/Log.hpp>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::driver::common::testing {

/// Test helper: records every log line emitted while it lives (from any
/// thread), sets the global minimum level for its lifetime and restores the
/// previous level afterwards.
class LogCapture
{
public:
    struct Line
    {
        LogLevel level;
        std::string location;
        std::string message;
        std::string threadName;
    };

    explicit LogCapture(LogLevel minimumLevel = LogLevel::Verbose)
        : m_previousLevel(get_log_level())
    {
        set_log_level(minimumLevel);
        // The slot shares the recorded state, so a thread still inside the slot
        // while the capture goes away writes into memory that is still alive.
        m_connection = LogContext::instance().logSignal().connect([state = m_state](const LogEntry& entry) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->lines.push_back(
                Line{entry.level, entry.location ? entry.location : "", entry.message, entry.threadName});
        });
    }

    ~LogCapture()
    {
        m_connection.disconnect();
        set_log_level(m_previousLevel);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->lines;
    }

    /// Lines of exactly this level.
    std::vector<Line> lines(LogLevel level) const
    {
        std::vector<Line> result;
        for (auto& line : lines())
        {
            if (line.level == level)
            {
                result.push_back(std::move(line));
            }
        }
        return result;
    }

    /// Messages of the lines of exactly this level, in order.
    std::vector<std::string> messages(LogLevel level) const
    {
        std::vector<std::string> result;
        for (auto& line : lines(level))
        {
            result.push_back(std::move(line.message));
        }
        return result;
    }

    /// Lines of exactly this level whose message begins with `prefix`.
    std::vector<Line> find(LogLevel level, const std::string& prefix) const
    {
        std::vector<Line> result;
        for (auto& line : lines(level))
        {
            if (line.message.compare(0, prefix.size(), prefix) == 0)
            {
                result.push_back(std::move(line));
            }
        }
        return result;
    }

    /// Number of lines, of any level, whose message contains `text`.
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& line : lines())
        {
            n += line.message.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    /// Index of the first line, of any level, whose message contains `text`, or -1.
    long indexOf(const std::string& text) const
    {
        const auto all = lines();
        for (std::size_t i = 0; i < all.size(); ++i)
        {
            if (all[i].message.find(text) != std::string::npos)
            {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    /// Whether a line of this level contains `text`.
    bool contains(LogLevel level, const std::string& text) const
    {
        for (const auto& line : lines(level))
        {
            if (line.message.find(text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->lines.clear();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::vector<Line> lines;
    };

    const LogLevel m_previousLevel;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
    boost::signals2::scoped_connection m_connection;
};

} // namespace quorvel::driver::common::testing
