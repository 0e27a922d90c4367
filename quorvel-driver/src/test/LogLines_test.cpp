// What the terminal sends reaches the log lines only in a safe form: a card
// number never whole. The output structures keep what the terminal sent.

#include "DriverFixture.hpp"
#include "TransactionRecorder.hpp"

#include <string>
#include <vector>

namespace quorvel::driver::testing {
namespace {

using api_c::wrapper;
using common::LogLevel;

class LogLines : public DriverFixture {
protected:
    // Lines (of any level) whose message contains `text`.
    std::vector<common::testing::LogCapture::Line> anyLineWith(const std::string& text) {
        std::vector<common::testing::LogCapture::Line> out;
        for (auto& line : log.lines()) {
            if (line.message.find(text) != std::string::npos) {
                out.push_back(std::move(line));
            }
        }
        return out;
    }
};

TEST_F(LogLines, AWholeCardNumberFromTheTerminalReachesTheOutputsButNoLogLine) {
    const std::string pan = "4761739001010119";
    terminal.setVariable("MaskedPAN", pan);

    TransactionRecorder recorder;
    std::string intermediatePan;
    recorder.onDual = [&intermediatePan](void*, Zerv_IntermediateTransactionResult* intermediate,
                                         Zerv_MutableDualTransactionParams*) {
        intermediatePan = intermediate->cardData.extractedPan != nullptr ? intermediate->cardData.extractedPan : "";
    };
    for (const Zerv_TransactionMode mode : {Zerv_TransactionMode_Direct, Zerv_TransactionMode_Dual}) {
        Zerv_TransactionParams params = purchaseParams(mode);
        Zerv_ITransactionHandler callbacks = recorder.handler();
        wrapper<Zerv_TransactionResult> result;
        ASSERT_EQ(Zerv_processTransaction(handle, &params, &callbacks, &recorder, &result.get()), Zerv_Error_NONE);
        EXPECT_STREQ(result->cardData.extractedPan, pan.c_str()) << mode;
    }
    EXPECT_EQ(intermediatePan, pan);

    wrapper<Zerv_CardData> card;
    ASSERT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_NONE);
    EXPECT_STREQ(card->extractedPan, pan.c_str());

    wrapper<Zerv_BalanceInquiryResult> balance;
    ASSERT_EQ(Zerv_balanceInquiry(handle, nullptr, &balance.get()), Zerv_Error_NONE);
    EXPECT_STREQ(balance->cardData.extractedPan, pan.c_str());

    wrapper<Zerv_LastTransactionResult> last;
    ASSERT_EQ(Zerv_getLastTransaction(handle, &last.get()), Zerv_Error_NONE);
    ASSERT_NE(last->transactionResult, nullptr);
    EXPECT_STREQ(last->transactionResult->cardData.extractedPan, pan.c_str());

    // The number was logged (received documents, result lines), each time masked.
    for (const auto& line : anyLineWith(pan.substr(0, 12))) {
        ADD_FAILURE() << common::to_string(line.level) << " line shows the card number: " << line.message;
    }
    EXPECT_GE(anyLineWith("MaskedPAN=\"************0119\"").size(), 5u);
    const auto finished = linesWith(LogLevel::Info, "Transaction finished with result: [NONE(0)]:\n");
    ASSERT_EQ(finished.size(), 2u);
    for (const auto& line : finished) {
        EXPECT_NE(line.find("\n        extractedPan: ************0119\n"), std::string::npos) << line;
    }
    // The two payments, the balance inquiry and the last transaction.
    EXPECT_EQ(linesWith(LogLevel::Info, "        extractedPan: ************0119\n").size(), 4u);
}

}  // namespace
}  // namespace quorvel::driver::testing
