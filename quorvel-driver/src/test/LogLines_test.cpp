// What the terminal sends reaches the log lines only in a safe form: a card
// number never whole, control bytes and broken UTF-8 never raw. The output
// structures keep what the terminal sent.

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

    // Every line of the test is printable ASCII apart from tab, line feed,
    // carriage return and the given well-formed UTF-8 characters: what the
    // terminal scripts send is ASCII but for the bytes that the log must escape.
    void expectNoRawByte(const std::vector<std::string>& characters = {}) {
        for (const auto& line : log.lines()) {
            std::string rest = line.message;
            for (const std::string& character : characters) {
                for (std::size_t at = rest.find(character); at != std::string::npos; at = rest.find(character)) {
                    rest.erase(at, character.size());
                }
            }
            for (const char c : rest) {
                const auto byte = static_cast<unsigned char>(c);
                const bool shown = (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r';
                ASSERT_TRUE(shown) << "raw byte " << static_cast<int>(byte) << " in the " << common::to_string(line.level)
                                   << " line: " << line.message;
            }
        }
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

// A terminal may identify a loyalty account by the card itself, and may put
// legal markup before the card data that a careless reader of the document
// would take for something else.
TEST_F(LogLines, CardNumbersInLoyaltyIdentifiersAndBehindMarkupReachNoLogLine) {
    const std::string pans[] = {"5413330089010434", "4917610000000000", "3530111333300000", "4035501000000008",
                                "4000056655665556", "4761739001010119"};
    // The loyalty account that the driver accepts: its number is no card
    // number by its type, so documents show it, but the text form of the
    // results cannot tell and shows its last four characters.
    const std::string accountNumber = "6011000990139424";
    // A card acquisition answered with three loyalty accounts: identified by
    // the card number and by track 2 (ignored), and by an account number (kept).
    const std::string accounts =
        "<LoyaltyAccount><LoyaltyAccountID EntryMode=\"ICC\" IdentificationType=\"PAN\">" + pans[0] +
        "</LoyaltyAccountID></LoyaltyAccount>"
        "<LoyaltyAccount><LoyaltyAccountID EntryMode=\"MagStripe\" IdentificationType=\"ISOTrack2\">;" +
        pans[1] +
        "=2612?</LoyaltyAccountID></LoyaltyAccount>"
        "<LoyaltyAccount><LoyaltyAccountID EntryMode=\"ICC\" IdentificationType=\"AccountNumber\" "
        "IdentificationSupport=\"LoyaltyCard\">" +
        accountNumber + "</LoyaltyAccountID></LoyaltyAccount>";
    terminal.on("CardAcquisitionRequest", {Step::send("card-acquisition-response.xml", {{"LoyaltyAccounts", accounts}})});
    wrapper<Zerv_CardData> card;
    ASSERT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_NONE);
    EXPECT_STREQ(card->loyaltyId, accountNumber.c_str());

    // A loyalty-only balance answer identifying the account by the card number.
    terminal.on("BalanceInquiryRequest", {Step::send("balance-inquiry-loyalty-response.xml",
                                                     {{"IdentificationType", "PAN"}, {"LoyaltyAccountID", pans[2]}})});
    wrapper<Zerv_BalanceInquiryResult> balance;
    ASSERT_EQ(Zerv_balanceInquiry(handle, nullptr, &balance.get()), Zerv_Error_NONE);
    EXPECT_EQ(balance->status, Zerv_Status_Ok);

    // Payments whose answers hold a processing instruction with an apostrophe
    // and a comment that only looks closed before the whole card number.
    const std::string success = "<Response Result=\"Success\"></Response>";
    const std::string loyaltyResult =
        "<LoyaltyResult><LoyaltyAccount><LoyaltyAccountID EntryMode=\"ICC\" IdentificationType=\"AccountNumber\" "
        "IdentificationSupport=\"LoyaltyCard\">" +
        accountNumber + "</LoyaltyAccountID></LoyaltyAccount></LoyaltyResult>";
    terminal.on("PaymentRequest", {Step::send("payment-response.xml",
                                              {{"Response", "<?note the terminal's own remark?>" + success},
                                               {"MaskedPAN", pans[3]},
                                               {"LoyaltyResults", loyaltyResult}})});
    terminal.on("PaymentRequest",
                {Step::send("payment-response.xml", {{"Response", "<!--><![CDATA[ -->" + success}, {"MaskedPAN", pans[4]}})});
    // A payment whose card data stands in what XML reads as a processing
    // instruction and the decoder as an element: the instruction holds a '?'
    // before its end, and the decoder's reader ends it at the next '>'.
    terminal.on("PaymentRequest",
                {Step::send("payment-response.xml", {{"CardData", "<?note ?? > <CardData PaymentBrand=\"VISA\" MaskedPAN=\"" +
                                                                      pans[5] + "\" EntryMode=\"ICC\"/> ?>"}})});
    for (const std::string& pan : {pans[3], pans[4], pans[5]}) {
        TransactionRecorder recorder;
        Zerv_TransactionParams params = purchaseParams();
        Zerv_ITransactionHandler callbacks = recorder.handler();
        wrapper<Zerv_TransactionResult> result;
        ASSERT_EQ(Zerv_processTransaction(handle, &params, &callbacks, &recorder, &result.get()), Zerv_Error_NONE);
        EXPECT_EQ(result->status, Zerv_Status_Ok);
        EXPECT_STREQ(result->cardData.extractedPan, pan.c_str());
    }

    for (const std::string& pan : pans) {
        for (const auto& line : anyLineWith(pan.substr(0, 12))) {
            ADD_FAILURE() << common::to_string(line.level) << " line shows the card number " << pan << ": "
                          << line.message;
        }
    }
    // The documents were logged, with the numbers masked where they stood.
    EXPECT_EQ(anyLineWith("IdentificationType=\"PAN\">************0434</LoyaltyAccountID>").size(), 1u);
    EXPECT_EQ(anyLineWith("IdentificationType=\"ISOTrack2\">***</LoyaltyAccountID>").size(), 1u);
    EXPECT_EQ(anyLineWith("IdentificationType=\"PAN\">************0000</LoyaltyAccountID>").size(), 1u);
    EXPECT_EQ(anyLineWith("<?note the terminal's own remark?>").size(), 1u);
    EXPECT_EQ(anyLineWith("MaskedPAN=\"************0008\"").size(), 1u);
    EXPECT_EQ(anyLineWith("MaskedPAN=\"************5556\"").size(), 1u);
    // The last payment's answer is shown up to the instruction that the two read apart.
    const auto cut = anyLineWith("<PaymentInstrumentData PaymentInstrumentType=\"Card\">\n\t\t\t\t[not readable as XML from here: ");
    EXPECT_EQ(cut.size(), 1u);
    EXPECT_EQ(anyLineWith("not readable as XML").size(), cut.size());
    // The accepted loyalty identifier in the text form of the first payment's result.
    for (const auto& line : anyLineWith("loyaltyId: ")) {
        EXPECT_EQ(line.message.find("loyaltyId: " + accountNumber), std::string::npos) << line.message;
    }
    EXPECT_EQ(anyLineWith("           loyaltyId: ************9424\n").size(), 1u);
}

TEST_F(LogLines, ExtendedDataThatFailsToDecodeIsLoggedEscaped) {
    // Not base64 of XML: a plain comment. Its base64 decoding gives the bytes
    // 01 BA 2B B5 E7 (a control byte and broken UTF-8), which fail as XML.
    const std::string response =
        "<Response Result=\"Success\"><AdditionalResponse>Aborted by the sale system</AdditionalResponse></Response>";
    terminal.on("CardAcquisitionRequest", {Step::send("card-acquisition-response.xml", {{"Response", response}})});
    wrapper<Zerv_CardData> card;
    ASSERT_EQ(Zerv_getCardData(handle, &card.get()), Zerv_Error_NONE);
    EXPECT_STREQ(card->extractedPan, "476173******0119");

    const auto failed = linesWith(LogLevel::Error, "Failed to decode XML.");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("\\x01\\xBA+\\xB5\\xE7"), std::string::npos) << failed[0];
    EXPECT_EQ(linesWith(LogLevel::Debug, "Extended data decoded: \n\\x01\\xBA+\\xB5\\xE7").size(), 1u);
    expectNoRawByte();
}

TEST_F(LogLines, ControlBytesOfAReceivedDocumentAreLoggedEscaped) {
    // A refusal whose acquirer text carries an escape sequence, a bell, DEL, a
    // well-formed "é" and a byte that is not UTF-8.
    const std::string text = "05 \x1B[2J\x07refused\x7F caf\xC3\xA9 \xFF";
    terminal.on("PaymentRequest", {Step::send("payment-response-failure.xml",
                                              {{"ErrorCondition", "Refusal"}, {"AdditionalResponse", text}})});
    TransactionRecorder recorder;
    Zerv_TransactionParams params = purchaseParams();
    Zerv_ITransactionHandler callbacks = recorder.handler();
    wrapper<Zerv_TransactionResult> result;
    ASSERT_EQ(Zerv_processTransaction(handle, &params, &callbacks, &recorder, &result.get()), Zerv_Error_NONE);
    EXPECT_EQ(result->status, Zerv_Status_Nok);
    ASSERT_NE(result->responseCode, nullptr);
    EXPECT_EQ(std::string(result->responseCode).rfind("05 \x1B[2J\x07refused\x7F caf\xC3\xA9 ", 0), 0u)
        << result->responseCode;  // the output keeps the control bytes

    // The received document as it came, and the result's text form.
    EXPECT_EQ(
        linesWith(LogLevel::Debug, "<AdditionalResponse>05 \\x1B[2J\\x07refused\\x7F caf\xC3\xA9 \\xFF</AdditionalResponse>")
            .size(),
        1u);
    EXPECT_EQ(linesWith(LogLevel::Info, "        responseCode: 05 \\x1B[2J\\x07refused\\x7F caf\xC3\xA9 ").size(), 1u);
    // The decoder reads the stray byte 0xFF as the character U+00FF.
    expectNoRawByte({"\xC3\xA9", "\xC3\xBF"});
}

}  // namespace
}  // namespace quorvel::driver::testing
