#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

using namespace quorvel::driver;
using namespace quorvel::driver::common;

namespace {

// Every open rebuilds the four transport parameters: a value left out (NULL,
// 0 or less) takes its default, whatever was set before.
void applyTransportParams(nexo::NexoConfig& config, const Zerv_PoiConfiguration& poi) {
    nexo::TransportLayerParams params;
    params.tc1Timeout = nexo::TransportLayerParams::DEFAULT_TC1_TIMEOUT_MS;
    params.tc2Timeout = nexo::TransportLayerParams::DEFAULT_TC2_TIMEOUT_MS;
    params.maxMessageSize = nexo::TransportLayerParams::DEFAULT_MAX_MESSAGE_SIZE;
    params.address.clear();
    if (poi.address != nullptr) {
        params.address = poi.address;
    }
    if (poi.maxSize > 0) {
        params.maxMessageSize = static_cast<std::uint64_t>(poi.maxSize);
    }
    if (poi.tc1 > 0) {
        params.tc1Timeout = poi.tc1;
    }
    if (poi.tc2 > 0) {
        params.tc2Timeout = poi.tc2;
    }
    config.setTransportLayerParams(params);
}

std::string configurationXml(const nexo::NexoConfig& config) {
    auto tree = config.options.tree().session();
    return ptree_to_xml(*tree, XmlSettings{true, true, std::string("config")});
}

}  // namespace

extern "C" Zerv_Error Zerv_open(void* handle, const Zerv_EcrConfiguration* ecrConfiguration,
                                const Zerv_PoiConfiguration* poiConfiguration) {
    if (call_frame::isNull(ecrConfiguration, "ecrConfiguration") ||
        call_frame::isNull(poiConfiguration, "poiConfiguration")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    return static_cast<Zerv_Error>(call_frame::run(handle, "Zerv_open", "", [&](DriverContext& context) {
        DriverBusyScope scope = context.busyGuard().lock(DriverBusyGuard::TASK_OPEN);
        core::CoreExchangeService& ces = context.ces();
        nexo::NexoConfig& config = ces.config();

        driver_adapters::apply(config, *ecrConfiguration);
        applyTransportParams(config, *poiConfiguration);
        QLOG(Debug) << "Driver initialized with config: " << std::endl << configurationXml(config);
        config.verify();
        ces.clearTransactionState();

        // Each switch is read when its step comes, so a diagnostic option set earlier decides.
        if (config.connect.get()) {
            ces.connect();
        } else {
            QLOG(Warning) << "Connect skipped.";
        }
        if (config.login.get()) {
            ces.login();
        } else {
            QLOG(Warning) << "Login skipped.";
        }
        if (config.ping.get()) {
            ces.pingConfiguration();
        } else {
            QLOG(Warning) << log_param_helper("ping-heartbeat") << "Ping heartbeat skipped.";
        }
        return static_cast<int>(Zerv_Error_NONE);
    }));
}
