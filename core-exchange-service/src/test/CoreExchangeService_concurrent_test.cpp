// Aborts from many threads during a scripted payment, and a forced disconnect
// from another thread while an exchange runs.

#include "CoreTestSupport.hpp"

#include <quorvel/driver/common/Errors.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace driver {
namespace core {
namespace testing {
namespace {

using nexo::InputMessage;
using nexo::OutputMessage;
using std::chrono::milliseconds;

using AbortStorm = ConnectedCore;

TEST_F(AbortStorm, manyThreadsAbortingOnePaymentSendOneAbortRequest)
{
    constexpr int ROUNDS = 5;
    constexpr int THREADS = 8;
    std::size_t aborts = 0;
    for (int round = 0; round < ROUNDS; ++round)
    {
        SCOPED_TRACE(round);
        core->newPaymentTransactionSession("ecr-storm");
        const std::uint64_t transactionId = machine().state().transactionServiceId;
        core->paymentWrite(OutputMessage(purchase()));
        ASSERT_EQ(terminal.nextRequest().type, "PaymentRequest");

        std::atomic<bool> go{false};
        std::vector<std::thread> aborters;
        for (int i = 0; i < THREADS; ++i)
        {
            aborters.emplace_back([this, &go]() {
                while (!go)
                {
                    std::this_thread::yield();
                }
                core->abort();
            });
        }

        // The transaction's thread keeps reading while the aborts come in.
        auto transaction = std::async(std::launch::async, [this]() {
            int ticks = 0;
            for (;;)
            {
                const InputMessage message = core->paymentRead();
                if (message.is<nexo::TransactionTick>())
                {
                    ++ticks;
                    core->paymentWrite(OutputMessage(message.get<nexo::TransactionTick>()));
                }
                else if (message.is<nexo::OperationEnd>())
                {
                    EXPECT_TRUE(message.get<nexo::OperationEnd>().aborted);
                    return ticks;
                }
            }
        });
        go = true;
        for (auto& thread : aborters)
        {
            thread.join();
        }

        const WrittenRequest abort = terminal.nextRequest();
        EXPECT_EQ(abort.type, "AbortRequest");
        terminal.send(paymentResponse(transactionId, "Failure", "Aborted"));
        EXPECT_EQ(transaction.get(), 1);
        EXPECT_TRUE(terminal.noFurtherRequest(milliseconds(50)));
        aborts += 1;
    }

    std::size_t onTheWire = 0;
    for (const WrittenRequest& request : terminal.allRequests())
    {
        onTheWire += request.type == "AbortRequest" ? 1 : 0;
    }
    EXPECT_EQ(onTheWire, aborts);
    EXPECT_EQ(log.count("Abort already called for this transaction: Skipping repeated abort call."),
              static_cast<std::size_t>(ROUNDS * (THREADS - 1)));
}

using ForcedClose = ConnectedCore;

TEST_F(ForcedClose, disconnectFromAnotherThreadFailsTheRunningExchangeWithBrokenConnection)
{
    core->config().timeout.one_shot.set(5000);
    const auto start = std::chrono::steady_clock::now();
    auto exchange = std::async(std::launch::async, [this]() { return core->testConnection(); });
    terminal.nextRequest();
    core->disconnect();
    EXPECT_FALSE(core->hasTransportLayer());
    try
    {
        exchange.get();
        FAIL() << "no exception";
    }
    catch (const common::ERTR02& e)
    {
        const std::string* description = boost::get_error_info<common::tag_nexo_transport_protocol_error>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "ERTR02 Transport Connection Broken");
    }
    // Long before the exchange's own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(4000));
}

TEST_F(ForcedClose, disconnectDuringATransactionEndsItsReadWithBrokenConnection)
{
    core->newPaymentTransactionSession("ecr-1");
    core->paymentWrite(OutputMessage(purchase()));
    terminal.nextRequest();
    auto reader = std::async(std::launch::async, [this]() { return core->paymentRead(); });
    std::this_thread::sleep_for(milliseconds(50));
    std::thread closer([this]() { core->disconnect(); });
    // An abort from a third thread at the same moment is harmless.
    std::thread aborter([this]() { core->abort(); });
    closer.join();
    aborter.join();
    // The read returns the abort's tick or fails with the broken connection.
    // The abort request that the tick brings about cannot go out any more: it
    // is dropped, and the next read, with nothing left to read, reports the
    // broken connection.
    try
    {
        const InputMessage message = reader.get();
        EXPECT_TRUE(message.is<nexo::TransactionTick>());
        EXPECT_NO_THROW(core->paymentWrite(OutputMessage(message.get<nexo::TransactionTick>())));
        EXPECT_THROW(core->paymentRead(), common::ERTR02);
    }
    catch (const common::ERTR02&)
    {
    }
}

} // namespace
} // namespace testing
} // namespace core
} // namespace driver
} // namespace quorvel
