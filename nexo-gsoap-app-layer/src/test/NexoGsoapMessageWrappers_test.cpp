/*
 * Tests two wrappers over gSOAP structures. MessageHeaderWrapper reads the message category and a
 * numeric service ID from a header. ResponseWrapper turns a response's Result, ErrorCondition and
 * AdditionalResponse into a nexo Result. Each test creates the structure through a gsoap_ctx, sets
 * its fields directly, wraps it and checks either the values read back or the exact exception
 * text. Both constructors are used, one with a bare pointer and one with the context plus the
 * pointer, and the tests expect the same answer from each.
 */
#include "GsoapTestSupport.hpp"

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageWrappers.hpp>

#include <gtest/gtest.h>

namespace quorvel::driver::nexo::gsoap {
namespace {

using common::ERTR_MESSAGE_PARSING_ERROR;
using common::Exception;
using common::LogLevel;
using testing::gsoap_text;
using testing::GsoapLogCapture;


TEST(MessageHeaderWrapper, CategoryAndServiceId)
{
    gsoap_ctx ctx;
    // The header is created through the test's context and then filled by hand, so each field is
    // set exactly as a test needs it.
    auto* header = soap_new_MessageHeaderType(ctx.ptr());
    header->MessageCategory = "TransactionStatus";
    // ServiceID is set through gsoap_text as a pointer to text, so leaving it unset is a distinct
    // case; MissingServiceIdGivesZeroAfterDebugLine covers that.
    header->ServiceID = gsoap_text(ctx.ptr(), "9999999999");
    const MessageHeaderWrapper wrapper(header);
    EXPECT_EQ(wrapper.messageCategoryString(), "TransactionStatus");
    EXPECT_EQ(wrapper.messageCategory(), MessageCategoryEnumeration::TransactionStatus);
    EXPECT_EQ(wrapper.assertMessageCategory(MessageCategoryEnumeration::TransactionStatus),
              MessageCategoryEnumeration::TransactionStatus);
    // 9999999999 is above 4294967295, the largest 32-bit unsigned value, so serviceId must return
    // a type wider than 32 bits for this to pass.
    EXPECT_EQ(wrapper.serviceId(), 9999999999u);
    EXPECT_EQ(MessageHeaderWrapper(ctx.ptr(), header).messageCategory(), MessageCategoryEnumeration::TransactionStatus);

    // On a mismatch, assertMessageCategory throws a message that names the category the header
    // actually holds (TransactionStatus), not the one that was asked for (Payment).
    try
    {
        wrapper.assertMessageCategory(MessageCategoryEnumeration::Payment);
        ADD_FAILURE() << "expected a failure";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Unexpected message type: TransactionStatus");
    }
}

TEST(MessageHeaderWrapper, BadCategoryAndServiceId)
{
    gsoap_ctx ctx;
    auto* header = soap_new_MessageHeaderType(ctx.ptr());
    // Category matching is exact and case-sensitive. An empty string, lower case, a trailing
    // space, a numeric string and an unknown name all fail with the same generic message.
    for (const char* category : {"", "payment", "Payment ", "18", "Foo"})
    {
        header->MessageCategory = category;
        try
        {
            MessageHeaderWrapper(header).messageCategory();
            ADD_FAILURE() << "expected a failure for [" << category << "]";
        }
        catch (const Exception& e)
        {
            EXPECT_STREQ(e.what(), "Failed to read message category from message header.");
        }
    }
    // ServiceID must be digits only and must not be negative: both "12a" and "-1" throw.
    header->ServiceID = gsoap_text(ctx.ptr(), "12a");
    EXPECT_THROW(MessageHeaderWrapper(header).serviceId(), Exception);
    header->ServiceID = gsoap_text(ctx.ptr(), "-1");
    EXPECT_THROW(MessageHeaderWrapper(header).serviceId(), Exception);
    // A null header is rejected by the constructor itself, before any accessor runs.
    EXPECT_THROW(MessageHeaderWrapper(static_cast<MessageHeaderType*>(nullptr)), ERTR_MESSAGE_PARSING_ERROR);
}

TEST(MessageHeaderWrapper, MissingServiceIdGivesZeroAfterDebugLine)
{
    GsoapLogCapture log;
    gsoap_ctx ctx;
    auto* header = soap_new_MessageHeaderType(ctx.ptr());
    // A missing ServiceID is not an error. serviceId returns 0, and the only Debug entry is the
    // one line checked below.
    EXPECT_EQ(MessageHeaderWrapper(header).serviceId(), 0u);
    EXPECT_EQ(log.messages(LogLevel::Debug), std::vector<std::string>{"Cannot obtain ServiceID: Field is missing."});
}

TEST(ResponseWrapper, ErrorConditionMapping)
{
    struct Case
    {
        const char* result;
        const char* condition; // nullptr: absent
        OperationStatus status;
        ErrorReason reason;
    };
    // Each row gives Result, an optional ErrorCondition, the expected status and the expected
    // reason. InsertedCard, PaymentRestriction, InvalidCard, UnreachableHost and WrongPIN all
    // collapse to ErrorReason::Other.
    const Case cases[] = {
        {"Success", nullptr, OperationStatus::Ok, ErrorReason::None},
        {"Failure", "Aborted", OperationStatus::Nok, ErrorReason::Aborted},
        {"Failure", "Busy", OperationStatus::Nok, ErrorReason::Busy},
        {"Failure", "Cancel", OperationStatus::Nok, ErrorReason::Cancel},
        {"Failure", "DeviceOut", OperationStatus::Nok, ErrorReason::DeviceOut},
        {"Failure", "InsertedCard", OperationStatus::Nok, ErrorReason::Other},
        {"Failure", "InProgress", OperationStatus::Nok, ErrorReason::InProgress},
        {"Failure", "LoggedOut", OperationStatus::Nok, ErrorReason::LoggedOut},
        {"Failure", "MessageFormat", OperationStatus::Nok, ErrorReason::MessageFormat},
        {"Failure", "NotAllowed", OperationStatus::Nok, ErrorReason::NotAllowed},
        {"Failure", "NotFound", OperationStatus::Nok, ErrorReason::NotFound},
        {"Failure", "PaymentRestriction", OperationStatus::Nok, ErrorReason::Other},
        {"Failure", "Refusal", OperationStatus::Nok, ErrorReason::Refusal},
        {"Failure", "UnavailableDevice", OperationStatus::Nok, ErrorReason::UnavailableDevice},
        {"Failure", "UnavailableService", OperationStatus::Nok, ErrorReason::UnavailableService},
        {"Failure", "InvalidCard", OperationStatus::Nok, ErrorReason::Other},
        {"Failure", "UnreachableHost", OperationStatus::Nok, ErrorReason::Other},
        {"Partial", "WrongPIN", OperationStatus::Partial, ErrorReason::Other},
    };
    gsoap_ctx ctx;
    for (const auto& c : cases)
    {
        auto* response = soap_new_ResponseType(ctx.ptr());
        response->Result = c.result;
        // A null condition leaves ErrorCondition absent. Together with Success, this gives
        // ErrorReason::None.
        response->ErrorCondition = c.condition ? gsoap_text(ctx.ptr(), c.condition) : nullptr;
        response->AdditionalResponse = gsoap_text(ctx.ptr(), "more");
        const Result result = ResponseWrapper(response).toNexoResult();
        EXPECT_EQ(result.getOperationStatus(), c.status) << c.result;
        EXPECT_EQ(result.getErrorReason(), c.reason) << (c.condition ? c.condition : "none");
        // AdditionalResponse is carried into the Result on every row, whatever the status.
        EXPECT_EQ(result.getAdditionalResponse(), boost::optional<std::string>("more"));
        // The constructor that also takes the context must report the same operation status.
        EXPECT_EQ(ResponseWrapper(ctx.ptr(), response).operationStatus(), c.status);
    }
}

TEST(ResponseWrapper, Failures)
{
    try
    {
        // A null response is rejected in the constructor, and the message names the field
        // "Response".
        ResponseWrapper wrapper(nullptr);
        ADD_FAILURE() << "expected a failure";
    }
    catch (const ERTR_MESSAGE_PARSING_ERROR& e)
    {
        EXPECT_STREQ(e.what(), "Expecting not null value of: [Response].");
    }

    gsoap_ctx ctx;
    auto* response = soap_new_ResponseType(ctx.ptr());
    response->Result = "Maybe";
    response->ErrorCondition = gsoap_text(ctx.ptr(), "Unknown");
    // additionalResponse reads only its own field, so it returns boost::none even though Result
    // and ErrorCondition hold invalid values.
    EXPECT_EQ(ResponseWrapper(response).additionalResponse(), boost::none);
    try
    {
        ResponseWrapper(response).toNexoResult();
        ADD_FAILURE() << "expected a failure";
    }
    catch (const Exception& e)
    {
        // The error condition is converted before the result.
        EXPECT_STREQ(e.what(), "Failed to read 25ErrorConditionEnumeration from string: [Unknown].");
    }
    // Once the condition is removed, the invalid Result itself is the value that fails to convert.
    response->ErrorCondition = nullptr;
    try
    {
        ResponseWrapper(response).toNexoResult();
        ADD_FAILURE() << "expected a failure";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Failed to read 17ResultEnumeration from string: [Maybe].");
    }
}

} // namespace
} // namespace quorvel::driver::nexo::gsoap
