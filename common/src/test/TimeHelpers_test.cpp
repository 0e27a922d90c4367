/*
 * Tests the time helpers: ISO 8601 text with milliseconds and the local UTC offset under several
 * zones, TimeRange bounds, containment and intersection, and the wrappers around localtime_r,
 * strftime and mktime. Those wrappers throw Exception on failure. TimeZone sets TZ for a test's
 * scope and restores it afterwards, so results do not depend on the machine's zone.
 */
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/TimeHelpers.hpp>

#include "ValuesTestSupport.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <string>
#include <vector>

namespace quorvel::driver::common {
namespace {

using values_test::failure_of;
using boost::chrono::milliseconds;
using boost::chrono::nanoseconds;

// Sets the process's time zone for the scope of the test.
class TimeZone
{
public:
    explicit TimeZone(const char* tz)
    {
        // The previous TZ is copied into a string before setenv runs, since the pointer returned
        // by getenv may not survive changes to the environment.
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (m_hadOld)
        {
            m_old = old;
        }
        setenv("TZ", tz, 1);
        // tzset makes the C library reread TZ, so later local-time calls use the new zone.
        tzset();
    }
    ~TimeZone()
    {
        if (m_hadOld)
        {
            setenv("TZ", m_old.c_str(), 1);
        }
        else
        {
            // If TZ was absent before, it is removed again rather than left set.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

TEST(TimeHelpers, IsoTextUnderSeveralZones)
{
    using boost::posix_time::microseconds;
    const boost::posix_time::ptime base(boost::gregorian::date(2024, 7, 4),
                                        boost::posix_time::hours(9) + boost::posix_time::minutes(5)
                                            + boost::posix_time::seconds(3));
    struct Case
    {
        const char* tz;
        long micros;
        const char* text;
    };
    // POSIX TZ offsets count west as positive, so <+02>-2 is two hours east and prints +02:00.
    // Microseconds are truncated to milliseconds: 999 gives .000 and 12345 gives .012.
    const std::vector<Case> cases = {
        {"<+02>-2", 5000, "2024-07-04T09:05:03.005+02:00"},
        {"<+02>-2", 999, "2024-07-04T09:05:03.000+02:00"},
        {"<+02>-2", 123456, "2024-07-04T09:05:03.123+02:00"},
        {"<+02>-2", 12345, "2024-07-04T09:05:03.012+02:00"},
        {"<-0530>5:30", 0, "2024-07-04T09:05:03.000-05:30"},
        {"UTC0", 999999, "2024-07-04T09:05:03.999+00:00"},
        {"<+0545>-5:45", 0, "2024-07-04T09:05:03.000+05:45"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tz);
        TimeZone zone(c.tz);
        EXPECT_EQ(c.text, get_iso8601_extended_human_readable_string(base + microseconds(c.micros)));
    }

    TimeZone zone("<-0530>5:30");
    EXPECT_EQ("-05:30", get_utc_offset_string("%+%H:%M"));
    EXPECT_EQ(-(boost::posix_time::hours(5) + boost::posix_time::minutes(30)), get_utc_offset());
    // The current time is unknown, so only the shape of its text and the zone suffix are checked.
    const std::string now = get_iso8601_extended_human_readable_string();
    // YYYY-MM-DDTHH:MM:SS.fff-05:30
    const std::string pattern = "dddd-dd-ddTdd:dd:dd.ddd-05:30";
    ASSERT_EQ(pattern.size(), now.size()) << now;
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        EXPECT_TRUE(pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(now[i])) != 0 : pattern[i] == now[i])
            << now;
    }
}

TEST(TimeHelpers, TimeRangeBoundsAndIntersection)
{
    const TimeRange second(milliseconds(1000));
    const auto t = second.begin();
    EXPECT_EQ(milliseconds(1000), second.milliseconds());
    EXPECT_TRUE(second.contains(t));
    EXPECT_TRUE(second.contains(t + milliseconds(1000)));
    // Both ends are included: the end itself is inside the range, but one nanosecond beyond it is
    // not.
    EXPECT_FALSE(second.contains(t + milliseconds(1000) + nanoseconds(1)));
    EXPECT_FALSE(second.contains(t - nanoseconds(1)));

    const TimeRange::time_point zero;
    auto range = [&](int from, int to) { return TimeRange(zero + milliseconds(from), zero + milliseconds(to)); };
    const TimeRange overlap = range(0, 10).intersection(range(5, 20));
    EXPECT_TRUE(overlap.begin() == zero + milliseconds(5) && overlap.end() == zero + milliseconds(10));
    const TimeRange apart = range(0, 10).intersection(range(20, 30));
    // Disjoint ranges give an intersection whose begin lies after its end, with a negative length:
    // begin 20 and end 10 yield -10 ms. Such a range contains no point.
    EXPECT_TRUE(apart.begin() == zero + milliseconds(20) && apart.end() == zero + milliseconds(10));
    EXPECT_EQ(milliseconds(-10), apart.milliseconds());
    for (int ms : {0, 10, 15, 20, 30})
    {
        EXPECT_FALSE(apart.contains(zero + milliseconds(ms)));
    }
    // Lengths are truncated toward zero to whole milliseconds: 999999 ns gives 0 in either
    // direction.
    EXPECT_EQ(milliseconds(0), TimeRange(zero, zero + nanoseconds(999999)).milliseconds());
    EXPECT_EQ(milliseconds(0), TimeRange(zero + nanoseconds(999999), zero).milliseconds());

    // Containment includes equal bounds; a range sticking out on either side is not contained.
    EXPECT_TRUE(range(2, 8).contains(range(2, 8)));
    EXPECT_TRUE(range(2, 8).contains(range(3, 5)));
    EXPECT_FALSE(range(2, 8).contains(range(1, 5)));
    EXPECT_FALSE(range(2, 8).contains(range(3, 9)));
}

TEST(TimeHelpers, SafeWrappers)
{
    TimeZone zone("UTC0");
    // Under UTC0, 86400 + 3600 seconds is one day and one hour after the epoch. That gives tm_year
    // 70 (1970), day 2 and hour 1, and mktime_safe maps it back to the same count.
    tm value = localtime_safe(86400 + 3600);
    EXPECT_EQ(70, value.tm_year);
    EXPECT_EQ(2, value.tm_mday);
    EXPECT_EQ(1, value.tm_hour);
    EXPECT_EQ("1970-01-02 01", strftime_safe("%Y-%m-%d %H", value));
    EXPECT_EQ(86400 + 3600, mktime_safe(value));

    // std::strftime returns 0 both for an empty result and for one that does not fit, and
    // strftime_safe reports either case as a failure quoting the format.
    EXPECT_EQ("std::strftime has failed for formatStr: []", failure_of<Exception>([&] { strftime_safe("", value); }));
    const std::string tooLong(200, 'x');
    EXPECT_EQ("std::strftime has failed for formatStr: [" + tooLong + "]",
              failure_of<Exception>([&] { strftime_safe(tooLong.c_str(), value); }));
    tm invalid{};
    invalid.tm_year = 2147483647;
    invalid.tm_mon = 2147483647;
    // A year and month at the int maximum cannot be represented, so mktime fails.
    EXPECT_EQ("mktime has failed.", failure_of<Exception>([&] { mktime_safe(invalid); }));
    // The largest time_t cannot be converted to a broken-down time. Only the message prefix is
    // compared, since the errno that follows it is left unchecked.
    EXPECT_EQ(0u, failure_of<Exception>([] { localtime_safe(std::numeric_limits<time_t>::max()); })
                      .find("localtime_r has failed. Errno: ["));
}

} // namespace
} // namespace quorvel::driver::common
