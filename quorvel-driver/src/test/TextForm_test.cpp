/*
 * Checks the text form that api_c::to_string writes for the C parameter and result structures. It
 * also checks the field visiting under that form, the wrapper that owns an initialised structure,
 * and the default log callback. A form has one line per field: the name is right-aligned to a
 * 20-character column, then ": " and the value, with null texts shown as "[nullptr]" and
 * enumeration values outside their table as "UNKNOWN". The helpers lines, names and lineOf split a
 * form back into lines and field names, so tests can compare field order without fixing every
 * value. Card numbers are masked unless card_numbers::whole is asked for.
 */
#include <quorvel/driver/ApiC.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::driver {
namespace {

using api_c::api_c_traits;
using api_c::to_string;
using api_c::wrapper;

// Splits at '\n' with getline, so a final newline adds no empty element: "a\nb\n" gives {"a",
// "b"}, one entry per field of a form.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The field names of a text form, in order.
std::vector<std::string> names(const std::string& text) {
    std::vector<std::string> result;
    for (const std::string& line : lines(text)) {
        // Skips the padding and cuts at the first ": ". For "              amount: 0", first is 14
        // and colon is 20, which gives "amount". A line without ": " gives npos - first as the
        // count, so substr keeps the rest of the line.
        const std::size_t colon = line.find(": ");
        const std::size_t first = line.find_first_not_of(' ');
        result.push_back(line.substr(first, colon - first));
    }
    return result;
}

// A fresh wrapper has run the structure's init: texts are null, numbers 0 and enumerations
// Undefined. The whole expected string fixes both the field order and the column padding.
TEST(TextForm, TransactionParamsAfterInitIsTheGolden) {
    wrapper<Zerv_TransactionParams> params;
    EXPECT_EQ(to_string(*params),
              "                type: Undefined\n"
              "                mode: Undefined\n"
              "              amount: 0\n"
              "           amountTip: 0\n"
              "      amountCashback: 0\n"
              "    ecrTransactionId: [nullptr]\n"
              "transactionReference: [nullptr]\n"
              "            currency: 0\n"
              "           cashierId: [nullptr]\n"
              "      merchantOption: [nullptr]\n");
}

// terminalTransactionId has 21 characters and is written whole, so its colon sits one column right
// of the others. Values keep their spaces and their sign. Lines follow the structure's field
// order, not the order of assignment: ecrTransactionId is assigned second but printed first.
TEST(TextForm, NamesLongerThanTheColumnAreWrittenWholeAndValuesAsTheyAre) {
    wrapper<Zerv_CancellationParams> params;
    params.assign(&Zerv_CancellationParams::terminalTransactionId, "poi-9");
    params.assign(&Zerv_CancellationParams::ecrTransactionId, "  padded text ");
    params->amount = -5;
    params->currency = 978;
    EXPECT_EQ(to_string(*params),
              "    ecrTransactionId:   padded text \n"
              "terminalTransactionId: poi-9\n"
              "              amount: -5\n"
              "            currency: 978\n"
              "           cashierId: [nullptr]\n");

    // With neither sub-structure pointer set, the form of the last transaction has only its state
    // line.
    wrapper<Zerv_LastTransactionResult> last;
    EXPECT_EQ(to_string(*last), "lastTransactionState: Undefined\n");
}

TEST(TextForm, EnumerationValuesOutsideTheirTablePrintAsUnknown) {
    wrapper<Zerv_PinChangeResult> result;
    // 42 is only a value that the status name table does not hold; the form writes UNKNOWN for it.
    result->status = static_cast<Zerv_Status>(42);
    EXPECT_EQ(to_string(*result), "              status: UNKNOWN\n     customerReceipt: [nullptr]\n");
}

// The transaction result's form flattens its sub-structures without prefixes. The
// finalTransactionParams fields come first, in the same order as the parameters form, then the
// card data fields, then the result's own fields.
const std::vector<std::string> TRANSACTION_RESULT_NAMES = {
    "type", "mode", "amount", "amountTip", "amountCashback", "ecrTransactionId", "transactionReference", "currency",
    "cashierId", "merchantOption",
    "cardCapture", "extractedPan", "panSequenceNumber", "bankId", "loyaltyId", "loyaltyErrorFlag", "schema",
    "applicationId",
    "status", "responseCode", "authorizationCode", "cashierReceipt", "customerReceipt", "signatureRequired",
    "forcedOffline", "dccOffered", "dccUsed", "dccAmount", "dccCurrency",
    "privateData", "issuerOption", "parBank", "merchantId", "terminalId"};

TEST(TextForm, TransactionResultIsFlatInFieldOrderWithoutTerminalTransactionId) {
    wrapper<Zerv_TransactionResult> result;
    // The text is assigned so that its absence from the names shows the form leaves
    // terminalTransactionId out even when it holds a value; null texts would otherwise still print
    // as "[nullptr]".
    result.assign(&Zerv_TransactionResult::terminalTransactionId, "poi-1");
    EXPECT_EQ(names(to_string(*result)), TRANSACTION_RESULT_NAMES);
}

TEST(TextForm, LastTransactionResultShowsOnlyTheSubStructuresThatAreSet) {
    // The sub-structures are plain stack structures set up by their init functions; last only
    // points at them.
    Zerv_TransactionResult transaction;
    Zerv_TransactionResult_init(&transaction);
    Zerv_CancellationResult cancellation;
    Zerv_CancellationResult_init(&cancellation);

    Zerv_LastTransactionResult last;
    Zerv_LastTransactionResult_init(&last);
    // A set pointer appends that sub-structure's fields, without prefix, after
    // lastTransactionState; a null pointer appends nothing.
    last.transactionResult = &transaction;
    std::vector<std::string> expected = {"lastTransactionState"};
    expected.insert(expected.end(), TRANSACTION_RESULT_NAMES.begin(), TRANSACTION_RESULT_NAMES.end());
    EXPECT_EQ(names(to_string(last)), expected);

    last.transactionResult = nullptr;
    // The cancellation form lists its own eight fields, terminalTransactionId among them, unlike
    // the transaction result.
    last.cancellationResult = &cancellation;
    EXPECT_EQ(names(to_string(last)),
              (std::vector<std::string>{"lastTransactionState", "ecrTransactionId", "terminalTransactionId", "amount",
                                        "currency", "cashierId", "status", "cashierReceipt", "customerReceipt"}));
}

TEST(TextForm, ResultFormsListTheirFields) {
    wrapper<Zerv_BalanceInquiryResult> balance;
    balance->amount = 12345;
    balance->currency = 978;
    const std::string balanceText = to_string(*balance);
    // The card data fields come after the balance's own currency.
    EXPECT_EQ(names(balanceText),
              (std::vector<std::string>{"status", "amount", "currency", "cardCapture", "extractedPan",
                                        "panSequenceNumber", "bankId", "loyaltyId", "loyaltyErrorFlag", "schema",
                                        "applicationId"}));
    // Index 1 is the amount line because status comes first; 12345 prints as a plain integer with
    // no decimal point.
    EXPECT_EQ(lines(balanceText)[1], "              amount: 12345");

    wrapper<Zerv_TerminalActivationResult> activation;
    EXPECT_EQ(names(to_string(*activation)),
              (std::vector<std::string>{"success", "merchantId", "terminalId", "merchantName", "location",
                                        "serialNumber", "errorMessage"}));
    wrapper<Zerv_TerminalUpdateResult> update;
    EXPECT_EQ(names(to_string(*update)), (std::vector<std::string>{"success", "errorMessage"}));
    wrapper<Zerv_CheckParams> check;
    check.assign(&Zerv_CheckParams::checkTrack, "track");
    // A set text and a null text side by side: "track" as stored and "[nullptr]".
    EXPECT_EQ(to_string(*check), "          checkTrack: track\n            rlmcCode: [nullptr]\n");
}

// The line of one field in a text form ("" when the form has none).
std::string lineOf(const std::string& text, const std::string& name) {
    const std::vector<std::string> all = lines(text);
    const std::vector<std::string> fieldNames = names(text);
    // names returns one entry per line of lines, so fieldNames[i] names all[i]; the first line
    // with that name is returned.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (fieldNames[i] == name) {
            return all[i];
        }
    }
    return "";
}

// The card number, and the loyalty identifier, which a terminal may give as
// the card number of the loyalty card.
TEST(TextForm, CardNumberIsMaskedToItsLastFourUnlessAskedWhole) {
    struct Case {
        const char* pan;
        const char* masked;
    };
    // Every character but the last four becomes '*'. A 16-digit number gives 12 stars and "0119",
    // and a number already partly masked gives the same. A number of exactly four characters stays
    // as is, and null stays "[nullptr]".
    const std::vector<Case> cases = {
        {"4761739001010119", "************0119"},
        {"476173******0119", "************0119"},
        {"0119", "0119"},
        {nullptr, "[nullptr]"},
    };
    // Pointers to members let one loop check extractedPan and loyaltyId alike.
    const std::vector<std::pair<std::string, char* Zerv_CardData::*>> fields = {
        {"extractedPan", &Zerv_CardData::extractedPan}, {"loyaltyId", &Zerv_CardData::loyaltyId}};
    for (const auto& field : fields) {
        // Rebuilds the padded start of the line: "extractedPan" has 12 characters, so 8 spaces
        // come before it to reach the 20-column width.
        const std::string prefix = std::string(20 - field.first.size(), ' ') + field.first + ": ";
        for (const Case& c : cases) {
            const std::string name = field.first + " " + (c.pan == nullptr ? "NULL" : c.pan);
            const std::string masked = prefix + c.masked;
            const std::string asSent = prefix + (c.pan == nullptr ? "[nullptr]" : c.pan);
            wrapper<Zerv_TransactionResult> result;
            result.assign(&Zerv_TransactionResult::customerReceipt, "CUSTOMER COPY");
            // Each structure gets its own strdup copy, so no two wrappers hold the same pointer.
            result->cardData.*field.second = c.pan == nullptr ? nullptr : ::strdup(c.pan);
            // A second short card text, which the comparison below requires to be the same in both
            // forms.
            result->cardData.panSequenceNumber = ::strdup("01");
            wrapper<Zerv_CardData> card;
            card.get().*field.second = c.pan == nullptr ? nullptr : ::strdup(c.pan);
            wrapper<Zerv_BalanceInquiryResult> balance;
            balance->cardData.*field.second = c.pan == nullptr ? nullptr : ::strdup(c.pan);
            // last is not wrapped; it only points at the wrapped result, and only its masked form
            // is checked.
            Zerv_LastTransactionResult last;
            Zerv_LastTransactionResult_init(&last);
            last.transactionResult = &result.get();

            // The form of log lines, also where the card data sits inside another structure.
            EXPECT_EQ(lineOf(to_string(*result), field.first), masked) << name;
            EXPECT_EQ(lineOf(to_string(*card), field.first), masked) << name;
            EXPECT_EQ(lineOf(to_string(*balance), field.first), masked) << name;
            EXPECT_EQ(lineOf(to_string(last), field.first), masked) << name;

            // card_numbers::whole writes the number exactly as stored, and null still as
            // "[nullptr]".
            EXPECT_EQ(lineOf(to_string(*result, api_c::card_numbers::whole), field.first), asSent) << name;
            EXPECT_EQ(lineOf(to_string(*card, api_c::card_numbers::whole), field.first), asSent) << name;
            EXPECT_EQ(lineOf(to_string(*balance, api_c::card_numbers::whole), field.first), asSent) << name;

            // Nothing but that field differs between the two forms.
            std::string wholeText = to_string(*result, api_c::card_numbers::whole);
            // The prefix includes the field name, so find hits that field's line. After that one
            // line is put back in masked form, the text must equal the default form. For null and
            // four-digit numbers, asSent equals masked and the replacement changes nothing.
            wholeText.replace(wholeText.find(asSent), asSent.size(), masked);
            EXPECT_EQ(wholeText, to_string(*result)) << name;
            EXPECT_STREQ(card.get().*field.second, c.pan) << name;  // the structure keeps what it holds
        }
    }
}

// A visitor over a non-const structure gets writable fields, as the clearing
// of output structures needs.
struct TextClearingVisitor {
    // Counts the texts freed, to prove that nested texts were reached.
    int cleared = 0;
    // For a char* field this non-template overload is an exact match and wins over the template.
    // It frees the text and nulls it, so later finalisation sees no pointer.
    void visit(const char*, char*& text) {
        if (text != nullptr) {
            std::free(text);
            text = nullptr;
            ++cleared;
        }
    }
    // Every field of another type lands here and is left untouched.
    template <typename Value>
    void visit(const char*, Value&) {}
};

TEST(FieldLists, VisitingAMutableStructureGivesWritableFields) {
    wrapper<Zerv_TransactionResult> result;
    result.assign(&Zerv_TransactionResult::customerReceipt, "receipt");
    result->cardData.schema = ::strdup("VISA");
    result->finalTransactionParams.cashierId = ::strdup("cashier");
    TextClearingVisitor visitor;
    // The visit descends into cardData and finalTransactionParams, so the schema and cashierId
    // texts are reached as well as customerReceipt, three in all.
    api_c_traits<Zerv_TransactionResult>::visit(*result, visitor);
    EXPECT_EQ(visitor.cleared, 3);
    EXPECT_EQ(result->customerReceipt, nullptr);
    EXPECT_EQ(result->cardData.schema, nullptr);
}

// ------------------------------------------------------------------ wrapper

static_assert(!std::is_copy_constructible_v<wrapper<Zerv_TransactionResult>>);
// With no copying, each structure has a single wrapper, and only that wrapper finalises it.
static_assert(!std::is_copy_assignable_v<wrapper<Zerv_TransactionResult>>);

TEST(Wrapper, HoldsAnInitialisedStructureAndFinalisesItOnce) {
    wrapper<Zerv_TransactionResult> result;
    // The nested finalTransactionParams is initialised too, not only the top-level fields.
    EXPECT_EQ(result->status, Zerv_Status_Undefined);
    EXPECT_EQ(result->finalTransactionParams.type, Zerv_TransactionType_Undefined);
    EXPECT_FALSE(result.released());

    result.assign(&Zerv_TransactionResult::merchantId, "merchant");
    // release finalises at once: afterwards released() is true and the assigned text is null.
    result.release();
    EXPECT_TRUE(result.released());
    EXPECT_EQ(result->merchantId, nullptr);
    // The destructor does not finalise again; a text stored after release()
    // would be the holder's to free.
}

// assign stores a copy, not the source pointer. A later assign replaces the text, and nullptr
// clears the field.
TEST(Wrapper, AssignReplacesTheTextOrClearsIt) {
    wrapper<Zerv_TransactionParams> params;
    const char* source = "first";
    params.assign(&Zerv_TransactionParams::merchantOption, source);
    EXPECT_STREQ(params->merchantOption, "first");
    EXPECT_NE(params->merchantOption, source);
    params.assign(&Zerv_TransactionParams::merchantOption, "second");
    EXPECT_STREQ(params->merchantOption, "second");
    params.assign(&Zerv_TransactionParams::merchantOption, nullptr);
    EXPECT_EQ(params->merchantOption, nullptr);
}

TEST(Wrapper, AssignWithoutAMemberThrowsAndChangesNothing) {
    wrapper<Zerv_TransactionParams> params;
    params.assign(&Zerv_TransactionParams::cashierId, "cashier");
    // A null pointer to member makes assign throw std::runtime_error before it touches the
    // structure, so the cashierId set earlier survives.
    char* Zerv_TransactionParams::*member = nullptr;
    try {
        params.assign(member, "value");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot assign value to member: pointer to member is nullptr.");
    }
    EXPECT_STREQ(params->cashierId, "cashier");
}

// ------------------------------------------------------------ log callback

TEST(DefaultLogVisitor, WritesTheLevelLetterAndTheTextAsOneLine) {
    struct Case {
        int level;
        const char* expected;
    };
    // Levels 0 to 4 map to the letters V, D, I, W, E. Values above 4, negative values and very
    // large values all print '?', with the text and a newline unchanged.
    const Case cases[] = {
        {0, "[V]verbose line\n"}, {1, "[D]verbose line\n"}, {2, "[I]verbose line\n"}, {3, "[W]verbose line\n"},
        {4, "[E]verbose line\n"},
        // Outside the letter table: never read past it.
        {5, "[?]verbose line\n"}, {-1, "[?]verbose line\n"}, {1000, "[?]verbose line\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        // The first argument is the user data, null here.
        api_c::defaultLogVisitor(nullptr, static_cast<Zerv_LogLevel>(c.level), "verbose line");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected) << "level " << c.level;
    }
    ::testing::internal::CaptureStdout();
    // A non-null user data pointer does not change the output.
    int userData = 0;
    api_c::defaultLogVisitor(&userData, Zerv_LogLevel_Warning, "x");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[W]x\n");
}

}  // namespace
}  // namespace quorvel::driver
