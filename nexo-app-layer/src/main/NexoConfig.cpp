/*
 * Declares the driver's configuration as a tree of named options: each nested group is an
 * OptionNode that binds its options under its own key with their defaults, and NexoConfig binds
 * the groups and the top-level options onto one root. Values live in that options tree, so copying
 * transfers the source tree instead of copying fields. verify checks the mandatory identifiers and
 * the transport limits and raises a message parsing error when one fails. The remaining methods
 * translate between the option fields and the plain TransportLayerParams and KeepAliveSettings
 * structures.
 */
#include <quorvel/driver/nexo/NexoConfig.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Validation.hpp>

#include <boost/property_tree/ptree.hpp>

namespace quorvel {
namespace driver {
namespace nexo {

using common::ERTR_MESSAGE_PARSING_ERROR;

// No defaults are given here; verify later requires provider_id, app_name and app_version to be
// non-empty.
NexoConfig::SaleSoftware::SaleSoftware(common::OptionNode* parent)
    : common::OptionNode(parent, "sale_software"),
      provider_id(this, "provider_id"),
      app_name(this, "app_name"),
      app_version(this, "app_version"),
      component_description(this, "component_description") {}

// The transport defaults come from TransportLayerParams, so the config and the plain structure
// start from the same values; the address defaults to port 7777 on the loopback address.
NexoConfig::TransportParams::TransportParams(common::OptionNode* parent)
    : common::OptionNode(parent, "params"),
      tc1(this, "tc1", TransportLayerParams::DEFAULT_TC1_TIMEOUT_MS),
      tc2(this, "tc2", TransportLayerParams::DEFAULT_TC2_TIMEOUT_MS),
      max_size(this, "max_size", TransportLayerParams::DEFAULT_MAX_MESSAGE_SIZE),
      address(this, "address", std::string("127.0.0.1:7777")) {}

// Keep-alive is on by default with count 1 and both idle and interval at 3; getKeepAliveSettings
// hands these out only while enable is true.
NexoConfig::KeepAlive::KeepAlive(common::OptionNode* parent)
    : common::OptionNode(parent, "keep_alive"),
      enable(this, "enable", true),
      cnt(this, "cnt", 1),
      idle(this, "idle", 3),
      intvl(this, "intvl", 3) {}

NexoConfig::TransportLayer::TransportLayer(common::OptionNode* parent)
    : common::OptionNode(parent, "transport_layer"),
      type(this, "type", TransportLayerType::TCP_CONCURRENT_CLIENT),
      params(this),
      keep_alive(this) {}

NexoConfig::Timeout::Timeout(common::OptionNode* parent)
    : common::OptionNode(parent, "timeout"),
      watchdog(this, "watchdog", 5000),
      watchdog_margin(this, "watchdog_margin", 3000),
      one_shot(this, "one_shot", 3000),
      balance_inquiry(this, "balance_inquiry", 300000),
      activation_default(this, "activation_default", 600000),
      update_default(this, "update_default", 600000),
      reversal(this, "reversal", 60000),
      acquisition_standalone(this, "acquisition_standalone", 1200000),
      pin_change(this, "pin_change", 300000),
      transaction(this, "transaction", 300000),
      check(this, "check", 300000),
      cached_messages_buffering(this, "cached_messages_buffering", 5000),
      card_acquisition_margin(this, "card_acquisition_margin", 100) {}

// Unlike the other groups this is not a node of its own: both options sit on the root under dotted
// keys, service_id.init and service_id.strict.
NexoConfig::ServiceId::ServiceId(common::OptionNode* root)
    : init(root, "service_id.init", std::uint64_t{0}), strict(root, "service_id.strict", false) {}

NexoConfig::Diagnosis::Diagnosis(common::OptionNode* parent)
    : common::OptionNode(parent, "diagnosis"),
      card_acquisition_hang(this, "card_acquisition_hang"),
      abort_request_drop(this, "abort_request_drop") {}

// options is initialised first because every other member binds to it; sale_id, op_lang and op_id
// get no default.
NexoConfig::NexoConfig()
    : options(),
      sale_id(&options, "sale_id"),
      poi_id(&options, "poi_id", std::string()),
      op_lang(&options, "op_lang"),
      op_id(&options, "op_id"),
      sale_software(&options),
      sale_printer(&options, "sale_printer", false),
      transport_layer(&options),
      timeout(&options),
      connect(&options, "connect", true),
      login(&options, "login", true),
      ping(&options, "ping", true),
      service_id(&options),
      validate_utf8(&options, "validate_utf8", false),
      cached_messages_remove(&options, "cached_messages_remove", true),
      diagnosis(&options) {}

NexoConfig::NexoConfig(const NexoConfig& other) : NexoConfig() {
    // Binding the options above wrote the defaults; the copy must hold the
    // source's values instead, so its whole tree replaces ours.
    boost::property_tree::ptree copy;
    {
        // The inner block closes the source's session before the target's is opened, so the two
        // are never held together.
        auto source = other.options.tree().session();
        copy = *source;
    }
    auto target = options.tree().session();
    // Swapping installs the copied source tree whole, replacing the defaults that the delegated
    // constructor wrote.
    target->swap(copy);
}

NexoConfig::~NexoConfig() = default;

void NexoConfig::verify() const {
    // op_lang must be exactly two characters, for example "en"; an empty sale_id or software field
    // raises before the transport is checked.
    common::not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(sale_id.get(), "SaleId (ECR ID)");
    common::expect_size_or_throw<ERTR_MESSAGE_PARSING_ERROR>(op_lang.get(), 2,
                                                             "OperatorLanguage (ISO 639-1 code)");
    common::not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(sale_software.provider_id.get(), "SaleSoftwareProviderId");
    common::not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(sale_software.app_name.get(),
                                                           "SaleSoftwareApplicationName");
    common::not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(sale_software.app_version.get(),
                                                           "SaleSoftwareApplicationVersion");

    // Transport values are checked through the same structure that getTransportLayerParams hands
    // out, so the checks see what callers will use.
    const TransportLayerParams params = getTransportLayerParams();
    common::not_empty_or_throw<ERTR_MESSAGE_PARSING_ERROR>(params.address, "TransportLayer::address");
    // The maximum message size and both timeouts are each compared against 0.
    common::expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR>(0, params.maxMessageSize,
                                                               "TransportLayer::maxMessageSize");
    common::expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR>(0, params.tc1Timeout, "TransportLayer::tc1Timeout");
    common::expect_bigger_or_throw<ERTR_MESSAGE_PARSING_ERROR>(0, params.tc2Timeout, "TransportLayer::tc2Timeout");
}

TransportLayerParams NexoConfig::getTransportLayerParams() const {
    TransportLayerParams params;
    // Plain field-by-field copy; setTransportLayerParams writes the same four options back.
    params.tc1Timeout = transport_layer.params.tc1.get();
    params.tc2Timeout = transport_layer.params.tc2.get();
    params.maxMessageSize = transport_layer.params.max_size.get();
    params.address = transport_layer.params.address.get();
    return params;
}

void NexoConfig::setTransportLayerParams(const TransportLayerParams& params) {
    transport_layer.params.tc1.set(params.tc1Timeout);
    transport_layer.params.tc2.set(params.tc2Timeout);
    transport_layer.params.max_size.set(params.maxMessageSize);
    transport_layer.params.address.set(params.address);
}

boost::optional<common::KeepAliveSettings> NexoConfig::getKeepAliveSettings() const {
    // A disabled keep-alive gives none, and the count, idle and interval options are then not
    // read.
    if (!transport_layer.keep_alive.enable.get()) {
        return boost::none;
    }
    common::KeepAliveSettings settings;
    settings.keepcnt = transport_layer.keep_alive.cnt.get();
    settings.keepidle = transport_layer.keep_alive.idle.get();
    settings.keepintvl = transport_layer.keep_alive.intvl.get();
    return settings;
}

} // namespace nexo
} // namespace driver
} // namespace quorvel
