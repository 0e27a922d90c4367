/*
 * Provides TimeRange, a span between two clock points, along with wrappers around C time calls
 * that throw on failure. It also computes the local UTC offset and formats a time as ISO 8601 with
 * milliseconds and that offset.
 */
#include <quorvel/driver/common/TimeHelpers.hpp>

#include <quorvel/driver/common/Exception.hpp>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <locale>
#include <sstream>

namespace quorvel {
namespace driver {
namespace common {

TimeRange::TimeRange(const boost::chrono::milliseconds& duration) : m_begin(clock::now()), m_end(m_begin + duration) {}

TimeRange::TimeRange(time_point begin, time_point end) : m_begin(begin), m_end(end) {}

boost::chrono::milliseconds TimeRange::milliseconds() const {
    return boost::chrono::duration_cast<boost::chrono::milliseconds>(m_end - m_begin);
}

// When the ranges do not overlap, end falls before begin and milliseconds() is negative.
TimeRange TimeRange::intersection(const TimeRange& other) const {
    return TimeRange(std::max(m_begin, other.m_begin), std::min(m_end, other.m_end));
}

bool TimeRange::contains(time_point t) const {
    // Both bounds are inclusive.
    return !(t < m_begin) && !(t > m_end);
}

bool TimeRange::contains(const TimeRange& other) const {
    return !(other.m_begin < m_begin) && !(other.m_end > m_end);
}

time_t mktime_safe(tm& value) {
    const time_t result = std::mktime(&value);
    if (result == static_cast<time_t>(-1)) {
        QUORVEL_THROW(Exception("mktime has failed."));
    }
    return result;
}

std::string strftime_safe(const char* format, const tm& value) {
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof(buffer), format, &value);
    // strftime returns 0 both when the result and its NUL do not fit in 128 bytes and when the
    // result is empty; either case throws.
    if (length == 0) {
        QUORVEL_THROW(Exception(to_string("std::strftime has failed for formatStr: [", format, "]")));
    }
    return std::string(buffer, length);
}

tm localtime_safe(const time_t& when) {
    tm result{};
    if (localtime_r(&when, &result) == nullptr) {
        const int error = errno;
        QUORVEL_THROW(Exception(to_string("localtime_r has failed. Errno: [", error, "].")));
    }
    return result;
}

boost::posix_time::time_duration get_utc_offset() {
    const time_t now = std::time(nullptr);
    tm local{};
    tm utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    const boost::posix_time::ptime localTime = boost::posix_time::ptime_from_tm(local);
    const boost::posix_time::ptime utcTime = boost::posix_time::ptime_from_tm(utc);
    // Both broken-down times are read as if they were UTC, so local 14:00 against UTC 12:00 gives
    // +02:00.
    return localTime - utcTime;
}

std::string get_utc_offset_string(const std::string& format) {
    std::ostringstream out;
    // The locale takes ownership of the facet and deletes it.
    auto* facet = new boost::posix_time::time_facet();
    facet->time_duration_format(format.c_str());
    out.imbue(std::locale(out.getloc(), facet));
    out << get_utc_offset();
    return out.str();
}

std::string get_iso8601_extended_human_readable_string(const boost::posix_time::ptime& time) {
    const boost::gregorian::date date = time.date();
    const boost::posix_time::time_duration timeOfDay = time.time_of_day();
    // For 12:00:05.123456, this is 123456 microseconds, written below as 123.
    const long long microsecondsOfSecond =
        timeOfDay.total_microseconds() - static_cast<long long>(timeOfDay.total_seconds()) * 1000000LL;
    std::ostringstream out;
    out << std::setfill('0') << std::setw(4) << static_cast<int>(date.year()) << '-' << std::setw(2)
        << static_cast<int>(date.month()) << '-' << std::setw(2) << static_cast<int>(date.day()) << 'T'
        << std::setw(2) << timeOfDay.hours() << ':' << std::setw(2) << timeOfDay.minutes() << ':' << std::setw(2)
        << timeOfDay.seconds() << '.' << std::setw(3) << (microsecondsOfSecond / 1000)
        << get_utc_offset_string("%+%H:%M");
    return out.str();
}

std::string get_iso8601_extended_human_readable_string() {
    // The time is local, and the offset is computed separately at the moment of the call.
    return get_iso8601_extended_human_readable_string(boost::posix_time::microsec_clock::local_time());
}

}  // namespace common
}  // namespace driver
}  // namespace quorvel
