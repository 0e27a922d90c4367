/*
 * Tests the C++ helpers that deep-copy parameter structures, and copy_helper, which replaces one
 * malloc'ed text. filledParams and filledCancellation build sources whose texts are strdup'ed, and
 * each test finalises what it creates. The copy tests check that values and chosen texts carry
 * over into separate allocations and that named texts are left out. The failure tests install
 * FailingMalloc so that allocation fails, and expect bad_alloc with the destination and memory
 * left intact.
 */
#include "FailingMalloc.hpp"

#include <quorvel/driver/ApiC.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel::driver {
namespace {

using testing::FailingMalloc;

// Every text gets a distinct strdup'ed value, so each copied text can be checked against its own
// source.
Zerv_TransactionParams filledParams() {
    Zerv_TransactionParams params;
    Zerv_TransactionParams_init(&params);
    params.type = Zerv_TransactionType_PreAuthorisation;
    params.mode = Zerv_TransactionMode_Dual;
    params.amount = 1500;
    params.amountTip = 200;
    params.amountCashback = 300;
    params.ecrTransactionId = ::strdup("ecr-1");
    params.transactionReference = ::strdup("reservation-7");
    params.currency = 978;
    params.cashierId = ::strdup("cashier-3");
    params.merchantOption = ::strdup("option");
    return params;
}

Zerv_CancellationParams filledCancellation() {
    Zerv_CancellationParams params;
    Zerv_CancellationParams_init(&params);
    params.ecrTransactionId = ::strdup("ecr-1");
    params.terminalTransactionId = ::strdup("poi-9");
    params.amount = 1500;
    params.currency = 978;
    params.cashierId = ::strdup("cashier-3");
    return params;
}

// Pointer inequality proves the copy has its own allocation, so finalising the source cannot free
// the copy's text.
void expectPrivateCopy(const char* copy, const char* source) {
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, source);
    EXPECT_NE(copy, source) << "a distinct allocation";
}

TEST(TransactionParamsCopy, CopiesValuesAndTextsButNotTheTransactionReference) {
    Zerv_TransactionParams source = filledParams();
    Zerv_TransactionParams copy = api_c::Zerv_TransactionParams_copy(source);

    EXPECT_EQ(copy.type, Zerv_TransactionType_PreAuthorisation);
    EXPECT_EQ(copy.mode, Zerv_TransactionMode_Dual);
    EXPECT_EQ(copy.amount, 1500);
    EXPECT_EQ(copy.amountTip, 200);
    EXPECT_EQ(copy.amountCashback, 300);
    EXPECT_EQ(copy.currency, 978);
    expectPrivateCopy(copy.ecrTransactionId, source.ecrTransactionId);
    expectPrivateCopy(copy.cashierId, source.cashierId);
    expectPrivateCopy(copy.merchantOption, source.merchantOption);
    // transactionReference is set in the source but must come back NULL.
    EXPECT_EQ(copy.transactionReference, nullptr);

    // Each owns its texts: finalising one leaves the other intact.
    Zerv_TransactionParams_fini(&source);
    // Reading the copy after the source's _fini would use freed memory if the two shared this
    // text.
    EXPECT_STREQ(copy.ecrTransactionId, "ecr-1");
    Zerv_TransactionParams_fini(&copy);
}

TEST(TransactionParamsCopy, NullTextsStayNull) {
    Zerv_TransactionParams source;
    Zerv_TransactionParams_init(&source);
    Zerv_TransactionParams copy = api_c::Zerv_TransactionParams_copy(source);
    EXPECT_EQ(copy.ecrTransactionId, nullptr);
    EXPECT_EQ(copy.cashierId, nullptr);
    EXPECT_EQ(copy.merchantOption, nullptr);
    // A copy of a freshly initialised source keeps the Undefined type and mode that _init set.
    EXPECT_EQ(copy.type, Zerv_TransactionType_Undefined);
    EXPECT_EQ(copy.mode, Zerv_TransactionMode_Undefined);
}

TEST(CancellationParamsCopy, CopiesIdentifiersAndValuesButNotTheCashier) {
    Zerv_CancellationParams source = filledCancellation();
    Zerv_CancellationParams copy = api_c::Zerv_CancellationParams_copy(source);

    expectPrivateCopy(copy.ecrTransactionId, source.ecrTransactionId);
    expectPrivateCopy(copy.terminalTransactionId, source.terminalTransactionId);
    EXPECT_EQ(copy.amount, 1500);
    EXPECT_EQ(copy.currency, 978);
    // cashierId is set in the source but not copied.
    EXPECT_EQ(copy.cashierId, nullptr);

    Zerv_CancellationParams_fini(&source);
    Zerv_CancellationParams_fini(&copy);
}

TEST(CopyHelper, ReplacesFreesOrClearsTheDestination) {
    char* destination = ::strdup("old");
    // copy_helper takes the destination by reference: it frees "old" and stores a new allocation.
    copy_helper(destination, "new");
    EXPECT_STREQ(destination, "new");

    // The destination's own text as the source.
    copy_helper(destination, destination);
    // Passing the destination as its own source must keep its text rather than read it after
    // freeing it.
    EXPECT_STREQ(destination, "new");

    // A null source frees the text and leaves the destination NULL.
    copy_helper(destination, nullptr);
    EXPECT_EQ(destination, nullptr);
    // An empty source is still a text and gets its own allocation, unlike NULL.
    copy_helper(destination, "");
    ASSERT_NE(destination, nullptr);
    EXPECT_STREQ(destination, "");
    std::free(destination);
}

// A failed allocation throws and never writes through NULL: the destination
// keeps its text, and a partly made copy is freed (the leak checker of the
// sanitizer build fails the test otherwise).
TEST(CopyAllocationFailure, CopyHelperThrowsAndKeepsTheDestination) {
    char* destination = ::strdup("old");
    {
        // The inner scope ends FailingMalloc before the checks, so the STREQ and free below run
        // with normal allocation.
        FailingMalloc failing(0);
        EXPECT_THROW(copy_helper(destination, "new"), std::bad_alloc);
        EXPECT_TRUE(failing.failed());
    }
    EXPECT_STREQ(destination, "old");
    std::free(destination);
}

TEST(CopyAllocationFailure, ParameterCopiesThrowAndFreeWhatTheyCopied) {
    Zerv_TransactionParams params = filledParams();
    Zerv_CancellationParams cancellation = filledCancellation();
    // The rounds pass the counts 0 to 2 for the transaction copy and 0 to 1 for the cancellation
    // copy. These match the three and two texts each copy duplicates in the tests above.
    for (int succeeding = 0; succeeding < 3; ++succeeding) {
        SCOPED_TRACE(succeeding);
        FailingMalloc failing(succeeding);
        EXPECT_THROW(api_c::Zerv_TransactionParams_copy(params), std::bad_alloc);
        EXPECT_TRUE(failing.failed());
    }
    for (int succeeding = 0; succeeding < 2; ++succeeding) {
        SCOPED_TRACE(succeeding);
        FailingMalloc failing(succeeding);
        EXPECT_THROW(api_c::Zerv_CancellationParams_copy(cancellation), std::bad_alloc);
        EXPECT_TRUE(failing.failed());
    }
    Zerv_TransactionParams_fini(&params);
    Zerv_CancellationParams_fini(&cancellation);
}

}  // namespace
}  // namespace quorvel::driver
