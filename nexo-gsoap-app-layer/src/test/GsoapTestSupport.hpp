#pragma once

// Helpers shared by the codec tests of this module.

#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <boost/signals2/connection.hpp>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::driver::nexo::gsoap::testing {

/// Records every log entry emitted while it lives.
using GsoapLogCapture = common::testing::LogCapture;

/// The four namespace declarations every document root carries.
inline const std::string& gsoap_root_namespaces()
{
    static const std::string text =
        " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
    return text;
}

/// Reads a file of src/test/data whole.
inline std::string gsoap_test_data(const std::string& name)
{
    std::ifstream file(std::string(QUORVEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace quorvel::driver::nexo::gsoap::testing
