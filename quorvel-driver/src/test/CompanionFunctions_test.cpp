/*
 * Tests the C companion functions of the driver API: the _toString function of each enumeration,
 * and the _init and _fini pair of each of eighteen structures. The enumeration test walks one
 * table of function, value and expected text. The structure tests share structureCases, a table
 * whose rows a macro builds by instantiating per-type templates for one structure. Those templates
 * reach each field through testing::fields as a FieldRef carrying a kind, a name and get/set
 * access. Nested fields appear under dotted names such as "cardData.cardCapture". Two further
 * tests cover structures that own malloc'ed sub-structures and reuse of a finalised structure.
 */
#include "FieldList.hpp"

#include <quorvel/driver/ApiC.hpp>
#include <quorvel/driver/ZervApi.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvel::driver {
namespace {

using api_c::api_c_traits;
using testing::FieldRef;
using testing::FieldRefs;
using Values = std::map<std::string, std::int64_t>;

// ------------------------------------------------------------------ _toString

struct ToStringCase {
    // Printed in failure messages so a failing row names the enumeration it belongs to.
    const char* function;
    // Takes a plain int so that the table can pass values no enumerator has, such as 99 or
    // INT32_MIN.
    std::function<const char*(std::int32_t)> toString;
    std::int32_t value;
    const char* expected;
};

// The first argument is the stringised name joined to "_toString". The lambda casts the int to the
// enumeration, so out-of-range values reach the real function unchanged.
#define QUORVEL_TO_STRING(Enum) \
    #Enum "_toString", [](std::int32_t v) { return Enum##_toString(static_cast<Enum>(v)); }

// Zerv_Error jumps from 2 to 100, so 99 probes the gap and 111 probes past the end; both expect
// "UNKNOWN". Zerv_Boolean maps every non-zero value, even -1 and INT32_MAX, to "true".
TEST(ToString, EveryEnumerationByValueWithGapsAndOutOfRangeValues) {
    const std::vector<ToStringCase> cases = {
        {QUORVEL_TO_STRING(Zerv_Error), 0, "NONE"},
        {QUORVEL_TO_STRING(Zerv_Error), 1, "INTERNAL"},
        {QUORVEL_TO_STRING(Zerv_Error), 2, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_Error), 99, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_Error), 100, "PARAM_IS_NULL"},
        {QUORVEL_TO_STRING(Zerv_Error), 101, "NOT_IMPLEMENTED"},
        {QUORVEL_TO_STRING(Zerv_Error), 102, "TRANSPORT_CONNECT_FAILURE"},
        {QUORVEL_TO_STRING(Zerv_Error), 103, "TRANSPORT_DISCONNECT_FAILURE"},
        {QUORVEL_TO_STRING(Zerv_Error), 104, "TRANSPORT_CONNECTION_BROKEN"},
        {QUORVEL_TO_STRING(Zerv_Error), 105, "TRANSPORT_RECEIVE_TIMEOUT"},
        {QUORVEL_TO_STRING(Zerv_Error), 106, "TRANSPORT_RECEIVE_MALFORMED_DATA"},
        {QUORVEL_TO_STRING(Zerv_Error), 107, "POI_IS_BUSY"},
        {QUORVEL_TO_STRING(Zerv_Error), 108, "DRIVER_NOT_OPEN"},
        {QUORVEL_TO_STRING(Zerv_Error), 109, "MESSAGE_FORMAT"},
        {QUORVEL_TO_STRING(Zerv_Error), 110, "INVALID_CALL"},
        {QUORVEL_TO_STRING(Zerv_Error), 111, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_Error), -1, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_Error), INT32_MIN, "UNKNOWN"},

        {QUORVEL_TO_STRING(Zerv_Status), 0, "Ok"},
        {QUORVEL_TO_STRING(Zerv_Status), 1, "Nok"},
        {QUORVEL_TO_STRING(Zerv_Status), 2, "Partial"},
        {QUORVEL_TO_STRING(Zerv_Status), 3, "Undefined"},
        {QUORVEL_TO_STRING(Zerv_Status), 4, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_Status), -1, "UNKNOWN"},

        {QUORVEL_TO_STRING(Zerv_TransactionType), 0, "Purchase"},
        {QUORVEL_TO_STRING(Zerv_TransactionType), 1, "Refund"},
        {QUORVEL_TO_STRING(Zerv_TransactionType), 2, "CashAdvance"},
        {QUORVEL_TO_STRING(Zerv_TransactionType), 3, "PreAuthorisation"},
        {QUORVEL_TO_STRING(Zerv_TransactionType), 4, "PreAuthorisationCompletion"},
        {QUORVEL_TO_STRING(Zerv_TransactionType), 5, "Undefined"},
        {QUORVEL_TO_STRING(Zerv_TransactionType), 6, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_TransactionType), -1, "UNKNOWN"},

        {QUORVEL_TO_STRING(Zerv_TransactionMode), 0, "Direct"},
        {QUORVEL_TO_STRING(Zerv_TransactionMode), 1, "Dual"},
        {QUORVEL_TO_STRING(Zerv_TransactionMode), 2, "Undefined"},
        {QUORVEL_TO_STRING(Zerv_TransactionMode), 3, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_TransactionMode), -1, "UNKNOWN"},

        {QUORVEL_TO_STRING(Zerv_TransactionStatus), 0, "WaitingForCard"},
        {QUORVEL_TO_STRING(Zerv_TransactionStatus), 1, "PinRequired"},
        {QUORVEL_TO_STRING(Zerv_TransactionStatus), 2, "BankAuthorization"},
        {QUORVEL_TO_STRING(Zerv_TransactionStatus), 3, "Undefined"},
        {QUORVEL_TO_STRING(Zerv_TransactionStatus), 4, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_TransactionStatus), -1, "UNKNOWN"},

        {QUORVEL_TO_STRING(Zerv_CardCapture), 0, "Chip"},
        {QUORVEL_TO_STRING(Zerv_CardCapture), 1, "Contactless"},
        {QUORVEL_TO_STRING(Zerv_CardCapture), 2, "MagneticStripe"},
        {QUORVEL_TO_STRING(Zerv_CardCapture), 3, "TapPhone"},
        {QUORVEL_TO_STRING(Zerv_CardCapture), 4, "Other"},
        {QUORVEL_TO_STRING(Zerv_CardCapture), 5, "Undefined"},
        {QUORVEL_TO_STRING(Zerv_CardCapture), 6, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_CardCapture), -1, "UNKNOWN"},

        {QUORVEL_TO_STRING(Zerv_LastTransactionState), 0, "NotFound"},
        {QUORVEL_TO_STRING(Zerv_LastTransactionState), 1, "InProgress"},
        {QUORVEL_TO_STRING(Zerv_LastTransactionState), 2, "Finished"},
        {QUORVEL_TO_STRING(Zerv_LastTransactionState), 3, "Undefined"},
        {QUORVEL_TO_STRING(Zerv_LastTransactionState), 4, "UNKNOWN"},
        {QUORVEL_TO_STRING(Zerv_LastTransactionState), -1, "UNKNOWN"},

        {QUORVEL_TO_STRING(Zerv_Boolean), 0, "false"},
        {QUORVEL_TO_STRING(Zerv_Boolean), 1, "true"},
        {QUORVEL_TO_STRING(Zerv_Boolean), 2, "true"},
        {QUORVEL_TO_STRING(Zerv_Boolean), -1, "true"},
        {QUORVEL_TO_STRING(Zerv_Boolean), INT32_MAX, "true"},
    };
    // Every row runs even after an earlier failure, because only the null check below uses ASSERT.
    for (const ToStringCase& c : cases) {
        const char* text = c.toString(c.value);
        // ASSERT rather than EXPECT ends the test here, so that EXPECT_STREQ never compares a null
        // pointer.
        ASSERT_NE(text, nullptr) << c.function << "(" << c.value << ")";
        EXPECT_STREQ(text, c.expected) << c.function << "(" << c.value << ")";
        // Compares addresses, not text. A second call must return the very same pointer, which
        // holds only if the text is static and not allocated per call.
        EXPECT_EQ(text, c.toString(c.value)) << c.function << ": one static text per value";
    }
}

#undef QUORVEL_TO_STRING

// ------------------------------------------------------------- _init, _fini

constexpr unsigned char GARBAGE = 0xA5;

// Empty state: every text and pointer NULL, every number 0 except those named.
template <typename T>
void expectEmptyAfterInitOverGarbage(const Values& nonZero) {
    // Left uninitialised and then flooded with 0xA5, so any field that _init skips keeps a
    // non-zero, non-NULL pattern and fails below.
    T value;
    std::memset(static_cast<void*>(&value), GARBAGE, sizeof value);
    // _init reports success as 0; without it the field checks would be meaningless.
    ASSERT_EQ(api_c_traits<T>::init(&value), 0);
    // Texts must be NULL, pointers 0, and numbers 0 unless nonZero names them. For example,
    // Zerv_TransactionParams expects type 5 and mode 2, which the _toString table shows are both
    // "Undefined".
    for (const FieldRef& field : testing::fields(value)) {
        switch (field.kind) {
        case FieldRef::Kind::Text:
            EXPECT_EQ(*field.text, nullptr) << field.name;
            break;
        case FieldRef::Kind::Pointer:
            EXPECT_EQ(field.get(), 0) << field.name;
            break;
        case FieldRef::Kind::Number: {
            const auto expected = nonZero.find(field.name);
            EXPECT_EQ(field.get(), expected == nonZero.end() ? 0 : expected->second) << field.name;
            break;
        }
        }
    }
    // A misspelt name in nonZero would never match a field and would pass unnoticed, so each
    // listed name must exist among the fields.
    for (const auto& [name, unused] : nonZero) {
        bool known = false;
        for (const FieldRef& field : testing::fields(value)) {
            known = known || field.name == name;
        }
        EXPECT_TRUE(known) << "no field " << name;
    }
}

// Fills every text with a malloc'ed copy of its name and every number with a
// distinct non-empty value; returns the numbers written.
Values fill(const FieldRefs& fields) {
    // Texts are strdup'ed so that _fini has real malloc memory to free. Pointer fields are left as
    // _init set them.
    Values written;
    // Counting from 1000 keeps every filled number apart from the reset values the table uses (0,
    // 3 and 5). A kept number therefore always differs from a reset one, for example 1000, 1001
    // and so on.
    std::int64_t next = 1000;
    for (const FieldRef& field : fields) {
        if (field.kind == FieldRef::Kind::Text) {
            *field.text = ::strdup(field.name.c_str());
        } else if (field.kind == FieldRef::Kind::Number) {
            field.set(next);
            written[field.name] = next++;
        }
    }
    return written;
}

// _fini frees every text (the leak checker of the sanitizer build proves it),
// resets the named numbers and keeps every other one; a second _fini changes nothing.
template <typename T>
void expectFiniResetsOnly(const Values& resets) {
    // _init runs first, so fields that fill does not touch, such as pointers, hold their empty
    // state when _fini runs.
    T value;
    ASSERT_EQ(api_c_traits<T>::init(&value), 0);
    const FieldRefs fields = testing::fields(value);
    const Values filled = fill(fields);

    ASSERT_EQ(api_c_traits<T>::fini(&value), 0);
    Values afterFirst;
    for (const FieldRef& field : fields) {
        if (field.kind == FieldRef::Kind::Text) {
            EXPECT_EQ(*field.text, nullptr) << field.name;
        } else if (field.kind == FieldRef::Kind::Number) {
            const auto reset = resets.find(field.name);
            // A named field must hold its reset value and any other field its filled one.
            // filled.at cannot throw here, because fill recorded every Number field.
            const std::int64_t expected = reset != resets.end() ? reset->second : filled.at(field.name);
            EXPECT_EQ(field.get(), expected) << field.name << (reset != resets.end() ? " is reset" : " is kept");
            // The state after the first _fini is the baseline that the second _fini must leave
            // untouched.
            afterFirst[field.name] = field.get();
        }
    }
    // As in the init check, this catches table names that match no number field and would
    // otherwise go untested.
    for (const auto& [name, unused] : resets) {
        EXPECT_EQ(filled.count(name), 1u) << "no number field " << name;
    }

    // The second call meets NULL texts and must still return 0 without changing any number.
    ASSERT_EQ(api_c_traits<T>::fini(&value), 0);
    for (const FieldRef& field : fields) {
        if (field.kind == FieldRef::Kind::Text) {
            EXPECT_EQ(*field.text, nullptr) << field.name;
        } else if (field.kind == FieldRef::Kind::Number) {
            EXPECT_EQ(field.get(), afterFirst.at(field.name)) << field.name << " after a second _fini";
        }
    }
}

// These wrappers have no captures, so one plain function pointer per type fits in StructureCase.
template <typename T>
int initNull() {
    return api_c_traits<T>::init(nullptr);
}

template <typename T>
int finiNull() {
    return api_c_traits<T>::fini(nullptr);
}

// One row per structure; each function pointer is bound to that structure's type by
// QUORVEL_STRUCTURE.
struct StructureCase {
    const char* structure;
    // Called with the row's empty map, not with a map of its own.
    void (*emptyAfterInit)(const Values&);
    Values empty;                  // numbers whose empty value is not 0
    void (*finiResetsOnly)(const Values&);
    Values finiResets;             // numbers that _fini resets, with their value after it
    int (*initNull)();
    int (*finiNull)();
};

// Call sites wrap the Values arguments in parentheses, because the commas inside their braces
// would otherwise split the macro arguments.
#define QUORVEL_STRUCTURE(T, empty, resets)                                                   \
    StructureCase {                                                                           \
        #T, &expectEmptyAfterInitOverGarbage<T>, empty, &expectFiniResetsOnly<T>, resets,     \
            &initNull<T>, &finiNull<T>                                                        \
    }

// The function-local static is built once, on first use, and then shared by every test below. For
// example, Zerv_CancellationResult expects status 3 after _init, and its _fini resets status to 3
// and cancellationParams.amount and currency to 0.
const std::vector<StructureCase>& structureCases() {
    static const std::vector<StructureCase> cases = {
        QUORVEL_STRUCTURE(Zerv_TransactionParams, (Values{{"type", 5}, {"mode", 2}}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_CardData, (Values{{"cardCapture", 5}}),
                          (Values{{"cardCapture", 5}, {"loyaltyErrorFlag", 0}})),
        QUORVEL_STRUCTURE(Zerv_DccDetails, (Values{}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_TransactionResult,
                          (Values{{"finalTransactionParams.type", 5},
                                  {"finalTransactionParams.mode", 2},
                                  {"cardData.cardCapture", 5},
                                  {"status", 3}}),
                          (Values{{"cardData.cardCapture", 5}, {"cardData.loyaltyErrorFlag", 0}})),
        QUORVEL_STRUCTURE(Zerv_IntermediateTransactionResult,
                          (Values{{"transactionParams.type", 5},
                                  {"transactionParams.mode", 2},
                                  {"cardData.cardCapture", 5}}),
                          (Values{{"cardData.cardCapture", 5}, {"cardData.loyaltyErrorFlag", 0}})),
        QUORVEL_STRUCTURE(Zerv_MutableDualTransactionParams, (Values{}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_CancellationParams, (Values{}), (Values{{"amount", 0}, {"currency", 0}})),
        QUORVEL_STRUCTURE(Zerv_CancellationResult, (Values{{"status", 3}}),
                          (Values{{"status", 3},
                                  {"cancellationParams.amount", 0},
                                  {"cancellationParams.currency", 0}})),
        QUORVEL_STRUCTURE(Zerv_BalanceInquiryResult, (Values{{"status", 3}, {"cardData.cardCapture", 5}}),
                          (Values{{"status", 3},
                                  {"amount", 0},
                                  {"currency", 0},
                                  {"cardData.cardCapture", 5},
                                  {"cardData.loyaltyErrorFlag", 0}})),
        QUORVEL_STRUCTURE(Zerv_LastTransactionResult, (Values{{"lastTransactionState", 3}}),
                          (Values{{"lastTransactionState", 3}})),
        QUORVEL_STRUCTURE(Zerv_TerminalStatus, (Values{{"status", 3}}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_TerminalActivationResult, (Values{}), (Values{{"success", 0}})),
        QUORVEL_STRUCTURE(Zerv_TerminalUpdateResult, (Values{}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_PinChangeResult, (Values{{"status", 3}}), (Values{{"status", 3}})),
        QUORVEL_STRUCTURE(Zerv_CheckParams, (Values{}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_EcrConfiguration, (Values{}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_PoiConfiguration, (Values{}), (Values{})),
        QUORVEL_STRUCTURE(Zerv_EcrCapabilities, (Values{}), (Values{})),
    };
    return cases;
}

#undef QUORVEL_STRUCTURE

// Adding or removing a row must also change this count, so a structure cannot drop out of the
// loops unnoticed.
TEST(CompanionFunctions, TheTableCoversAllEighteenStructures) {
    EXPECT_EQ(structureCases().size(), 18u);
}

// SCOPED_TRACE adds the structure name to any failure raised inside the shared template.
TEST(CompanionFunctions, InitOverGarbageGivesTheEmptyState) {
    for (const StructureCase& c : structureCases()) {
        SCOPED_TRACE(c.structure);
        c.emptyAfterInit(c.empty);
    }
}

TEST(CompanionFunctions, FiniFreesTextsResetsOnlyItsTableAndASecondFiniDoesNothing) {
    for (const StructureCase& c : structureCases()) {
        SCOPED_TRACE(c.structure);
        c.finiResetsOnly(c.finiResets);
    }
}

// Zerv_Error_PARAM_IS_NULL is 100 in the _toString table. Both functions must return it rather
// than dereference NULL.
TEST(CompanionFunctions, NullPointerIsRefusedWithParamIsNull) {
    for (const StructureCase& c : structureCases()) {
        EXPECT_EQ(c.initNull(), Zerv_Error_PARAM_IS_NULL) << c.structure << "_init";
        EXPECT_EQ(c.finiNull(), Zerv_Error_PARAM_IS_NULL) << c.structure << "_fini";
    }
}

// Throws bad_alloc on a NULL result, so the test never writes through a null pointer. The _init
// result is ignored because value is known to be non-null here.
template <typename T>
T* mallocInitialised() {
    T* value = static_cast<T*>(std::malloc(sizeof(T)));
    if (value == nullptr) {
        throw std::bad_alloc();
    }
    api_c_traits<T>::init(value);
    return value;
}

// Both sub-structures with texts: _fini frees texts and structures (the leak
// checker of the sanitizer build fails the test otherwise) and clears the pointers.
TEST(CompanionFunctions, LastTransactionResultFiniFreesBothSubStructures) {
    Zerv_LastTransactionResult last;
    Zerv_LastTransactionResult_init(&last);
    // Set to Finished so that the reset to Undefined checked below is observable.
    last.lastTransactionState = Zerv_LastTransactionState_Finished;
    last.transactionResult = mallocInitialised<Zerv_TransactionResult>();
    last.transactionResult->terminalTransactionId = ::strdup("poi-1");
    last.transactionResult->cardData.extractedPan = ::strdup("****1234");
    last.cancellationResult = mallocInitialised<Zerv_CancellationResult>();
    last.cancellationResult->cancellationParams.ecrTransactionId = ::strdup("ecr-1");
    last.cancellationResult->customerReceipt = ::strdup("receipt");

    // Both sub-structures carry strdup'ed texts, so a leak of either the structure or its texts
    // would be reported.
    EXPECT_EQ(Zerv_LastTransactionResult_fini(&last), 0);
    EXPECT_EQ(last.lastTransactionState, Zerv_LastTransactionState_Undefined);
    EXPECT_EQ(last.transactionResult, nullptr);
    EXPECT_EQ(last.cancellationResult, nullptr);
    // With both pointers already NULL, the repeated call must still succeed.
    EXPECT_EQ(Zerv_LastTransactionResult_fini(&last), 0);
}

// A structure finalised once can be filled and finalised again without a new _init.
TEST(CompanionFunctions, FinalisedStructureCanBeFilledAgain) {
    Zerv_TransactionResult result;
    Zerv_TransactionResult_init(&result);
    result.customerReceipt = ::strdup("first");
    // _fini leaves customerReceipt NULL, so storing a new strdup does not overwrite an unfreed
    // text.
    Zerv_TransactionResult_fini(&result);
    result.customerReceipt = ::strdup("second");
    EXPECT_STREQ(result.customerReceipt, "second");
    Zerv_TransactionResult_fini(&result);
    // The second _fini frees "second" and clears the pointer just as the first did.
    EXPECT_EQ(result.customerReceipt, nullptr);
}

}  // namespace
}  // namespace quorvel::driver
