#include <quorvel/driver/CallFrame.hpp>
#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Errors.hpp>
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

// The open's run in the core service, from its ticket until it lets the
// guard go, and its claim on the guard: a close meanwhile knows that its
// interruption ends a running open, and one that gets the guard later finds
// the open ended.
class OpenRun {
public:
    explicit OpenRun(DriverContext& context)
        : m_context(context), m_ticket(context.ces().beginOpen()), m_scope(nullptr, false, {}) {}
    // On every way out the run ends before the guard is let go: a close that
    // got the guard in between would take the finished open for one still
    // starting.
    ~OpenRun() {
        m_context.ces().endOpen();
        m_scope.unlock();
        m_context.openGuardReleased();
    }
    OpenRun(const OpenRun&) = delete;
    OpenRun& operator=(const OpenRun&) = delete;

    core::CoreExchangeService::OpenTicket ticket() const { return m_ticket; }
    // Claims the guard until the run ends; fails as busy while it is held.
    void claimGuard() { m_scope = m_context.busyGuard().lock(DriverBusyGuard::TASK_OPEN); }

private:
    DriverContext& m_context;
    const core::CoreExchangeService::OpenTicket m_ticket;
    DriverBusyScope m_scope;
};

}  // namespace

extern "C" Zerv_Error Zerv_open(void* handle, const Zerv_EcrConfiguration* ecrConfiguration,
                                const Zerv_PoiConfiguration* poiConfiguration) {
    if (call_frame::isNull(ecrConfiguration, "ecrConfiguration") ||
        call_frame::isNull(poiConfiguration, "poiConfiguration")) {
        return Zerv_Error_PARAM_IS_NULL;
    }
    return static_cast<Zerv_Error>(call_frame::run(handle, "Zerv_open", "", [&](DriverContext& context) {
        core::CoreExchangeService& ces = context.ces();
        // Taken before the guard: a close or destroy that finds the guard held
        // by this open, or that comes before this open claims it, interrupts it.
        OpenRun run(context);
        const core::CoreExchangeService::OpenTicket ticket = run.ticket();
        context.openTicketTaken();
        run.claimGuard();
        nexo::NexoConfig& config = ces.config();
        try {
            driver_adapters::apply(config, *ecrConfiguration);
            applyTransportParams(config, *poiConfiguration);
            QLOG(Debug) << "Driver initialized with config: " << std::endl << configurationXml(config);
            config.verify();
            ces.clearTransactionState();

            // Each switch is read when its step comes, so a diagnostic option set earlier decides.
            if (config.connect.get()) {
                ces.connect(ticket);
            } else {
                QLOG(Warning) << "Connect skipped.";
            }
            ces.checkOpen(ticket);
            if (config.login.get()) {
                ces.login();
            } else {
                QLOG(Warning) << "Login skipped.";
            }
            ces.checkOpen(ticket);
            if (config.ping.get()) {
                ces.pingConfiguration(ticket);
            } else {
                QLOG(Warning) << log_param_helper("ping-heartbeat") << "Ping heartbeat skipped.";
            }
            ces.checkOpen(ticket);
        } catch (const common::ERTR02&) {
            // The interruption's own error, or a broken connection (a close's
            // disconnect among others): the code is already the right one.
            ces.endOpenIfInterrupted(ticket);
            throw;
        } catch (...) {
            // A step that failed because a close or destroy interrupted the
            // open (a dropped transport service, say) ends as the
            // interruption: disconnected, with the broken-connection error.
            ces.checkOpen(ticket);
            throw;
        }
        return static_cast<int>(Zerv_Error_NONE);
    }));
}
