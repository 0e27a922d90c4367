#pragma once

#include <quorvel/driver/common/Timer.hpp>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <ctime>
#include <string>

namespace quorvel {
namespace driver {
namespace common {

// A closed interval of steady-clock time; both ends belong to it. Nothing keeps
// begin from lying after end: such an inverted range contains no instant.
class TimeRange {
public:
    using clock = boost::chrono::steady_clock;
    using time_point = clock::time_point;

    explicit TimeRange(const boost::chrono::milliseconds& duration);
    TimeRange(time_point begin, time_point end);

    time_point begin() const { return m_begin; }
    time_point end() const { return m_end; }

    // (end - begin) in milliseconds, truncated toward zero; negative when inverted.
    boost::chrono::milliseconds milliseconds() const;

    // The later begin and the earlier end; ranges that do not overlap give an inverted range.
    TimeRange intersection(const TimeRange& other) const;

    bool contains(time_point t) const;
    bool contains(const TimeRange& other) const;

private:
    time_point m_begin;
    time_point m_end;
};

// mktime of the value (normalised in place); raises on failure.
time_t mktime_safe(tm& value);

// strftime into a 128-byte buffer; raises when the text does not fit or is empty.
std::string strftime_safe(const char* format, const tm& value);

// localtime_r into a zero-initialised tm; raises on failure.
tm localtime_safe(const time_t& when);

// The local zone's offset from UTC now (positive east of Greenwich), in whole seconds.
boost::posix_time::time_duration get_utc_offset();

// The offset written with the date-time duration format, e.g. "%+%H:%M" -> "+02:00".
std::string get_utc_offset_string(const std::string& format);

// "YYYY-MM-DDTHH:MM:SS.fff" of the given local time, then the local zone's current UTC offset.
std::string get_iso8601_extended_human_readable_string(const boost::posix_time::ptime& time);

// The same for the current local time.
std::string get_iso8601_extended_human_readable_string();

}  // namespace common
}  // namespace driver
}  // namespace quorvel
