/*
 * Builds one log statement per LogOperation and hands the finished text to the receivers of a
 * process-wide LogContext. The constructor creates a text stream only when the level reaches the
 * context's level, and output and manipulators go into that stream. The destructor escapes the
 * text, emits it as a LogEntry, then runs deferred actions such as the abort queued by LogAbort.
 * The assertion helpers print the failure and end the process.
 */
#include <quorvel/driver/common/Log.hpp>

#include <quorvel/driver/common/LogText.hpp>
#include <quorvel/driver/common/ThreadName.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <cstdlib>
#include <iostream>

namespace quorvel::driver::common {

LogContext& LogContext::instance()
{
    // Never destroyed: objects with static storage (driver instance registries,
    // runner threads) may still write log statements while the process exits.
    static LogContext* const context = new LogContext();
    return *context;
}

void set_log_level(LogLevel level)
{
    LogContext::instance().setLogLevel(level);
}

LogLevel get_log_level()
{
    return LogContext::instance().getLogLevel();
}

void LogLoc::operator()(LogOperation& operation) const
{
    // Replaces the location given to the constructor; the destructor reads it when building the
    // entry.
    operation.m_location = location;
}

void LogSkip(LogOperation& operation)
{
    // Turns the statement off: the destructor then emits nothing and skips every deferred action,
    // LogAbort's included.
    operation.m_stream.reset();
}

void LogDummy(LogOperation&) {}

void LogAbort(LogOperation& operation)
{
    // The pointer stays valid because deferred actions run in this statement's own destructor,
    // after its text was emitted.
    LogOperation* statement = &operation;
    operation.m_deferred.emplace_back([statement] {
        std::cerr << "####### Aborting due to fatal error..." << std::endl;
        if (statement->active())
        {
            const std::string text = statement->text();
            std::cout << "####### cout: Fatal error log content: " << text << std::endl;
            std::cerr << "####### cerr: Fatal error log content: " << text << std::endl;
        }
        std::cerr << "Abort!" << std::endl;
        std::cout.flush();
        std::cerr.flush();
        std::abort();
    });
}

LogOperation::LogOperation(LogLevel level, const char* location) noexcept : m_level(level), m_location(location)
{
    try
    {
        LogContext& context = LogContext::instance();
        // Every statement is timed, before the level check; one whose level value is below the
        // context's gets no stream.
        m_time = context.startTimer().milliseconds().count();
        if (static_cast<int>(level) < static_cast<int>(context.getLogLevel()))
        {
            return;
        }
        m_stream.emplace();
    }
    catch (...)
    {
        // Any failure leaves the statement without a stream, so the noexcept constructor never
        // throws.
        m_stream.reset();
    }
}

LogOperation::~LogOperation()
{
    if (!m_stream)
    {
        return;
    }
    try
    {
        LogContext* context = nullptr;
        bool hasReceiver = false;
        context = &LogContext::instance();
        // Without receivers no entry is built, but the deferred actions below still run.
        hasReceiver = !context->logSignal().empty();
        if (hasReceiver)
        {
            // Log lines quote what the terminal sent (documents, decoded data,
            // failure texts): control bytes and broken UTF-8 are shown escaped.
            LogEntry entry(m_level, m_time, get_thread_name(), m_location, escape_for_log(m_stream->str()));
            try
            {
                context->logSignal()(entry);
            }
            catch (...)
            {
                // A receiver's exception is reported here so that the deferred actions still run.
                std::cerr << "Log emission has failed with exception: "
                          << boost::current_exception_diagnostic_information() << std::endl;
            }
        }
        for (std::size_t i = 0; i < m_deferred.size(); ++i)
        {
            // Each action is copied before it is called, and the size is read on each pass, so an
            // action appended while the actions run also runs.
            const std::function<void()> action = m_deferred[i];
            action();
        }
    }
    catch (...)
    {
    }
}

std::string LogOperation::text() const
{
    return m_stream ? m_stream->str() : std::string();
}

LogOperation& LogOperation::operator<<(std::ostream& (*manipulator)(std::ostream&)) noexcept
{
    if (m_stream)
    {
        try
        {
            manipulator(*m_stream);
        }
        catch (...)
        {
        }
    }
    return *this;
}

LogOperation& LogOperation::operator<<(void (*manipulator)(LogOperation&)) noexcept
{
    // Called even when the statement has no stream; exceptions from it are swallowed to keep the
    // operator noexcept.
    try
    {
        manipulator(*this);
    }
    catch (...)
    {
    }
    return *this;
}

LogOperation& LogOperation::operator<<(const boost::system::error_code& code) noexcept
{
    // Error codes are written as "category:value (message)" through format.
    return *this << format(code);
}

namespace details {

void log_assertion_failed(const char* location, const char* function, const char* condition,
                          const std::string& explanation) noexcept
{
    {
        LogOperation statement(LogLevel::Error, location);
        // The statement's destructor, at the end of this block, runs LogAbort's deferred abort
        // when the statement has a stream.
        statement << LogAbort << LOG_PARAM_BEGIN << function << "][ASSERTION_FAILED][" << condition << "]: "
                  << explanation;
    }
    // Reached only when Error statements are not built: the process still ends.
    std::cerr << location << ": " << function << ": Assertion failed: [" << condition << "]: " << explanation
              << std::endl;
    std::abort();
}

void assertion_failed(const char* file, int line, const char* function, const char* condition,
                      const std::string& explanation) noexcept
{
    // Written to cerr directly, without going through the logging machinery.
    std::cerr << file << ":" << line << ": " << function << ": Assertion failed: [" << condition << "]: "
              << explanation << std::endl;
    std::abort();
}

} // namespace details

} // namespace quorvel::driver::common
