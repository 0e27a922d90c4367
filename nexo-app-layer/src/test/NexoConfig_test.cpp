/*
 * Unit tests for NexoConfig, whose options are read and written through a shared property tree.
 * They check that construction writes exactly the listed defaults in order, that verify() reports
 * the first failing required option with an exact message, that the transport and keep-alive
 * helpers map to and from tree nodes, that enumerations are stored by name, and that a copied
 * configuration holds its own independent tree.
 */
#include <quorvel/driver/nexo/NexoConfig.hpp>

#include <quorvel/driver/common/Errors.hpp>

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::driver::nexo {
namespace {

using boost::property_tree::ptree;
using common::ERTR_MESSAGE_PARSING_ERROR;

// Copies the tree out of the session, so the test can inspect it after the session handle has gone
// out of scope.
ptree treeOf(const NexoConfig& config) {
    auto session = config.options.tree().session();
    return *session;
}

// Every default that construction writes, in the order it is written.
const std::vector<std::pair<std::string, std::string>> DEFAULTS = {
    {"poi_id", ""},
    {"sale_printer", "false"},
    {"transport_layer.type", "TCP_CONCURRENT_CLIENT"},
    {"transport_layer.params.tc1", "1000"},
    {"transport_layer.params.tc2", "1000"},
    {"transport_layer.params.max_size", "32768"},
    {"transport_layer.params.address", "127.0.0.1:7777"},
    {"transport_layer.keep_alive.enable", "true"},
    {"transport_layer.keep_alive.cnt", "1"},
    {"transport_layer.keep_alive.idle", "3"},
    {"transport_layer.keep_alive.intvl", "3"},
    {"timeout.watchdog", "5000"},
    {"timeout.watchdog_margin", "3000"},
    {"timeout.one_shot", "3000"},
    {"timeout.balance_inquiry", "300000"},
    {"timeout.activation_default", "600000"},
    {"timeout.update_default", "600000"},
    {"timeout.reversal", "60000"},
    {"timeout.acquisition_standalone", "1200000"},
    {"timeout.pin_change", "300000"},
    {"timeout.transaction", "300000"},
    {"timeout.check", "300000"},
    {"timeout.cached_messages_buffering", "5000"},
    {"timeout.card_acquisition_margin", "100"},
    {"connect", "true"},
    {"login", "true"},
    {"ping", "true"},
    {"service_id.init", "0"},
    {"service_id.strict", "false"},
    {"validate_utf8", "false"},
    {"cached_messages_remove", "true"},
};

// Flattens the tree into dotted leaf paths. The result is compared with DEFAULTS as a sequence, so
// both the set of options and the order they are written in are checked.
TEST(NexoConfig, ConstructionWritesEveryDefaultAndNothingElse) {
    const NexoConfig config;
    const ptree tree = treeOf(config);
    std::vector<std::pair<std::string, std::string>> leaves;
    std::function<void(const ptree&, const std::string&)> walk = [&](const ptree& node, const std::string& base) {
        for (const auto& child : node) {
            const std::string path = base.empty() ? child.first : base + "." + child.first;
            // A node with no children is a leaf. Nodes such as transport_layer only group other
            // nodes and are walked into.
            if (child.second.empty()) {
                leaves.emplace_back(path, child.second.data());
            } else {
                walk(child.second, path);
            }
        }
    };
    walk(tree, "");
    EXPECT_EQ(leaves, DEFAULTS);

    // The typed getter must read back the same defaults that the tree holds as strings.
    const TransportLayerParams params = config.getTransportLayerParams();
    EXPECT_EQ(params.tc1Timeout, 1000);
    EXPECT_EQ(params.tc2Timeout, 1000);
    EXPECT_EQ(params.maxMessageSize, 32768u);
    EXPECT_EQ(params.address, "127.0.0.1:7777");
    const auto keepAlive = config.getKeepAliveSettings();
    // Keep-alive is enabled by default, so the settings come back as count 1, idle 3 and interval
    // 3.
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(*keepAlive, (common::KeepAliveSettings{1, 3, 3}));
    EXPECT_EQ(config.transport_layer.type.get(), TransportLayerType::TCP_CONCURRENT_CLIENT);
    // These options have no default, so nothing is stored for them and try_get returns empty.
    EXPECT_FALSE(config.diagnosis.abort_request_drop.try_get());
    EXPECT_FALSE(config.diagnosis.card_acquisition_hang.try_get());
    EXPECT_FALSE(config.op_id.try_get());
    EXPECT_FALSE(config.sale_software.component_description.try_get());
    EXPECT_EQ(config.service_id.init.get(), 0u);
}

TEST(NexoConfig, DefaultTransportParamsValue) {
    const TransportLayerParams params;
    EXPECT_EQ(params, (TransportLayerParams{1000, 1000, 32768, ""}));
    EXPECT_EQ(TransportLayerParams::DEFAULT_TC1_TIMEOUT_MS, 1000);
    EXPECT_EQ(TransportLayerParams::DEFAULT_TC2_TIMEOUT_MS, 1000);
    EXPECT_EQ(TransportLayerParams::DEFAULT_MAX_MESSAGE_SIZE, 32768u);
}

// Sets the five options that verify() requires. sale_id has no default, so it must be set
// explicitly.
void fillRequired(NexoConfig& config) {
    config.sale_id.set("ECR-1");
    config.op_lang.set("en");
    config.sale_software.provider_id.set("Provider");
    config.sale_software.app_name.set("App");
    config.sale_software.app_version.set("1.0");
}

// parsingError tells which exception type the case expects. message is the exact what() text.
struct VerifyCase {
    const char* title;
    bool fillRequired;
    std::function<void(NexoConfig&)> change;
    bool parsingError; // false: the option read's own Exception
    std::string message;
};

TEST(NexoConfig, VerifyChecksInOrder) {
    // The combined cases pin the check order: the sale id first, then the language, the three
    // software fields, the address, the maximum size and the two time limits. When several options
    // are wrong, only the first one in that order is reported.
    const std::vector<VerifyCase> cases = {
        {"default configuration: sale_id not set", false, [](NexoConfig&) {}, false, "Cannot get option value: [sale_id]: value not set and default value is missing."},
        {"empty sale id", true, [](NexoConfig& c) { c.sale_id.set(""); }, true,
         "Expecting not empty value of: [SaleId (ECR ID)]."},
        {"three-letter language", true, [](NexoConfig& c) { c.op_lang.set("eng"); }, true,
         "Expecting exact size: [2] of: [OperatorLanguage (ISO 639-1 code)]."},
        {"one-letter language", true, [](NexoConfig& c) { c.op_lang.set("e"); }, true,
         "Expecting exact size: [2] of: [OperatorLanguage (ISO 639-1 code)]."},
        {"empty language before empty software", true, [](NexoConfig& c) {
             // Both values are empty, but the language is checked before the provider, so the
             // language is the one reported.
             c.op_lang.set("");
             c.sale_software.provider_id.set("");
         },
         true, "Expecting exact size: [2] of: [OperatorLanguage (ISO 639-1 code)]."},
        {"empty provider", true, [](NexoConfig& c) { c.sale_software.provider_id.set(""); }, true,
         "Expecting not empty value of: [SaleSoftwareProviderId]."},
        {"empty application name", true, [](NexoConfig& c) { c.sale_software.app_name.set(""); }, true,
         "Expecting not empty value of: [SaleSoftwareApplicationName]."},
        {"empty application version", true, [](NexoConfig& c) { c.sale_software.app_version.set(""); }, true,
         "Expecting not empty value of: [SaleSoftwareApplicationVersion]."},
        {"empty address before size and time limits", true, [](NexoConfig& c) {
             // All three transport values are invalid, and the address wins because it is checked
             // before the size and time limits.
             c.transport_layer.params.address.set("");
             c.transport_layer.params.max_size.set(0);
             c.transport_layer.params.tc2.set(0);
         },
         true, "Expecting not empty value of: [TransportLayer::address]."},
        {"zero maximum size", true, [](NexoConfig& c) { c.transport_layer.params.max_size.set(0); }, true,
         "Wrong value of: [TransportLayer::maxMessageSize]: It must be bigger than: [0], got: [0]."},
        {"negative connect limit", true, [](NexoConfig& c) { c.transport_layer.params.tc1.set(-5); }, true,
         "Wrong value of: [TransportLayer::tc1Timeout]: It must be bigger than: [0], got: [-5]."},
        {"zero read limit", true, [](NexoConfig& c) { c.transport_layer.params.tc2.set(0); }, true,
         "Wrong value of: [TransportLayer::tc2Timeout]: It must be bigger than: [0], got: [0]."},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh configuration for each case keeps one case's changes from leaking into the next.
        NexoConfig config;
        if (c.fillRequired) {
            fillRequired(config);
        }
        c.change(config);
        try {
            config.verify();
            ADD_FAILURE() << "verify() passed";
        } catch (const ERTR_MESSAGE_PARSING_ERROR& e) {
            EXPECT_TRUE(c.parsingError);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const common::Exception& e) {
            EXPECT_FALSE(c.parsingError);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(NexoConfig, VerifyPassesWithRequiredOptionsSet) {
    NexoConfig config;
    fillRequired(config);
    EXPECT_NO_THROW(config.verify());
    // A blank is a value: nothing is trimmed, and the language's letters are not checked.
    config.sale_id.set(" ");
    config.op_lang.set("1!");
    EXPECT_NO_THROW(config.verify());
}

TEST(NexoConfig, TransportParamsRoundTrip) {
    NexoConfig config;
    // Every field differs from its default, so a field that is dropped or swapped would show up in
    // the comparison.
    const TransportLayerParams written{2500, 750, 65536, "10.0.0.5:9000"};
    config.setTransportLayerParams(written);
    EXPECT_EQ(config.getTransportLayerParams(), written);
    // Numbers are stored in the tree as their decimal text.
    EXPECT_EQ(treeOf(config).get<std::string>("transport_layer.params.max_size"), "65536");
    EXPECT_EQ(treeOf(config).get<std::string>("transport_layer.params.address"), "10.0.0.5:9000");
}

TEST(NexoConfig, KeepAliveSwitchedOffKeepsItsValues) {
    NexoConfig config;
    config.transport_layer.keep_alive.cnt.set(5);
    // Disabling keep-alive hides the settings but leaves the stored count of 5 in place.
    config.transport_layer.keep_alive.enable.set(false);
    EXPECT_FALSE(config.getKeepAliveSettings());
    EXPECT_EQ(config.transport_layer.keep_alive.cnt.get(), 5);
    config.transport_layer.keep_alive.enable.set(true);
    // Enabling it again brings back the kept count with the default idle and interval values.
    EXPECT_EQ(*config.getKeepAliveSettings(), (common::KeepAliveSettings{5, 3, 3}));
}

TEST(NexoConfig, KeepAliveLogForm) {
    std::ostringstream off;
    // An empty settings value prints as "--", and a set one prints with a leading space and its
    // three labelled fields.
    off << boost::optional<common::KeepAliveSettings>();
    EXPECT_EQ(off.str(), "--");
    std::ostringstream on;
    on << boost::optional<common::KeepAliveSettings>(common::KeepAliveSettings{1, 3, 4});
    EXPECT_EQ(on.str(), " keepcnt: 1, keepidle: 3, keepintvl: 4");
}

TEST(NexoConfig, TransportTypeIsStoredByName) {
    NexoConfig config;
    // The enumeration is written as its name, not its number.
    config.transport_layer.type.set(TransportLayerType::DUMMY);
    EXPECT_EQ(treeOf(config).get<std::string>("transport_layer.type"), "DUMMY");
    EXPECT_EQ(config.transport_layer.type.get(), TransportLayerType::DUMMY);
    {
        // Writes an unknown name straight into the tree, going around the typed setter. The block
        // ends the session before the read that follows.
        auto session = config.options.tree().session();
        session->put("transport_layer.type", "UDP");
    }
    try {
        // The bad name is only noticed when the typed value is read, and it fails with the
        // enumeration lookup error.
        config.transport_layer.type.get();
        ADD_FAILURE() << "an unknown transport name was accepted";
    } catch (const common::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Value of given enum type: [TransportLayerType] is not found: [UDP].");
    }
}

// Sets a value other than the default in every node of the configuration.
void setEveryOption(NexoConfig& c) {
    c.sale_id.set("ECR-7");
    c.poi_id.set("POI-9");
    c.op_lang.set("pl");
    c.op_id.set("cashier-3");
    c.sale_software.provider_id.set("Provider");
    c.sale_software.app_name.set("Till");
    c.sale_software.app_version.set("4.2");
    c.sale_software.component_description.set("front desk");
    c.sale_printer.set(true);
    c.transport_layer.type.set(TransportLayerType::TCP_BLOCKING_SERVER);
    c.setTransportLayerParams(TransportLayerParams{111, 222, 333, "192.168.1.2:8000"});
    c.transport_layer.keep_alive.enable.set(false);
    c.transport_layer.keep_alive.cnt.set(4);
    c.transport_layer.keep_alive.idle.set(40);
    c.transport_layer.keep_alive.intvl.set(20);
    // The thirteen timeouts get 1 to 13 in the order listed, so watchdog reads 1 and
    // card_acquisition_margin reads 13.
    int value = 1;
    for (auto* option : {&c.timeout.watchdog, &c.timeout.watchdog_margin, &c.timeout.one_shot,
                         &c.timeout.balance_inquiry, &c.timeout.activation_default, &c.timeout.update_default,
                         &c.timeout.reversal, &c.timeout.acquisition_standalone, &c.timeout.pin_change,
                         &c.timeout.transaction, &c.timeout.check, &c.timeout.cached_messages_buffering,
                         &c.timeout.card_acquisition_margin}) {
        option->set(value++);
    }
    c.connect.set(false);
    c.login.set(false);
    c.ping.set(false);
    // An initial identifier wider than 32 bits checks that the stored value keeps its full width.
    c.service_id.init.set(9999999999ULL);
    c.service_id.strict.set(true);
    c.validate_utf8.set(true);
    c.cached_messages_remove.set(false);
    c.diagnosis.card_acquisition_hang.set(250);
    c.diagnosis.abort_request_drop.set(true);
}

TEST(NexoConfig, CopyKeepsEveryValueOfItsSource) {
    NexoConfig source;
    setEveryOption(source);
    // Copy construction must reproduce the whole tree, as the comparison of the two trees checks.
    const NexoConfig copy(source);
    EXPECT_EQ(treeOf(copy), treeOf(source));

    EXPECT_EQ(copy.sale_id.get(), "ECR-7");
    EXPECT_EQ(copy.poi_id.get(), "POI-9");
    EXPECT_EQ(copy.op_lang.get(), "pl");
    EXPECT_EQ(*copy.op_id.try_get(), "cashier-3");
    EXPECT_EQ(copy.sale_software.app_version.get(), "4.2");
    EXPECT_EQ(*copy.sale_software.component_description.try_get(), "front desk");
    EXPECT_TRUE(copy.sale_printer.get());
    EXPECT_EQ(copy.transport_layer.type.get(), TransportLayerType::TCP_BLOCKING_SERVER);
    EXPECT_EQ(copy.getTransportLayerParams(), (TransportLayerParams{111, 222, 333, "192.168.1.2:8000"}));
    EXPECT_FALSE(copy.getKeepAliveSettings());
    EXPECT_EQ(copy.transport_layer.keep_alive.intvl.get(), 20);
    EXPECT_EQ(copy.timeout.watchdog.get(), 1);
    // The last timeout in the loop's list, so it holds 13.
    EXPECT_EQ(copy.timeout.card_acquisition_margin.get(), 13);
    EXPECT_FALSE(copy.connect.get());
    EXPECT_FALSE(copy.login.get());
    EXPECT_FALSE(copy.ping.get());
    EXPECT_EQ(copy.service_id.init.get(), 9999999999ULL);
    EXPECT_TRUE(copy.service_id.strict.get());
    EXPECT_TRUE(copy.validate_utf8.get());
    EXPECT_FALSE(copy.cached_messages_remove.get());
    EXPECT_EQ(*copy.diagnosis.card_acquisition_hang.try_get(), 250);
    EXPECT_EQ(*copy.diagnosis.abort_request_drop.try_get(), true);
}

TEST(NexoConfig, CopySharesNothingWithItsSource) {
    NexoConfig source;
    // A copy of an untouched configuration starts with an equal tree.
    NexoConfig copy(source);
    EXPECT_EQ(treeOf(copy), treeOf(source));
    copy.timeout.watchdog.set(1234);
    copy.sale_id.set("only-in-copy");
    source.poi_id.set("only-in-source");
    // The changes made to the copy do not reach the source: the watchdog keeps its default of
    // 5000, and sale_id stays unset.
    EXPECT_EQ(source.timeout.watchdog.get(), 5000);
    EXPECT_FALSE(source.sale_id.try_get());
    // The source's change does not reach the copy either, so the copy keeps the default empty POI
    // id.
    EXPECT_EQ(copy.poi_id.get(), "");
}

} // namespace
} // namespace quorvel::driver::nexo
