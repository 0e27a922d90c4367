#include <quorvel/driver/nexo/diagnostics/PeerListing.hpp>

#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The scenarios shipped with the demo program: each one parses, and every
// document the terminal side sends in them decodes with the driver's own
// decoder, so a scenario never fails on its own documents.

namespace quorvel::driver::nexo::diagnostics {
namespace {

namespace fs = boost::filesystem;

const fs::path SCENARIOS_DIR = QUORVEL_SCENARIOS_DIR;
const std::string TERMINAL = "terminal";

std::vector<fs::path> scenarioFiles()
{
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(SCENARIOS_DIR), end; it != end; ++it)
    {
        if (fs::is_regular_file(it->status()))
        {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

CommandList parseFile(const fs::path& file)
{
    std::istringstream text(common::load_string_file(file));
    return parseListing(text, file);
}

TEST(ShippedScenarios, TheListedScenariosAreShipped)
{
    std::set<std::string> names;
    for (const auto& file : scenarioFiles())
    {
        names.insert(file.lexically_relative(SCENARIOS_DIR).generic_string());
    }
    for (const char* expected :
         {"common/open-session.inc", "common/close-session.inc", "payment-direct.txt", "payment-declined.txt",
          "payment-dual.txt", "payment-abort.txt", "check.txt", "card-data.txt", "pin-change.txt", "queries.txt",
          "admin-activation.txt", "admin-update.txt", "login-refused.txt", "payment-conditional.txt"})
    {
        EXPECT_EQ(names.count(expected), 1u) << expected;
    }
}

TEST(ShippedScenarios, EveryScenarioParsesAndEveryTerminalDocumentDecodes)
{
    const auto files = scenarioFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.string());
        CommandList commands;
        try
        {
            commands = parseFile(file);
        }
        catch (...)
        {
            ADD_FAILURE() << "parse failed: " << boost::current_exception_diagnostic_information();
            continue;
        }
        std::size_t documents = 0;
        for (const auto& command : commands)
        {
            const auto* send = dynamic_cast<const SendCommand*>(command.get());
            if (send == nullptr || send->m_actor != TERMINAL)
            {
                continue;
            }
            ++documents;
            EXPECT_FALSE(send->m_anyContent);
            std::stringstream in(send->m_content);
            InputMessage message;
            try
            {
                gsoap::decode(message, in);
                EXPECT_NE(message.message.index(), 0u);
            }
            catch (...)
            {
                ADD_FAILURE() << "decode failed: " << boost::current_exception_diagnostic_information() << "\n"
                              << send->m_content;
            }
        }
        if (file.extension() == ".txt")
        {
            EXPECT_GT(documents, 0u);
        }
    }
}

TEST(ShippedScenarios, AdminKeywordsMatchTheDriversExtendedRequests)
{
    // The admin requests are told apart by the base64 of the beginning of their
    // extended data; each such keyword must begin what the driver really sends.
    std::vector<std::string> requests;
    for (const AdminAction action : {AdminAction::Activation, AdminAction::Update, AdminAction::PingConfig})
    {
        ExtendedData data;
        data.action = action;
        data.timeout = 5000;
        requests.push_back(*createExtendedAdminRequest(data));
    }
    std::size_t keywords = 0;
    for (const auto& file : scenarioFiles())
    {
        for (const auto& command : parseFile(file))
        {
            const auto* send = dynamic_cast<const SendCommand*>(command.get());
            if (send == nullptr || send->m_keyword.rfind("PFJlcXVlc3Q", 0) != 0)
            {
                continue;
            }
            ++keywords;
            EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                                    [&](const std::string& r) { return r.rfind(send->m_keyword, 0) == 0; }))
                << file << ": " << send->m_keyword;
        }
    }
    EXPECT_GE(keywords, 3u);
}

} // namespace
} // namespace quorvel::driver::nexo::diagnostics
