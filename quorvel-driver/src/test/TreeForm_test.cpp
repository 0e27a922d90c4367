/*
 * Tests of the tree form that api_c gives the C structures of the interface. Each test fills a
 * structure held by wrapper: plain fields through -> or get(), and texts through assign with a
 * member pointer. It then turns the structure into a boost property tree with to_ptree, or into
 * JSON text with to_json. The helper entries flattens one level of a tree into ordered key and
 * value pairs, so a test checks both which keys appear and their order; nested structures are
 * checked through get_child. The expected values show what an unset field becomes: enumerations
 * "Undefined", numbers "0", and texts either "null" or no key at all.
 */
#include <quorvel/driver/ApiC.hpp>

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::driver {
namespace {

using api_c::to_json;
using api_c::to_ptree;
using api_c::wrapper;
using boost::property_tree::ptree;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of one tree level, in order (children show an empty value).
Entries entries(const ptree& tree) {
    // Only the direct children are listed; a child that is itself a structure carries empty data,
    // which is why nested structures show "" here and are checked separately with get_child.
    Entries result;
    // A ptree keeps its children in insertion order, so the result reflects the order in which
    // to_ptree added the keys.
    for (const auto& [key, child] : tree) {
        result.emplace_back(key, child.data());
    }
    return result;
}

// No key for terminalTransactionId, merchantId or terminalId; unset optional
// texts of the parameters left out, every other unset text "null".
TEST(TreeForm, FreshTransactionResultAsJson) {
    wrapper<Zerv_TransactionResult> result;
    // Every leaf, numbers and flags included, appears as a quoted string because a ptree leaf
    // holds text; the expected text ends with a newline after the closing brace.
    EXPECT_EQ(to_json<Zerv_TransactionResult>(*result), R"json({
    "finalTransactionParams": {
        "type": "Undefined",
        "mode": "Undefined",
        "amount": "0",
        "amountTip": "0",
        "amountCashback": "0",
        "currency": "0"
    },
    "cardData": {
        "CardCapture": "Undefined",
        "extractedPan": "null",
        "loyaltyId": "null",
        "schema": "null"
    },
    "Status": "Undefined",
    "responseCode": "null",
    "authorizationCode": "null",
    "cashierReceipt": "null",
    "customerReceipt": "null",
    "signatureRequired": "false",
    "forcedOffline": "false",
    "dccDetails": {
        "dccOffered": "0",
        "dccUsed": "0",
        "dccAmount": "0",
        "dccCurrency": "0"
    },
    "privateData": "null",
    "issuerOption": "null",
    "parBank": "null"
}
)json");
}

TEST(TreeForm, TransactionParamsLeaveOutUnsetOptionalTextsAndNeverHaveTheReference) {
    wrapper<Zerv_TransactionParams> params;
    params->type = Zerv_TransactionType_Refund;
    params->mode = Zerv_TransactionMode_Direct;
    params->amount = 1500;
    params->currency = 978;
    // The reference is set, yet neither expected list below contains it: the conversion leaves out
    // transactionReference whatever its value.
    params.assign(&Zerv_TransactionParams::transactionReference, "reservation-7");
    ptree bare;
    to_ptree(bare, *params);
    // With ecrTransactionId, cashierId and merchantOption still unset, their keys are absent
    // rather than "null".
    EXPECT_EQ(entries(bare), (Entries{{"type", "Refund"},
                                      {"mode", "Direct"},
                                      {"amount", "1500"},
                                      {"amountTip", "0"},
                                      {"amountCashback", "0"},
                                      {"currency", "978"}}));

    // Once set, the texts appear at their place in the structure, so ecrTransactionId lands
    // between amountCashback and currency although it was assigned after them.
    params.assign(&Zerv_TransactionParams::ecrTransactionId, "ecr.1");
    params.assign(&Zerv_TransactionParams::cashierId, "cashier");
    params.assign(&Zerv_TransactionParams::merchantOption, "option");
    params->amountTip = -1;
    ptree filled;
    to_ptree(filled, *params);
    EXPECT_EQ(entries(filled), (Entries{{"type", "Refund"},
                                        {"mode", "Direct"},
                                        {"amount", "1500"},
                                        {"amountTip", "-1"},
                                        {"amountCashback", "0"},
                                        {"ecrTransactionId", "ecr.1"},
                                        {"currency", "978"},
                                        {"cashierId", "cashier"},
                                        {"merchantOption", "option"}}));
    // This to_json overload takes the tree already built and must give the same keys in the same
    // order as the entries checked above.
    EXPECT_EQ(to_json(filled), R"json({
    "type": "Refund",
    "mode": "Direct",
    "amount": "1500",
    "amountTip": "-1",
    "amountCashback": "0",
    "ecrTransactionId": "ecr.1",
    "currency": "978",
    "cashierId": "cashier",
    "merchantOption": "option"
}
)json");
}

TEST(TreeForm, TransactionResultKeysCapitalisedWhereTheyAre) {
    wrapper<Zerv_TransactionResult> result;
    result->status = Zerv_Status_Ok;
    // A signatureRequired of 2 still converts to "true", so the flag is not compared with 1.
    result->signatureRequired = 2;
    result->dccDetails.dccAmount = 99;
    result.assign(&Zerv_TransactionResult::authorizationCode, "A1");
    // Setting merchantId does not make it appear: the expected entries below have no key for it
    // even when it holds a text.
    result.assign(&Zerv_TransactionResult::merchantId, "merchant");
    result->cardData.cardCapture = Zerv_CardCapture_Contactless;
    ptree tree;
    to_ptree(tree, *result);
    // Only Status is capitalised at this level, and CardCapture inside cardData; every other key
    // starts in lowercase.
    EXPECT_EQ(entries(tree), (Entries{{"finalTransactionParams", ""},
                                      {"cardData", ""},
                                      {"Status", "Ok"},
                                      {"responseCode", "null"},
                                      {"authorizationCode", "A1"},
                                      {"cashierReceipt", "null"},
                                      {"customerReceipt", "null"},
                                      {"signatureRequired", "true"},
                                      {"forcedOffline", "false"},
                                      {"dccDetails", ""},
                                      {"privateData", "null"},
                                      {"issuerOption", "null"},
                                      {"parBank", "null"}}));
    EXPECT_EQ(entries(tree.get_child("cardData")), (Entries{{"CardCapture", "Contactless"},
                                                            {"extractedPan", "null"},
                                                            {"loyaltyId", "null"},
                                                            {"schema", "null"}}));
    EXPECT_EQ(entries(tree.get_child("dccDetails")),
              (Entries{{"dccOffered", "0"}, {"dccUsed", "0"}, {"dccAmount", "99"}, {"dccCurrency", "0"}}));
}

// Unlike the transaction parameters, unset texts of the cancellation parameters appear as "null"
// instead of being left out, and the status key is lowercase here.
TEST(TreeForm, CancellationResultWithoutReceiptsHasNullTexts) {
    wrapper<Zerv_CancellationResult> result;
    result.get().cancellationParams.amount = 1500;
    ptree tree;
    to_ptree(tree, *result);
    EXPECT_EQ(entries(tree), (Entries{{"cancellationParams", ""},
                                      {"status", "Undefined"},
                                      {"cashierReceipt", "null"},
                                      {"customerReceipt", "null"}}));
    EXPECT_EQ(entries(tree.get_child("cancellationParams")), (Entries{{"ecrTransactionId", "null"},
                                                                      {"terminalTransactionId", "null"},
                                                                      {"amount", "1500"},
                                                                      {"currency", "0"},
                                                                      {"cashierId", "null"}}));
}

TEST(TreeForm, LastTransactionResultHasChildrenOnlyForSetSubStructures) {
    wrapper<Zerv_LastTransactionResult> last;
    ptree empty;
    // With both pointers NULL, only lastTransactionState is written; no transactionResult or
    // cancellationResult key exists.
    to_ptree(empty, *last);
    EXPECT_EQ(entries(empty), (Entries{{"lastTransactionState", "Undefined"}}));

    // The nested structures live on the stack and are only initialised, with no texts assigned.
    Zerv_TransactionResult transaction;
    Zerv_TransactionResult_init(&transaction);
    Zerv_CancellationResult cancellation;
    Zerv_CancellationResult_init(&cancellation);
    // The pointers are set on a copy, so the wrapper's own structure keeps its NULL pointers and
    // never refers to these stack objects.
    Zerv_LastTransactionResult both = *last;
    both.lastTransactionState = Zerv_LastTransactionState_Finished;
    both.transactionResult = &transaction;
    both.cancellationResult = &cancellation;
    ptree tree;
    to_ptree(tree, both);
    EXPECT_EQ(entries(tree), (Entries{{"lastTransactionState", "Finished"},
                                      {"transactionResult", ""},
                                      {"cancellationResult", ""}}));
    // Nested results keep the keys they have on their own: "Status" for the transaction result,
    // "status" for the cancellation result.
    EXPECT_EQ(tree.get_child("transactionResult").get<std::string>("Status"), "Undefined");
    EXPECT_EQ(tree.get_child("cancellationResult").get<std::string>("status"), "Undefined");
}

}  // namespace
}  // namespace quorvel::driver
