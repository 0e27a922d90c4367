#pragma once

// A core exchange service connected to a scripted terminal over loopback, with
// the log captured and short time-outs.

#include "ScriptedTerminal.hpp"

#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace quorvel {
namespace driver {
namespace core {
namespace testing {

inline nexo::PaymentRequest purchase()
{
    nexo::PaymentRequest request;
    request.transactionType = nexo::TransactionType::Purchase;
    request.amount = common::amount_t(1234);
    request.ecrTransactionId = "ecr-1";
    request.currency = 978;
    return request;
}

inline nexo::CardAcquisitionRequest dualCardAcquisition()
{
    nexo::CardAcquisitionRequest request;
    request.paymentContext = purchase();
    return request;
}

// The text of an exception's message detail ("" without one).
template <typename E>
std::string messageOf(const E& e)
{
    const std::string* text = boost::get_error_info<common::tag_message_error_info>(e);
    return text ? *text : std::string();
}

class ConnectedCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = std::make_unique<CoreExchangeService>(testConfig(terminal.address()));
        core->config().timeout.transaction.set(3000);
        core->connect();
        ASSERT_TRUE(terminal.peer().waitForConnections(1));
    }

    void TearDown() override { core.reset(); }

    TransactionStateMachine& machine() { return core->transactionStateMachine(); }

    // A transaction at `milestone` whose own identifier is 500.
    TransactionState stateAt(Milestone milestone)
    {
        TransactionState state;
        state.id = "trn";
        state.kind = TransactionKind::PAYMENT;
        state.milestone = milestone;
        state.transactionServiceId = 500;
        return state;
    }

    common::testing::LogCapture log;
    ScriptedTerminal terminal;
    std::unique_ptr<CoreExchangeService> core;
};

} // namespace testing
} // namespace core
} // namespace driver
} // namespace quorvel
