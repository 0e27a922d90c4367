/*
 * Tests driver_adapters::apply, which copies an Zerv_EcrConfiguration into a nexo::NexoConfig.
 * wrapper<T> holds the C structure, assign sets a text field through a member pointer, and *
 * yields the structure for apply. snapshot copies the configuration's option tree, so that state
 * before and after apply can be compared by value. The tests establish that NULL fields change
 * nothing, that each set field lands on its own key, and that an empty text still counts as set.
 */
#include <quorvel/driver/DriverAdapters.hpp>

#include <quorvel/driver/ApiC.hpp>

#include <gtest/gtest.h>

#include <string>

namespace quorvel::driver {
namespace {

using api_c::wrapper;
using boost::property_tree::ptree;

// Returns a copy of the session tree, so later changes to config do not alter an earlier snapshot.
ptree snapshot(const nexo::NexoConfig& config) {
    return *config.options.tree().session();
}

// A default wrapper leaves every text NULL, so apply must keep the preset sale_id and every other
// key.
TEST(ApplyEcrConfiguration, NullFieldsLeaveTheOptionTreeUnchanged) {
    nexo::NexoConfig config;
    config.sale_id.set("sale-before");
    const ptree before = snapshot(config);
    wrapper<Zerv_EcrConfiguration> ecr;
    driver_adapters::apply(config, *ecr);
    EXPECT_EQ(snapshot(config), before);
}

TEST(ApplyEcrConfiguration, EachSetFieldReplacesItsKey) {
    nexo::NexoConfig config;
    wrapper<Zerv_EcrConfiguration> ecr;
    ecr.assign(&Zerv_EcrConfiguration::saleId, "sale-1");
    ecr.assign(&Zerv_EcrConfiguration::poiId, "poi-1");
    ecr.assign(&Zerv_EcrConfiguration::opId, "operator-1");
    ecr.assign(&Zerv_EcrConfiguration::providerId, "provider");
    ecr.assign(&Zerv_EcrConfiguration::appName, "app");
    ecr.assign(&Zerv_EcrConfiguration::appVersion, "1.2");
    ecr.assign(&Zerv_EcrConfiguration::componentDescription, "till");
    ecr.assign(&Zerv_EcrConfiguration::opLang, "de");
    driver_adapters::apply(config, *ecr);

    const ptree tree = snapshot(config);
    // The software fields are nested under "sale_software.", while sale_id, poi_id, op_id and
    // op_lang are top-level keys.
    EXPECT_EQ(tree.get<std::string>("sale_id"), "sale-1");
    EXPECT_EQ(tree.get<std::string>("poi_id"), "poi-1");
    EXPECT_EQ(tree.get<std::string>("op_id"), "operator-1");
    EXPECT_EQ(tree.get<std::string>("sale_software.provider_id"), "provider");
    EXPECT_EQ(tree.get<std::string>("sale_software.app_name"), "app");
    EXPECT_EQ(tree.get<std::string>("sale_software.app_version"), "1.2");
    EXPECT_EQ(tree.get<std::string>("sale_software.component_description"), "till");
    EXPECT_EQ(tree.get<std::string>("op_lang"), "de");
}

TEST(ApplyEcrConfiguration, OnlyTheSetFieldsChange) {
    nexo::NexoConfig config;
    config.poi_id.set("poi-before");
    config.sale_software.app_name.set("app-before");
    wrapper<Zerv_EcrConfiguration> ecr;
    ecr.assign(&Zerv_EcrConfiguration::saleId, "sale-2");
    ecr.assign(&Zerv_EcrConfiguration::appVersion, "");
    driver_adapters::apply(config, *ecr);

    // Only saleId and appVersion were assigned, so only their keys may change; the preset poi_id
    // and app_name must survive.
    EXPECT_EQ(config.sale_id.get(), "sale-2");
    EXPECT_EQ(config.sale_software.app_version.get(), "") << "an empty text is a value, not an absent one";
    EXPECT_EQ(config.poi_id.get(), "poi-before");
    EXPECT_EQ(config.sale_software.app_name.get(), "app-before");
}

}  // namespace
}  // namespace quorvel::driver
