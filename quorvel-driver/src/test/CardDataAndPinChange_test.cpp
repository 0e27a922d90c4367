/*
 * Tests Zerv_getCardData and Zerv_pinChange against the fixture's scripted terminal. Each test
 * sets what the terminal answers to a CardAcquisitionRequest and checks the returned code, the
 * output fields and the requests that were sent. One test drives CoreExchangeService directly: it
 * aborts a transaction before its request goes out, then shows that a later card read still works.
 */
#include "DriverFixture.hpp"

#include <quorvel/driver/CardSession.hpp>
#include <quorvel/driver/DriverContext.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::driver::testing {
namespace {

using api_c::wrapper;
using common::LogLevel;

class CardDataAndPinChange : public DriverFixture {};

TEST_F(CardDataAndPinChange, ResultCodesSideBySide) {
    // One terminal result, the code each of the two calls must return for it, and the status the
    // pin change must report.
    struct Case {
        std::string response;
        int cardDataCode;
        int pinChangeCode;
        Zerv_Status pinStatus;
    };
    const auto failure = ScriptedTerminal::failure;
    // The two calls diverge on some results. "Success" with ErrorCondition "Busy" gives 0 for the
    // card read but 107 for the pin change, whose status is still Ok. InProgress and NotFound give
    // 0 for the card read but 1 for the pin change.
    const std::vector<Case> cases = {
        {"<Response Result=\"Success\"></Response>", 0, 0, Zerv_Status_Ok},
        {"<Response Result=\"Partial\"></Response>", 0, 0, Zerv_Status_Partial},
        {"<Response Result=\"Success\" ErrorCondition=\"Busy\"></Response>", 0, 107, Zerv_Status_Ok},
        {failure("Busy"), 107, 107, Zerv_Status_Nok},
        {failure("DeviceOut"), 107, 107, Zerv_Status_Nok},
        {failure("NotAllowed"), 107, 107, Zerv_Status_Nok},
        {failure("LoggedOut"), 108, 108, Zerv_Status_Nok},
        {failure("MessageFormat"), 109, 109, Zerv_Status_Nok},
        {failure("UnavailableDevice"), 101, 101, Zerv_Status_Nok},
        {failure("UnavailableService"), 101, 101, Zerv_Status_Nok},
        {failure("Aborted"), 0, 0, Zerv_Status_Nok},
        {failure("Cancel"), 0, 0, Zerv_Status_Nok},
        {failure("Refusal"), 0, 0, Zerv_Status_Nok},
        {failure("InProgress"), 0, 1, Zerv_Status_Nok},
        {failure("NotFound"), 0, 1, Zerv_Status_Nok},
    };
    for (const Case& c : cases) {
        // The script is set again before each call, so both calls get the same response.
        terminal.on("CardAcquisitionRequest", {Step::send("card-acquisition-response.xml", {{"Response", c.response}})});
        wrapper<Zerv_CardData> card;
        EXPECT_EQ(Zerv_getCardData(handle, &card.get()), c.cardDataCode) << c.response;
        // The PAN is filled from the response even when the call returns an error code.
        EXPECT_STREQ(card->extractedPan, "476173******0119") << c.response;

        terminal.on("CardAcquisitionRequest", {Step::send("card-acquisition-response.xml", {{"Response", c.response}})});
        wrapper<Zerv_PinChangeResult> pin;
        EXPECT_EQ(Zerv_pinChange(handle, &pin.get()), c.pinChangeCode) << c.response;
        EXPECT_EQ(pin->status, c.pinStatus) << c.response;
        EXPECT_STREQ(pin->customerReceipt, "CARD READ\n") << c.response;
    }
    const auto requests = sent("CardAcquisitionRequest");
    // Each call sends one request, card read first. So index 0 is a card read without PinChange,
    // and index 1 is a pin change that carries it.
    ASSERT_EQ(requests.size(), 2 * cases.size());
    EXPECT_EQ(requests[0].xml.find("PinChange"), std::string::npos) << requests[0].xml;
    EXPECT_NE(requests[1].xml.find("PinChange"), std::string::npos) << requests[1].xml;
}

TEST_F(CardDataAndPinChange, LaterResponsesAddToWhatTheOutputHolds) {
    wrapper<Zerv_CardData> card;
    // The loyaltyId set before the call must survive, while the response adds the application id
    // and capture type.
    card.assign(&Zerv_CardData::loyaltyId, "LOY-1");
    ASSERT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_NONE);
    EXPECT_STREQ(card->loyaltyId, "LOY-1");
    EXPECT_STREQ(card->applicationId, "A0000000031010");
    EXPECT_EQ(card->cardCapture, Zerv_CardCapture_Chip);
}

TEST_F(CardDataAndPinChange, SilentTerminalTimesOut) {
    // Shortens the pin change wait so that the silent terminal ends the call with the receive
    // timeout.
    ASSERT_EQ(Zerv_setDiagnosticOptions(handle, "timeout.pin_change=200"), Zerv_Error_NONE);
    terminal.on("CardAcquisitionRequest", ScriptedTerminal::silence());
    wrapper<Zerv_PinChangeResult> pin;
    EXPECT_EQ(Zerv_pinChange(handle, &pin.get()), Zerv_Error_TRANSPORT_RECEIVE_TIMEOUT);
    // No response was read, so the status is never set from one.
    EXPECT_EQ(pin->status, Zerv_Status_Undefined);
    EXPECT_FALSE(linesWith(LogLevel::Error, "Zerv_pinChange has failed with: ").empty());
}

// An abort that comes right after the transaction began ends it before its
// request reaches the terminal: the read loop of both operations then meets
// the end of the transaction instead of a card acquisition response.
TEST_F(CardDataAndPinChange, AnEndWithoutACardAcquisitionResponseGivesZeroAndAWarning) {
    const std::shared_ptr<DriverContext> context = driver_context::get(handle);
    core::CoreExchangeService& ces = context->ces();
    for (const char* operation : {"getCardData", "pinChange"}) {
        nexo::CardAcquisitionRequest request;
        if (std::string(operation) == "pinChange") {
            ces.newPinChangeTransactionSession();
            request.operation = nexo::QuorvelOperation::PinChange;
        } else {
            ces.newLoyaltyTransactionSession();
        }
        ces.abort();
        ces.paymentWrite(nexo::OutputMessage(std::move(request)));
        bool responded = false;
        // The callback returns INTERNAL, so any call to it would show in the code. A result of
        // NONE with responded still false proves that the loop stopped at the transaction end.
        const int code = card_session::readUntilCardAcquisitionResponse(
            ces, operation, [&](const nexo::CardAcquisitionResponse&) {
                responded = true;
                return Zerv_Error_INTERNAL;
            });
        EXPECT_EQ(code, Zerv_Error_NONE) << operation;
        EXPECT_FALSE(responded) << operation;
    }
    EXPECT_EQ(linesWith(LogLevel::Warning, "Transaction end has occurred without card acquisition response.").size(), 2u);
    // The next card read is the first request the terminal gets.
    wrapper<Zerv_CardData> card;
    EXPECT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_NONE);
    EXPECT_EQ(sent("CardAcquisitionRequest").size(), 1u);
    // The early abort sent no AbortRequest to the terminal.
    EXPECT_TRUE(sent("AbortRequest").empty());
}

TEST_F(CardDataAndPinChange, NullOutputs) {
    int unknown = 0;
    // &unknown is no driver instance. The null output is what gets reported, with PARAM_IS_NULL
    // and an error line naming the parameter.
    EXPECT_EQ(Zerv_getCardData(&unknown, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(Zerv_pinChange(&unknown, nullptr), Zerv_Error_PARAM_IS_NULL);
    EXPECT_EQ(log.messages(LogLevel::Error),
              (std::vector<std::string>{"The param: [cardData] cannot be nullptr.",
                                        "The param: [outPinChangeResult] cannot be nullptr."}));
}

}  // namespace
}  // namespace quorvel::driver::testing
