/*
 * A base fixture for tests that need an open driver instance. SetUp creates a handle with no log
 * callback, cuts every operation time-out to 2000 ms through diagnostic options, and opens the
 * handle against the scripted terminal. TearDown closes and destroys the handle. Members are built
 * in declaration order, so the terminal exists before the configuration reads its address, and all
 * members are in place before SetUp runs.
 */
#pragma once

// A driver instance opened against the scripted test terminal over loopback
// TCP, with short time-outs; every log line of the test is captured.

#include "DriverTestSupport.hpp"

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/ZervApi.h>
#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/testing/ScriptedTerminal.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::driver::testing {

class DriverFixture : public ::testing::Test {
protected:
    using Step = ScriptedTerminal::Step;

    void SetUp() override {
        handle = Zerv_new(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        // The options are newline-separated key=value pairs, each applied before open.
        ASSERT_EQ(Zerv_setDiagnosticOptions(handle,
                                            "timeout.one_shot=2000\n"
                                            "timeout.transaction=2000\n"
                                            "timeout.check=2000\n"
                                            "timeout.acquisition_standalone=2000\n"
                                            "timeout.pin_change=2000\n"
                                            "timeout.reversal=2000\n"
                                            "timeout.balance_inquiry=2000\n"
                                            "timeout.card_acquisition_margin=0\n"),
                  Zerv_Error_NONE);
        const Zerv_Error opened = Zerv_open(handle, &config.ecr.get(), &config.poi.get());
        // When open fails, each captured error line is reported as its own failure, so the cause
        // shows before the assertion below ends SetUp.
        if (opened != Zerv_Error_NONE) {
            for (const auto& line : log.messages(common::LogLevel::Error)) {
                ADD_FAILURE() << line;
            }
        }
        // A fatal failure in SetUp makes googletest skip the test body but still call TearDown.
        ASSERT_EQ(opened, Zerv_Error_NONE);
    }

    void TearDown() override {
        // TearDown can run after SetUp stopped early, with the handle null or not opened, so the
        // results of close and destroy are ignored.
        Zerv_close(handle);
        Zerv_destroy(handle);
    }

    // Documents of this name that the terminal received.
    std::vector<ScriptedTerminal::Document> sent(const std::string& name) { return terminal.documents(name); }

    // Messages of the lines of this level that contain `text`.
    std::vector<std::string> linesWith(common::LogLevel level, const std::string& text) {
        // A substring match, with lines kept in capture order.
        std::vector<std::string> out;
        for (const auto& message : log.messages(level)) {
            if (message.find(text) != std::string::npos) {
                out.push_back(message);
            }
        }
        return out;
    }

    ScriptedTerminal terminal;
    Configuration config{terminal.address()};
    void* handle = nullptr;
    common::testing::LogCapture log;
};

}  // namespace quorvel::driver::testing
