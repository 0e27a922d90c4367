/*
 * Reports a fixed version, build type and platform, and joins them with the commit signature into
 * a detailed version string. The test namespace builds a loopback address whose port comes from
 * the environment.
 */
#include <quorvel/driver/common/Version.hpp>

#include <quorvel/driver/common/String.hpp>

#include <cstdlib>
#include <cstring>

namespace quorvel {
namespace driver {
namespace common {

namespace details {

std::string detailed_version(const char* version, const char* commit, const char* osFamily, const char* buildType,
                             const char* architecture) {
    // On Linux the commit is empty, so the result is "20.1--Linux-Release-x86_64".
    std::string text = to_string(version, "-", commit, "-", osFamily);
    // An empty build type or architecture is left out together with its dash; the commit always
    // keeps both of its dashes.
    if (std::strlen(buildType) != 0) {
        text += to_string("-", buildType);
    }
    if (std::strlen(architecture) != 0) {
        text += to_string("-", architecture);
    }
    return text;
}

}  // namespace details

const char* getVersion() {
    return "20.1";
}

int getMajorVersion() {
    return 20;
}

const char* getBuildType() {
    return "Release";
}

#ifdef _WIN32

// "<first 7 hex digits of the commit>-<commit time in ISO 8601>", supplied by the build.
#ifndef QUORVEL_COMMIT_SIGNATURE
#define QUORVEL_COMMIT_SIGNATURE ""
#endif

const char* getCommitSignature() {
    return QUORVEL_COMMIT_SIGNATURE;
}

const char* getOsFamily() {
    return "Windows";
}

const char* getArchitecture() {
    return "x64";
}

#else

const char* getCommitSignature() {
    return "";
}

const char* getOsFamily() {
    return "Linux";
}

const char* getArchitecture() {
    return "x86_64";
}

#endif

std::string getDetailedVersion() {
    return details::detailed_version(getVersion(), getCommitSignature(), getOsFamily(), getBuildType(),
                                     getArchitecture());
}

namespace test {

int getTransportLayerPort() {
    const char* text = std::getenv("QUORVEL_TEST_PORT");
    if (text == nullptr) {
        // Used when QUORVEL_TEST_PORT is not set.
        return 8090;
    }
    int port = 0;
    from_string<int>(text, port);
    return port;
}

std::string getTransportLayerAddress() {
    return to_string("127.0.0.1:", getTransportLayerPort());
}

}  // namespace test
}  // namespace common
}  // namespace driver
}  // namespace quorvel
