// Operations of one instance while another thread aborts or closes it.

#include "DriverFixture.hpp"
#include "TransactionRecorder.hpp"

#include <thread>

namespace quorvel::driver::testing {
namespace {

using api_c::wrapper;
using common::LogLevel;

// Adds nothing to DriverFixture; each test uses the fixture's open handle, its scripted terminal
// and its sent and log helpers.
class OperationsConcurrent : public DriverFixture {};

TEST_F(OperationsConcurrent, AbortFromAnotherThreadWhileWaitingForThePaymentResponse) {
    // The terminal never answers the payment, so processTransaction stays blocked until the abort
    // makes the terminal answer with a failure whose ErrorCondition is Aborted.
    terminal.on("PaymentRequest", ScriptedTerminal::silence());
    terminal.on("AbortRequest", {Step::sendFor("PaymentRequest", "payment-response-failure.xml",
                                               {{"ErrorCondition", "Aborted"}})});
    // Waiting for the PaymentRequest makes the abort land while the main thread is inside
    // processTransaction; the second abort must still return NONE, yet only one AbortRequest and
    // one skip line may follow. An ASSERT here leaves only the lambda, not the test.
    std::thread aborter([&] {
        ASSERT_TRUE(terminal.waitForDocument("PaymentRequest"));
        EXPECT_EQ(Zerv_abortProcessingTransaction(handle), Zerv_Error_NONE);
        EXPECT_EQ(Zerv_abortProcessingTransaction(handle), Zerv_Error_NONE);
    });
    TransactionRecorder recorder;
    Zerv_ITransactionHandler callbacks = recorder.handler();
    Zerv_TransactionParams params = purchaseParams();
    wrapper<Zerv_TransactionResult> result;
    EXPECT_EQ(Zerv_processTransaction(handle, &params, &callbacks, &recorder, &result.get()), Zerv_Error_NONE);
    // Join before reading the result and the sent documents, so that both abort calls have
    // returned.
    aborter.join();
    EXPECT_EQ(result->status, Zerv_Status_Nok);
    const auto aborts = sent("AbortRequest");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_NE(aborts[0].xml.find("MessageCategory=\"Payment\""), std::string::npos) << aborts[0].xml;
    EXPECT_EQ(linesWith(LogLevel::Info, "Abort already called for this transaction: Skipping repeated abort call.").size(),
              1u);
}

TEST_F(OperationsConcurrent, AbortGettingCardDataSendsACardAcquisitionAbort) {
    terminal.on("CardAcquisitionRequest", ScriptedTerminal::silence());
    terminal.on("AbortRequest",
                {Step::sendFor("CardAcquisitionRequest", "card-acquisition-response.xml",
                               {{"Response", ScriptedTerminal::failure("Aborted")}})});
    std::thread aborter([&] {
        ASSERT_TRUE(terminal.waitForDocument("CardAcquisitionRequest"));
        EXPECT_EQ(Zerv_abortGettingCardData(handle), Zerv_Error_NONE);
    });
    wrapper<Zerv_CardData> card;
    EXPECT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_NONE);
    aborter.join();
    const auto aborts = sent("AbortRequest");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_NE(aborts[0].xml.find("MessageCategory=\"CardAcquisition\""), std::string::npos) << aborts[0].xml;
}

// Closing from another thread ends the blocked payment with a broken connection, and the close
// sends no LogoutRequest while a payment runs.
TEST_F(OperationsConcurrent, ForcedCloseDuringAPaymentBreaksIt) {
    terminal.on("PaymentRequest", ScriptedTerminal::silence());
    std::thread closer([&] {
        ASSERT_TRUE(terminal.waitForDocument("PaymentRequest"));
        EXPECT_EQ(Zerv_close(handle), Zerv_Error_NONE);
    });
    TransactionRecorder recorder;
    Zerv_ITransactionHandler callbacks = recorder.handler();
    Zerv_TransactionParams params = purchaseParams();
    wrapper<Zerv_TransactionResult> result;
    EXPECT_EQ(Zerv_processTransaction(handle, &params, &callbacks, &recorder, &result.get()),
              Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    closer.join();
    EXPECT_TRUE(sent("LogoutRequest").empty());
}

TEST_F(OperationsConcurrent, DestroyDuringACardReadKeepsTheInstanceUntilTheReadEnds) {
    terminal.on("CardAcquisitionRequest", ScriptedTerminal::silence());
    // The handle is copied into a const local, so the destroyer uses the same pointer value that
    // the main thread goes on using after the destroy.
    void* const instance = handle;
    std::thread destroyer([&] {
        ASSERT_TRUE(terminal.waitForDocument("CardAcquisitionRequest"));
        EXPECT_EQ(Zerv_destroy(instance), Zerv_Error_NONE);
    });
    wrapper<Zerv_CardData> card;
    // The read blocked at the terminal ends with a broken connection once the other thread
    // destroys the instance; the instance lives until the read returns, after which the same
    // handle only gives INTERNAL.
    EXPECT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_TRANSPORT_CONNECTION_BROKEN);
    destroyer.join();
    EXPECT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_INTERNAL);
}

}  // namespace
}  // namespace quorvel::driver::testing
