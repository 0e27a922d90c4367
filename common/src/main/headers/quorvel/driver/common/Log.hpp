#pragma once

#include <quorvel/driver/common/Enum.hpp>
#include <quorvel/driver/common/ErrorCode.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/Timer.hpp>

#include <boost/optional/optional.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Writing a log statement:
//
//   QLOG(Info) << "Connected to: " << log_param_helper(address);
//
// The statement is built only when its level passes the global minimum level,
// and is emitted (synchronously, to every slot of the log signal) at the end
// of the full expression. It never throws. The emitted message is the streamed
// text with control bytes and broken UTF-8 written as "\xNN" (escape_for_log,
// LogText.hpp); well-formed text is emitted unchanged.

namespace quorvel::driver::common {

enum class LogLevel : std::int32_t
{
    Verbose = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    NoLog = 5,
};

QUORVEL_DEFINE_ENUM_NAMES(LogLevel, (Verbose)(Debug)(Info)(Warning)(Error)(NoLog))

/// One-letter codes indexed by the level's value (no terminating NUL).
constexpr char LOG_LEVEL_MAPPING[6] = {'V', 'D', 'I', 'W', 'E', 'N'};

/// Opens a bracketed value; the closing character is ']'.
constexpr char LOG_PARAM_BEGIN = '[';

/// One emitted log record.
struct LogEntry
{
    LogEntry(LogLevel level_, std::int64_t time_, std::string&& threadName_, const char* location_,
             std::string&& message_)
        : level(level_)
        , time(time_)
        , threadName(std::move(threadName_))
        , location(location_)
        , message(std::move(message_))
    {
    }

    LogLevel level;
    /// Milliseconds between the creation of the log context and the statement.
    std::int64_t time;
    std::string threadName;
    /// Static text "<source path>:<line>"; may be null.
    const char* location;
    std::string message;
};

using LogSignal = boost::signals2::signal<void(const LogEntry&)>;

/// Process-wide logging state.
class LogContext
{
public:
    static LogContext& instance();

    void setLogLevel(LogLevel level) noexcept { m_logLevel.store(level, std::memory_order_relaxed); }
    LogLevel getLogLevel() const noexcept { return m_logLevel.load(std::memory_order_relaxed); }

    /// Started when the context was created; stamps every entry.
    const Timer& startTimer() const noexcept { return m_startTimer; }

    /// Sinks connect their slots here.
    LogSignal& logSignal() noexcept { return m_logSignal; }

    LogContext(const LogContext&) = delete;
    LogContext& operator=(const LogContext&) = delete;

private:
    LogContext() = default;

    std::atomic<LogLevel> m_logLevel{LogLevel::Verbose};
    const Timer m_startTimer;
    LogSignal m_logSignal;
};

void set_log_level(LogLevel level);
LogLevel get_log_level();

class LogOperation;

/// Base of manipulator objects: streamed into a statement, they are called with it.
struct LogManipFunctor
{
};

/// Replaces the statement's location.
struct LogLoc : LogManipFunctor
{
    explicit LogLoc(const char* location_) : location(location_) {}
    void operator()(LogOperation& operation) const;

    const char* location;
};

/// Drops the statement: nothing more is formatted and nothing is emitted.
void LogSkip(LogOperation& operation);
/// Does nothing.
void LogDummy(LogOperation& operation);
/// Ends the process after the statement has been emitted.
void LogAbort(LogOperation& operation);

/// One log statement; use it as a temporary (see QLOG).
class LogOperation
{
public:
    LogOperation(LogLevel level, const char* location) noexcept;
    ~LogOperation();

    LogOperation(const LogOperation&) = delete;
    LogOperation& operator=(const LogOperation&) = delete;

    bool active() const noexcept { return m_stream.has_value(); }
    LogLevel level() const noexcept { return m_level; }
    const char* location() const noexcept { return m_location; }
    /// Text written so far ("" when inactive).
    std::string text() const;

    template <typename T, std::enable_if_t<!std::is_base_of_v<LogManipFunctor, T>, int> = 0>
    LogOperation& operator<<(const T& value) noexcept
    {
        if (m_stream)
        {
            try
            {
                *m_stream << value;
            }
            catch (...)
            {
            }
        }
        return *this;
    }

    template <typename M, std::enable_if_t<std::is_base_of_v<LogManipFunctor, M>, int> = 0>
    LogOperation& operator<<(const M& manipulator) noexcept
    {
        try
        {
            manipulator(*this);
        }
        catch (...)
        {
        }
        return *this;
    }

    LogOperation& operator<<(std::ostream& (*manipulator)(std::ostream&)) noexcept;
    LogOperation& operator<<(void (*manipulator)(LogOperation&)) noexcept;
    LogOperation& operator<<(const boost::system::error_code& code) noexcept;

private:
    friend struct LogLoc;
    friend void LogSkip(LogOperation&);
    friend void LogAbort(LogOperation&);

    LogLevel m_level;
    const char* m_location;
    std::int64_t m_time = 0;
    boost::optional<std::stringstream> m_stream;
    std::vector<std::function<void()>> m_deferred;
};

/// Prints one value as "[value]". Numbers, enumerations and pointers are held by
/// copy, class types by reference to the caller's object.
template <typename T>
class log_param_helper
{
public:
    using stored_type = std::conditional_t<std::is_class_v<T>, const T&, T>;

    explicit log_param_helper(const T& value_) : value(value_) {}

    stored_type value;
};

template <typename T>
log_param_helper(const T&) -> log_param_helper<T>;
template <std::size_t N>
log_param_helper(const char (&)[N]) -> log_param_helper<const char*>;

/// Prints a pair (usually a label and a value) as "[first:second]".
template <typename A, typename B>
class log_param_helper_2
{
public:
    log_param_helper_2(const A& first_, const B& second_) : first(first_), second(second_) {}

    const A& first;
    const B& second;
};

template <typename A, typename B>
log_param_helper_2(const A&, const B&) -> log_param_helper_2<A, B>;

template <typename T>
std::ostream& operator<<(std::ostream& out, const log_param_helper<T>& param)
{
    return out << LOG_PARAM_BEGIN << param.value << ']';
}

template <typename A, typename B>
std::ostream& operator<<(std::ostream& out, const log_param_helper_2<A, B>& param)
{
    return out << LOG_PARAM_BEGIN << param.first << ':' << param.second << ']';
}

namespace details {

/// Reports a failed logged assertion and ends the process: an Error line
/// "[<function>][ASSERTION_FAILED][<condition>]: <explanation>" when Error
/// statements are built, otherwise the standard-error form.
[[noreturn]] void log_assertion_failed(const char* location, const char* function, const char* condition,
                                       const std::string& explanation) noexcept;

/// Writes "<file>:<line>: <function>: Assertion failed: [<condition>]: <explanation>"
/// to standard error and aborts.
[[noreturn]] void assertion_failed(const char* file, int line, const char* function, const char* condition,
                                   const std::string& explanation) noexcept;

} // namespace details

} // namespace quorvel::driver::common

/// Static text "<source path>:<line>" of the current line.
#define QUORVEL_LOCATION __FILE__ ":" BOOST_PP_STRINGIZE(__LINE__)

/// Starts a log statement at the given level (Verbose, Debug, Info, Warning, Error).
#define QLOG(level) \
    ::quorvel::driver::common::LogOperation(::quorvel::driver::common::LogLevel::level, QUORVEL_LOCATION)

/// Logged assertion: when `condition` fails, logs "[<function>][ASSERTION_FAILED][<condition>]: "
/// followed by the streamed explanation at Error and ends the process.
#define QLOG_ASSERT(condition, ...)                                                                 \
    do                                                                                              \
    {                                                                                               \
        if (!(condition))                                                                           \
        {                                                                                           \
            ::quorvel::driver::common::details::log_assertion_failed(                              \
                QUORVEL_LOCATION, __func__, #condition, ::quorvel::driver::common::to_string(__VA_ARGS__)); \
        }                                                                                           \
    } while (false)

/// Assertion on standard error: when `condition` fails, writes the source line,
/// the function, the condition and the explanation, then aborts.
#define QUORVEL_ASSERT(condition, ...)                                                              \
    do                                                                                              \
    {                                                                                               \
        if (!(condition))                                                                           \
        {                                                                                           \
            ::quorvel::driver::common::details::assertion_failed(                                  \
                __FILE__, __LINE__, __func__, #condition, ::quorvel::driver::common::to_string(__VA_ARGS__)); \
        }                                                                                           \
    } while (false)
