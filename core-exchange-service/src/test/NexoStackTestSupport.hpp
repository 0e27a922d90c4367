/*
 * Every helper here feeds NexoStack directly, with no connection involved. engine_config gives
 * each stack its settings. diagnosis_response and bytes_of turn a document with a chosen ServiceID
 * into the raw bytes that slot_onReceived takes. failure_of runs a call and returns its outcome as
 * plain values, so a test can compare exception classes and texts without writing try blocks.
 * elapsed_ms shows that a read returned or failed long before its range ended.
 */
#pragma once

// Helpers shared by the protocol engine's tests: a configuration that the codec
// accepts, received documents with chosen service identifiers, and the outcome
// of a call that is expected to fail.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/core/NexoStack.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>

#include <boost/exception/get_error_info.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::driver::core::testing {

// Defaults to a blocking TCP client at a loopback address, with keep-alive off and service
// identifiers starting at 100; the S1 and P1 set here match the SaleID and POIID written by
// diagnosis_response.
inline nexo::NexoConfig engine_config(const std::string& address = "127.0.0.1:1",
                                      nexo::TransportLayerType type = nexo::TransportLayerType::TCP_BLOCKING_CLIENT)
{
    nexo::NexoConfig config;
    config.sale_id.set("S1");
    config.poi_id.set("P1");
    config.op_lang.set("en");
    config.sale_software.provider_id.set("Shop");
    config.sale_software.app_name.set("Till");
    config.sale_software.app_version.set("2.1");
    config.transport_layer.type.set(type);
    config.transport_layer.params.address.set(address);
    config.transport_layer.params.tc1.set(2000);
    config.transport_layer.keep_alive.enable.set(false);
    config.service_id.init.set(100);
    return config;
}

// Only the ServiceID varies between calls; the serial number SN-123 is what tests check after the
// body is decoded.
inline std::string diagnosis_response(std::uint64_t serviceId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SaleToPOIResponse>\n"
           "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Diagnosis\" MessageType=\"Response\" "
           "ServiceID=\"" +
           std::to_string(serviceId) +
           "\" SaleID=\"S1\" POIID=\"P1\"></MessageHeader>\n"
           "<DiagnosisResponse><Response Result=\"Success\"></Response>"
           "<POISerialNumber>SN-123</POISerialNumber><PendingTransactionsCount>3</PendingTransactionsCount>"
           "</DiagnosisResponse>\n</SaleToPOIResponse>\n";
}

// Copies each character as one byte and adds no terminator; an empty string gives a length-0
// frame.
inline std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// What a call threw: its class (by the first matching probe), message and time-out detail.
struct Failure
{
    // Stays false when the call returns normally, and the other fields then keep their defaults.
    bool thrown = false;
    std::string kind;
    std::string what;
    // Stays -1 unless the exception carries a tag_timeout_ms value.
    long timeoutMs = -1;
    // Filled only for common::Exception; a plain std::exception leaves it empty.
    std::string diagnostic;
};

// common::Exception is caught before std::exception so its class, diagnostic and time-out are
// recorded; exceptions of neither type propagate out of this function.
inline Failure failure_of(const std::function<void()>& call)
{
    Failure f;
    try
    {
        call();
    }
    catch (const common::Exception& e)
    {
        f.thrown = true;
        f.what = e.what();
        f.diagnostic = boost::diagnostic_information(e);
        if (const std::int64_t* t = boost::get_error_info<common::tag_timeout_ms>(e))
        {
            f.timeoutMs = *t;
        }
        // The probes run in this order and the first match wins, so an exception matching several
        // is named by the earliest; any other common::Exception is recorded as "Exception".
        if (dynamic_cast<const common::ERTR01*>(&e))
            f.kind = "ERTR01";
        else if (dynamic_cast<const common::ERTR02*>(&e))
            f.kind = "ERTR02";
        else if (dynamic_cast<const common::ERTR03*>(&e))
            f.kind = "ERTR03";
        else if (dynamic_cast<const common::ERTR_RECEIVE_TIMEOUT*>(&e))
            f.kind = "ERTR_RECEIVE_TIMEOUT";
        else if (dynamic_cast<const common::ERTR_MALFORMED_DATA*>(&e))
            f.kind = "ERTR_MALFORMED_DATA";
        else
            f.kind = "Exception";
    }
    catch (const std::exception& e)
    {
        f.thrown = true;
        f.kind = "std::exception";
        f.what = e.what();
    }
    return f;
}

inline long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    // duration_cast truncates, so 9.9 ms reads as 9.
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

} // namespace quorvel::driver::core::testing
