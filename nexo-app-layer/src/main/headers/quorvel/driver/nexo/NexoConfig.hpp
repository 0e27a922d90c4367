#pragma once

// The driver configuration: typed options bound to the dotted paths of one
// option tree. Member names follow the configuration keys, so the key
// "timeout.watchdog" is the member timeout.watchdog.

#include <quorvel/driver/common/Option.hpp>
#include <quorvel/driver/nexo/TransportLayerCommon.hpp>

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace quorvel {
namespace driver {
namespace nexo {

class NexoConfig {
public:
    template <typename T>
    using Required = common::Option<T, true, true>; // with default, or required when it has none
    template <typename T>
    using Optional = common::Option<T, false, true>; // no default; try_get() is empty while unset

    struct SaleSoftware : common::OptionNode {
        explicit SaleSoftware(common::OptionNode* parent);
        Required<std::string> provider_id;
        Required<std::string> app_name;
        Required<std::string> app_version;
        Optional<std::string> component_description;
    };

    struct TransportParams : common::OptionNode {
        explicit TransportParams(common::OptionNode* parent);
        Required<std::int32_t> tc1;
        Required<std::int32_t> tc2;
        Required<std::uint64_t> max_size;
        Required<std::string> address;
    };

    struct KeepAlive : common::OptionNode {
        explicit KeepAlive(common::OptionNode* parent);
        Required<bool> enable;
        Required<std::int32_t> cnt;
        Required<std::int32_t> idle;  // seconds
        Required<std::int32_t> intvl; // seconds
    };

    struct TransportLayer : common::OptionNode {
        explicit TransportLayer(common::OptionNode* parent);
        Required<TransportLayerType> type;
        TransportParams params;
        KeepAlive keep_alive;
    };

    struct Timeout : common::OptionNode { // all in milliseconds
        explicit Timeout(common::OptionNode* parent);
        Required<std::int32_t> watchdog;
        Required<std::int32_t> watchdog_margin;
        Required<std::int32_t> one_shot;
        Required<std::int32_t> balance_inquiry;
        Required<std::int32_t> activation_default;
        Required<std::int32_t> update_default;
        Required<std::int32_t> reversal;
        Required<std::int32_t> acquisition_standalone;
        Required<std::int32_t> pin_change;
        Required<std::int32_t> transaction;
        Required<std::int32_t> check;
        Required<std::int32_t> cached_messages_buffering;
        Required<std::int32_t> card_acquisition_margin;
    };

    // Bound with the dotted paths "service_id.init" and "service_id.strict".
    struct ServiceId {
        explicit ServiceId(common::OptionNode* root);
        Required<std::uint64_t> init;
        Required<bool> strict;
    };

    struct Diagnosis : common::OptionNode {
        explicit Diagnosis(common::OptionNode* parent);
        Optional<std::int32_t> card_acquisition_hang; // ms
        Optional<bool> abort_request_drop;
    };

    // Binds every option and writes every default into a new tree.
    NexoConfig();
    // A deep copy: the copy holds every value of the source (set or default) in its own tree.
    NexoConfig(const NexoConfig& other);
    NexoConfig& operator=(const NexoConfig&) = delete;
    ~NexoConfig();

    // Checks what the driver needs before it connects; raises ERTR_MESSAGE_PARSING_ERROR.
    void verify() const;

    TransportLayerParams getTransportLayerParams() const;
    void setTransportLayerParams(const TransportLayerParams& params);

    // Absent when keep-alive is switched off.
    boost::optional<common::KeepAliveSettings> getKeepAliveSettings() const;

    // The option tree (declared first: every option below is bound to it).
    common::OptionsContainer options;

    Required<std::string> sale_id;
    Required<std::string> poi_id;
    Required<std::string> op_lang;
    Optional<std::string> op_id;
    SaleSoftware sale_software;
    Required<bool> sale_printer;
    TransportLayer transport_layer;
    Timeout timeout;
    Required<bool> connect;
    Required<bool> login;
    Required<bool> ping;
    ServiceId service_id;
    Required<bool> validate_utf8;
    Required<bool> cached_messages_remove;
    Diagnosis diagnosis;
};

} // namespace nexo
} // namespace driver
} // namespace quorvel
