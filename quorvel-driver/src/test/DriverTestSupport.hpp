#pragma once

// Helpers of the interface's tests: a configuration pointing at a scripted
// terminal with short time-outs, a log callback that records the lines it
// receives, and the number of threads of the process.

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/testing/ScriptedTerminal.hpp>

#include <dirent.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver::testing {

struct Configuration {
    api_c::wrapper<Zerv_EcrConfiguration> ecr;
    api_c::wrapper<Zerv_PoiConfiguration> poi;

    explicit Configuration(const std::string& address) {
        ecr.assign(&Zerv_EcrConfiguration::saleId, "SALE-1");
        ecr.assign(&Zerv_EcrConfiguration::poiId, "POI-1");
        ecr.assign(&Zerv_EcrConfiguration::providerId, "quorvel");
        ecr.assign(&Zerv_EcrConfiguration::appName, "tests");
        ecr.assign(&Zerv_EcrConfiguration::appVersion, "1.0");
        ecr.assign(&Zerv_EcrConfiguration::opLang, "en");
        poi.assign(&Zerv_PoiConfiguration::address, address.c_str());
        poi->tc1 = 1000;
    }
};

// Records the lines a log callback receives (on the instance's log thread).
struct RecordingCallback {
    std::mutex mutex;
    std::vector<std::string> lines;

    static void callback(void* userData, Zerv_LogLevel /*level*/, const char* text) {
        auto* self = static_cast<RecordingCallback*>(userData);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.emplace_back(text);
    }

    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // Index of the first received line containing `text`, waiting for it (bounded); -1 when none came.
    long waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            const auto all = snapshot();
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (all[i].find(text) != std::string::npos) {
                    return static_cast<long>(i);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }
};

inline std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

// The handle's tag as log lines print it.
inline std::string tagOf(const void* handle) {
    std::stringstream out;
    out << "[drv:" << handle << "]";
    return out.str();
}

}  // namespace quorvel::driver::testing
