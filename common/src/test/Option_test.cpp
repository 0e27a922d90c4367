/*
 * Tests Option and OptionNode over an OptionsContainer's property tree. Values are stored as text
 * at dotted paths, defaults are written into the tree when an option is bound, and reads convert
 * the stored text back, falling back or failing as the option decides. Config binds options the
 * way a driver configuration would, and the two helpers read and write raw text through the tree's
 * session so tests can see and set the stored form. Further cases cover enum names, clearing a
 * subtree, and copying and moving the container.
 */
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Option.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include "ValuesTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::driver::common {
namespace {

using values_test::failure_of;

enum class Transport
{
    TCP_BLOCKING_CLIENT = 1,
    TCP_BLOCKING_SERVER = 2,
    DUMMY = 4,
};
// Registers the enumerator names, so the option stores TCP_BLOCKING_SERVER rather than 2, and a
// value such as 3, which no enumerator has, has no name.
QUORVEL_DEFINE_ENUM_NAMES(Transport, (TCP_BLOCKING_CLIENT)(TCP_BLOCKING_SERVER)(DUMMY))

std::string text_at(const OptionsContainer& container, const std::string& path)
{
    auto session = container.tree().session();
    // Returns the placeholder when the path is absent, which lets tests tell a missing path apart
    // from an empty value.
    return session->get<std::string>(boost::property_tree::path(path, '.'), "<missing>");
}

void put_text(OptionsContainer& container, const std::string& path, const std::string& text)
{
    auto session = container.tree().session();
    session->put(boost::property_tree::path(path, '.'), text);
}

// A small configuration like the driver's: nodes and options with and without defaults.
struct Config
{
    // The member initializers below run after options is copied from source, so every option is
    // bound to the copied tree.
    explicit Config(const OptionsContainer& source) : options(source) {}
    Config() = default;

    OptionsContainer options;
    Option<std::string, true, true> saleId{&options, "sale_id"};
    OptionNode transport{&options, "transport_layer"};
    // Nested node: tc1 below resolves to transport_layer.params.tc1.
    OptionNode params{&transport, "params"};
    Option<int, true, true> tc1{&params, "tc1", 1000};
    Option<Transport, true, true> type{&transport, "type", Transport::TCP_BLOCKING_SERVER};
    Option<bool, true, true> login{&options, "login", true};
    // Bound without a default, so a missing path reads as boost::none through try_get.
    Option<bool, false, true> drop{&options, "diagnosis.abort_request_drop"};
};

TEST(Option, DefaultIsWrittenAndReadsFollowTheTree)
{
    Config config;
    EXPECT_EQ("1000", text_at(config.options, "transport_layer.params.tc1"));
    EXPECT_EQ(1000, config.tc1.get());
    config.tc1.set(5000);
    EXPECT_EQ("5000", text_at(config.options, "transport_layer.params.tc1"));
    EXPECT_EQ(5000, config.tc1.get());
    // defaultValue keeps the bound default even after set changed the stored value.
    EXPECT_EQ(1000, *config.tc1.defaultValue());

    // Two options on one path share one value.
    Option<int, true, true> sameTc1(&config.options, "transport_layer.params.tc1");
    EXPECT_EQ(5000, sameTc1.get());

    config.login.set(false);
    EXPECT_EQ("false", text_at(config.options, "login"));
    config.login.set(true);
    EXPECT_EQ("true", text_at(config.options, "login"));

    EXPECT_EQ("sale_id", config.saleId.pathString());
    EXPECT_EQ("transport_layer.params.tc1", config.tc1.pathString());
}

TEST(Option, ReadsOfMissingConvertibleAndUnconvertibleTexts)
{
    struct Case
    {
        const char* text; // nullptr: path missing
        boost::optional<bool> expected;
        bool warns;
    };
    // Surrounding spaces are accepted in " false ", yet "TRUE " and "yes" are not. Each
    // unconvertible text reads as none and logs exactly one warning instead of throwing.
    const Case cases[] = {
        {nullptr, boost::none, false}, {"true", true, false}, {"1", true, false},    {"0", false, false},
        {" false ", false, false},     {"yes", boost::none, true}, {"", boost::none, true}, {"TRUE ", boost::none, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "<missing>");
        Config config;
        if (c.text)
        {
            put_text(config.options, "diagnosis.abort_request_drop", c.text);
        }
        testing::LogCapture log;
        EXPECT_EQ(c.expected, config.drop.try_get());
        const auto warnings = log.lines(LogLevel::Warning);
        ASSERT_EQ(c.warns ? 1u : 0u, warnings.size());
        if (c.warns)
        {
            EXPECT_EQ(std::string("Option value ignored, it cannot be converted: [diagnosis.abort_request_drop] = [")
                          + c.text + "]",
                      warnings[0].message);
        }
    }
}

TEST(Option, UnconvertibleNumberFallsBackToDefaultAndStaysInTree)
{
    // Each text fails to convert to int: letters, trailing letters, empty text, and a number
    // beyond int's range. The option returns its default while the raw text stays in the tree.
    const char* texts[] = {"abc", "12abc", "", "99999999999"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        Config config;
        put_text(config.options, "transport_layer.params.tc1", text);
        testing::LogCapture log;
        EXPECT_EQ(1000, config.tc1.get());
        EXPECT_EQ(text, text_at(config.options, "transport_layer.params.tc1"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, std::string("[transport_layer.params.tc1] = [") + text + "]"));
    }
    Config config;
    // Read through the option, spaces on both sides are accepted, unlike the bare from_string
    // cases where "42 " fails.
    put_text(config.options, "transport_layer.params.tc1", " 42 ");
    EXPECT_EQ(42, config.tc1.get());
}

TEST(Option, RequiredWithoutDefaultFailsUntilSet)
{
    Config config;
    testing::LogCapture log;
    // With neither a stored value nor a default, get throws and also logs one error.
    EXPECT_EQ("Cannot get option value: [sale_id]: value not set and default value is missing.",
              failure_of<Exception>([&] { config.saleId.get(); }));
    EXPECT_EQ(1u, log.lines(LogLevel::Error).size());
    EXPECT_FALSE(config.saleId.is_set());

    // An empty text counts as set, so is_set turns true and get returns the empty string instead
    // of throwing.
    put_text(config.options, "sale_id", "");
    EXPECT_TRUE(config.saleId.is_set());
    EXPECT_EQ("", config.saleId.get());

    // A null pointer leaves the stored value untouched.
    config.saleId.set_if_not_null(static_cast<const char*>(nullptr));
    EXPECT_EQ("", text_at(config.options, "sale_id"));
    config.saleId.set_if_not_null("x");
    EXPECT_EQ("x", config.saleId.get());
}

TEST(Option, EnumerationsAreStoredByName)
{
    Config config;
    EXPECT_EQ("TCP_BLOCKING_SERVER", text_at(config.options, "transport_layer.type"));
    put_text(config.options, "transport_layer.type", "DUMMY");
    EXPECT_EQ(Transport::DUMMY, config.type.get());

    // An unknown name is a failure even though the option has a default.
    put_text(config.options, "transport_layer.type", "UDP");
    // Unlike an unconvertible number, an unknown enum name throws instead of falling back to the
    // default. set also rejects a value that has no registered name.
    EXPECT_EQ("Value of given enum type: [Transport] is not found: [UDP].",
              failure_of<Exception>([&] { config.type.get(); }));
    EXPECT_EQ("Value of given enum type: [Transport] is not found: [3].",
              failure_of<Exception>([&] { config.type.set(static_cast<Transport>(3)); }));
}

TEST(Option, DefaultReplacesValueOnFreshTreeAndClearRemovesSubtree)
{
    OptionsContainer options;
    put_text(options, "timeout.watchdog", "7");
    // Binding with a default overwrites the 7 already in the tree, because this tree is not a
    // copy.
    Option<int, true, true> watchdog(&options, "timeout.watchdog", 5000);
    EXPECT_EQ("5000", text_at(options, "timeout.watchdog"));

    OptionNode timeout(&options, "timeout");
    timeout.clear();
    EXPECT_EQ("<missing>", text_at(options, "timeout.watchdog"));
    // get still answers with the default once the path has been removed.
    EXPECT_EQ(5000, watchdog.get());
    timeout.clear(); // missing path: nothing happens
}

TEST(Option, CopyKeepsEverySourceValueAndIsIndependent)
{
    Config source;
    source.saleId.set("ECR-1");
    source.tc1.set(7000);
    source.login.set(false);
    source.type.set(Transport::DUMMY);

    // The options of the copy are bound with their defaults over the copied tree.
    Config copy(source.options);
    EXPECT_EQ("ECR-1", copy.saleId.get());
    EXPECT_EQ(7000, copy.tc1.get());
    EXPECT_FALSE(copy.login.get());
    EXPECT_EQ(Transport::DUMMY, copy.type.get());

    copy.tc1.set(1);
    EXPECT_EQ(7000, source.tc1.get());

    // A default still fills a path that the source did not have.
    Config sparse;
    // Erases login directly, so the source tree lacks a path for which the copy's option has a
    // default.
    sparse.options.tree().session()->erase("login");
    Config sparseCopy(sparse.options);
    EXPECT_EQ("true", text_at(sparseCopy.options, "login"));
}

TEST(Option, MoveLeavesSourceEmptyAndUsable)
{
    OptionsContainer source;
    put_text(source, "sale_id", "ECR-1");
    OptionsContainer moved(std::move(source));
    EXPECT_EQ("ECR-1", text_at(moved, "sale_id"));
    // The moved-from container holds an empty tree that can still be written without affecting the
    // moved-to one.
    EXPECT_TRUE(source.tree().session()->empty());
    put_text(source, "sale_id", "ECR-2");
    EXPECT_EQ("ECR-1", text_at(moved, "sale_id"));
}

} // namespace
} // namespace quorvel::driver::common
