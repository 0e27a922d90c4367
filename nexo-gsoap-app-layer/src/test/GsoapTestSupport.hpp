#pragma once

// Helpers shared by the codec tests of this module.

#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapSchema.hpp>

#include <fstream>
#include <sstream>
#include <string>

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

/// Fills the sale-side identification every request document carries.
inline void configure_sale(NexoConfig& config, const std::string& providerId = "Shop")
{
    config.sale_id.set("S1");
    config.poi_id.set("P1");
    config.op_lang.set("en");
    config.sale_software.provider_id.set(providerId);
    config.sale_software.app_name.set("Till");
    config.sale_software.app_version.set("2.1");
}

/// A text owned by the given context, for building schema objects by hand.
inline std::string* gsoap_text(soap* soap, const std::string& value)
{
    std::string* result = soap_new_std__string(soap);
    *result = value;
    return result;
}

} // namespace quorvel::driver::nexo::gsoap::testing
