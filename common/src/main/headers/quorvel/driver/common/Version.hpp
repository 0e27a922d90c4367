#pragma once

#include <string>

namespace quorvel {
namespace driver {
namespace common {

// Build constants of this library.
const char* getVersion();
int getMajorVersion();
const char* getBuildType();
const char* getCommitSignature();
const char* getOsFamily();
const char* getArchitecture();

// "<version>-<commit>-<os>[-<build type>][-<architecture>]", e.g. "20.1--Linux-Release-x86_64".
std::string getDetailedVersion();

namespace details {

// The detailed version text of the given build constants.
std::string detailed_version(const char* version, const char* commit, const char* osFamily, const char* buildType,
                             const char* architecture);

}  // namespace details

namespace test {

// Local TCP port of a test terminal: QUORVEL_TEST_PORT, or 8090 when it is not set.
int getTransportLayerPort();

// "127.0.0.1:<test port>".
std::string getTransportLayerAddress();

}  // namespace test
}  // namespace common
}  // namespace driver
}  // namespace quorvel
