/*
 * Tests the enum name tables. An enum declared through the names macro and one with a hand-written
 * metadata array are converted from values to names and back. Unknown values or names throw an
 * Exception whose text also appears in exactly one Error log line. Log statements and error
 * details print enums by name, and a property-tree translator stores and reads names. The text
 * look-up takes a pointer and a length and compares only that many characters, so an exact whole
 * name is required.
 */
#include <quorvel/driver/common/Enum.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/testing/LogCapture.hpp>

#include <boost/property_tree/ptree.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::driver::test_enums {

enum class AdminAction : std::int32_t
{
    Activation = 1,
    Update = 2,
    PingConfig = 3,
    Other = 4,
};
// The macro yields AdminAction_metadata::arr with one row per listed name, which the first test
// counts and walks.
QUORVEL_DEFINE_ENUM_NAMES(AdminAction, (Activation)(Update)(PingConfig)(Other))

enum TransportLayerType
{
    TCP_BLOCKING_CLIENT = 1,
    TCP_BLOCKING_SERVER = 2,
    TCP_CONCURRENT_CLIENT = 3,
    DUMMY = 4,
    FILE = 5,
};
namespace TransportLayerType_metadata {
// Hand-written table for an unscoped enum, named like the one the names macro produces. Each row
// pairs a value with its name.
static constexpr common::details::enum_entry<TransportLayerType> arr[] = {
    {TCP_BLOCKING_CLIENT, "TCP_BLOCKING_CLIENT"},
    {TCP_BLOCKING_SERVER, "TCP_BLOCKING_SERVER"},
    {TCP_CONCURRENT_CLIENT, "TCP_CONCURRENT_CLIENT"},
    {DUMMY, "DUMMY"},
    {FILE, "FILE"},
};
}
QUORVEL_ENUM_TABLE(TransportLayerType)

} // namespace quorvel::driver::test_enums

namespace quorvel::driver::common {
namespace {

using test_enums::AdminAction;
using test_enums::TransportLayerType;
using testing::LogCapture;

TEST(EnumTables, ValuesToNamesAndBack)
{
    // Compile-time check that the macro produced exactly one row for each of the four enumerators.
    static_assert(sizeof(test_enums::AdminAction_metadata::arr) / sizeof(test_enums::AdminAction_metadata::arr[0]) == 4);
    for (const auto& row : test_enums::AdminAction_metadata::arr)
    {
        EXPECT_STREQ(details::enum_to_string(row.value, "AdminAction"), row.name);
        EXPECT_EQ(details::enum_from_string<AdminAction>(row.name, std::strlen(row.name), "AdminAction"), row.value);
    }
    for (const auto& row : LogLevel_metadata::arr)
    {
        EXPECT_EQ(details::enum_from_string<LogLevel>(boost::string_view(row.name), "LogLevel"), row.value);
        // Each level name starts with the character LOG_LEVEL_MAPPING holds at that level's
        // numeric index.
        EXPECT_EQ(LOG_LEVEL_MAPPING[static_cast<int>(row.value)], row.name[0]);
    }
    EXPECT_STREQ(details::enum_to_string(AdminAction::PingConfig, "AdminAction"), "PingConfig");
    EXPECT_STREQ(details::enum_to_string(test_enums::FILE), "FILE");
    // Length 5 covers all of "DUMMY", so the whole name matches.
    EXPECT_EQ(details::enum_from_string<TransportLayerType>("DUMMY", 5, "TransportLayerType"), test_enums::DUMMY);
    // The text need not be NUL-terminated.
    EXPECT_EQ(details::enum_from_string<AdminAction>("UpdateXYZ", 6, "AdminAction"), AdminAction::Update);
}

TEST(EnumTables, UnknownValuesAndNamesFail)
{
    // Each case pairs a look-up that must throw with the exact what() text expected from it.
    struct Case
    {
        std::function<void()> lookup;
        const char* message;
    } cases[] = {
        {[] { details::enum_to_string(static_cast<AdminAction>(0), "AdminAction"); },
         "Value of given enum type: [AdminAction] is not found: [0]."},
        {[] { details::enum_to_string(static_cast<AdminAction>(-3), "AdminAction"); },
         "Value of given enum type: [AdminAction] is not found: [-3]."},
        {[] { details::enum_from_string<AdminAction>("pingconfig", 10, "AdminAction"); },
         "Value of given enum type: [AdminAction] is not found: [pingconfig]."},
        {[] { details::enum_from_string<AdminAction>("PingConfigX", 11, "AdminAction"); },
         "Value of given enum type: [AdminAction] is not found: [PingConfigX]."},
        // Only whole names match: a beginning of a name, or nothing, is no name.
        {[] { details::enum_from_string<AdminAction>("Ping", 4, "AdminAction"); },
         "Value of given enum type: [AdminAction] is not found: [Ping]."},
        {[] { details::enum_from_string<AdminAction>("", 0, "AdminAction"); },
         "Value of given enum type: [AdminAction] is not found: []."},
        {[] { details::enum_from_string<AdminAction>(nullptr, 0, "AdminAction"); },
         "Value of given enum type: [AdminAction] is not found: []."},
        {[] { details::enum_from_string<TransportLayerType>("TCP", 3, "TransportLayerType"); },
         "Value of given enum type: [TransportLayerType] is not found: [TCP]."},
    };
    for (const auto& c : cases)
    {
        // Failures are labelled with the expected message, since all cases run in one loop.
        SCOPED_TRACE(c.message);
        // A fresh capture per case, so the single Error line counted below belongs to this look-up
        // alone.
        LogCapture capture;
        try
        {
            c.lookup();
            // Reached only if the look-up returned instead of throwing.
            ADD_FAILURE() << "no failure";
        }
        catch (const Exception& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The failing look-up writes exactly one Error line, and that line contains the same
        // message.
        ASSERT_EQ(capture.lines(LogLevel::Error).size(), 1u);
        EXPECT_THAT(capture.lines(LogLevel::Error)[0].message, ::testing::HasSubstr(c.message));
    }
}

TEST(EnumTables, PrintedByNameInLogsMessagesAndDetails)
{
    LogCapture capture;
    // log_param_helper prints the name in brackets, while the unscoped DUMMY streams as its bare
    // name.
    QLOG(Info) << "action " << log_param_helper(AdminAction::PingConfig) << " " << test_enums::DUMMY;
    // 9 is no AdminAction value. The expected third line "bad [ next" shows the opening bracket
    // was written but the name and closing bracket were not.
    QLOG(Info) << "bad " << log_param_helper(static_cast<AdminAction>(9)) << " next";
    const auto lines = capture.lines();
    // The three lines are: the first statement's line, the Error line from the failed look-up,
    // then the second statement's line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "action [PingConfig] DUMMY");
    // The failed name look-up writes its throw line, then the statement goes on.
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_THAT(lines[1].message, ::testing::HasSubstr("is not found: [9]."));
    EXPECT_EQ(lines[2].message, "bad [ next");

    EXPECT_EQ(to_string(AdminAction::Update), "Update");
    // A local tag type gives an error_info that holds an AdminAction. Its diagnostic line ends
    // with the enumerator's name rather than the number 4.
    struct tag_action;
    using action_info = boost::error_info<tag_action, AdminAction>;
    EXPECT_THAT(boost::diagnostic_information(Exception() << action_info(AdminAction::Other), false),
                ::testing::EndsWith("] = Other\n"));
}

TEST(EnumTables, TranslatorKeepsNamesInThePropertyTree)
{
    boost::property_tree::ptree tree;
    // Through the translator, put stores the name instead of the number 3.
    tree.put("transport_layer.type", test_enums::TCP_CONCURRENT_CLIENT, EnumTranslator<TransportLayerType>());
    EXPECT_EQ(tree.get<std::string>("transport_layer.type"), "TCP_CONCURRENT_CLIENT");

    // Stored as plain text, then read back through the translator, which parses the name into the
    // value.
    tree.put("transport_layer.type", "DUMMY");
    EXPECT_EQ(tree.get<TransportLayerType>("transport_layer.type", EnumTranslator<TransportLayerType>()),
              test_enums::DUMMY);

    // UDP is in no row of the table, so the translated read throws with the same message format as
    // the direct look-ups.
    tree.put("transport_layer.type", "UDP");
    try
    {
        tree.get<TransportLayerType>("transport_layer.type", EnumTranslator<TransportLayerType>());
        // Reached only if get returned a value.
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Value of given enum type: [TransportLayerType] is not found: [UDP].");
    }
}

} // namespace
} // namespace quorvel::driver::common
