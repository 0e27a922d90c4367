#pragma once

// A fixed-capacity stopwatch with named marks, used to explain slow operations.
// It lives on the stack of the operation that it measures; nothing in it throws.

#include <quorvel/driver/common/Timer.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace quorvel::driver::common {

template <std::size_t N>
class static_time_profiler {
public:
    // `name` is static text.
    explicit static_time_profiler(const char* name) noexcept : m_name(name) {
        for (auto& mark : m_marks) {
            mark = {-1, nullptr};
        }
    }

    // Records the elapsed milliseconds under `name` (static text); once all N marks are
    // used, further marks are reported on standard error and not recorded.
    void add(const char* name) noexcept {
        if (m_count < N) {
            m_marks[m_count] = {static_cast<std::int32_t>(m_timer.milliseconds().count()), name};
            ++m_count;
            return;
        }
        try {
            std::cerr << "# quorvel-driver-core: "
                      << "Cannot add entry to static time profiler: Max entries count: [" << N
                      << "], entry name: [" << text(name) << "]" << std::endl;
        } catch (...) {
            try {
                std::cerr << "# quorvel-driver-core: " << boost::current_exception_diagnostic_information()
                          << std::endl;
            } catch (...) {
            }
        }
    }

    // "<name>(<count>):" followed by "<ms>:<mark>;" for every recorded mark; "" on failure.
    std::string dump_inline() const noexcept {
        try {
            std::stringstream out;
            out << text(m_name) << "(" << m_count << "):";
            for (std::size_t i = 0; i < m_count; ++i) {
                out << m_marks[i].first << ":" << text(m_marks[i].second) << ";";
            }
            return out.str();
        } catch (...) {
            return std::string();
        }
    }

    // The stopwatch started when the profiler was created.
    const Timer& timer() const noexcept { return m_timer; }

private:
    // A null name would put the stream into its bad state (for std::cerr, for good).
    static const char* text(const char* value) noexcept { return value != nullptr ? value : ""; }

    const char* m_name;
    std::array<std::pair<std::int32_t, const char*>, N> m_marks;
    std::size_t m_count = 0;
    Timer m_timer;
};

} // namespace quorvel::driver::common
