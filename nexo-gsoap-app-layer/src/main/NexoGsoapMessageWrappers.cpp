/*
 * Wraps the gSOAP-generated nexo message header and response structures behind read-only accessors
 * that turn their text fields into schema enumerations and driver result values. Both wrappers
 * store a pointer to the structure, which is rejected at construction when null, together with an
 * optional soap context. Each text-to-enumeration conversion goes through with_context, which uses
 * that context or builds a scratch one for the single call. ResponseWrapper::toNexoResult ties the
 * accessors together: it reads AdditionalResponse, maps ErrorCondition through toErrorReason and
 * Result through operationStatus, and packs all three into a Result.
 */
#include <quorvel/driver/nexo/gsoap/NexoGsoapMessageWrappers.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/Validation.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

namespace quorvel::driver::nexo::gsoap {

using common::ERTR_MESSAGE_PARSING_ERROR;
using common::Exception;

namespace {

// Runs `convert` with the given context, or with a scratch context of its own.
template <typename F>
auto with_context(soap* soap, F&& convert)
{
    // Both branches call convert with a soap*, so the deduced return type is the same on each
    // path.
    if (soap != nullptr)
    {
        return convert(soap);
    }
    // The scratch context is destroyed on return, so convert must not hand back anything that
    // points into it. The lambdas in this file return enumerations by value.
    gsoap_ctx scratch;
    return convert(scratch.ptr());
}

} // namespace

// With a null context, every conversion on this wrapper creates its own scratch context.
MessageHeaderWrapper::MessageHeaderWrapper(const MessageHeaderType* header) : MessageHeaderWrapper(nullptr, header) {}

MessageHeaderWrapper::MessageHeaderWrapper(soap* soap, const MessageHeaderType* header)
    : m_soap(soap)
    , m_header(common::not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(header, "MessageHeader"))
{
}

const std::string& MessageHeaderWrapper::messageCategoryString() const
{
    // The reference points into the wrapped header and is valid only while that header lives.
    return m_header->MessageCategory;
}

MessageCategoryEnumeration MessageHeaderWrapper::messageCategory() const
{
    // The schema's own conversion (exact match); the context is only scratch space.
    MessageCategoryEnumeration category{};
    const std::string& text = m_header->MessageCategory;
    // The && short-circuits, so empty text fails without building a context. Example: "Payment"
    // gives MessageCategoryEnumeration::Payment, while "" or "payment" both end up in the
    // exception below.
    const bool known = !text.empty() && with_context(m_soap, [&](soap* soap) {
        return soap_s2MessageCategoryEnumeration(soap, text.c_str(), &category) == SOAP_OK;
    });
    if (!known)
    {
        QUORVEL_THROW(Exception("Failed to read message category from message header."));
    }
    return category;
}

MessageCategoryEnumeration MessageHeaderWrapper::assertMessageCategory(MessageCategoryEnumeration expected) const
{
    // A category that cannot be read throws from messageCategory before the comparison happens.
    const MessageCategoryEnumeration category = messageCategory();
    if (category != expected)
    {
        QUORVEL_THROW(Exception("Unexpected message type: " + m_header->MessageCategory));
    }
    return category;
}

std::uint64_t MessageHeaderWrapper::serviceId() const
{
    // The returned 0 stands for a missing field, so a ServiceID of "0" cannot be told apart from
    // an absent one.
    if (m_header->ServiceID == nullptr)
    {
        QLOG(Debug) << "Cannot obtain ServiceID: Field is missing.";
        return 0;
    }
    // A Max10Text holds at most 10 characters, so a ten-digit ID such as "9999999999" fits in 64
    // bits.
    std::uint64_t value = 0;
    common::from_string(*m_header->ServiceID, value);
    return value;
}

ResponseWrapper::ResponseWrapper(const ResponseType* response) : ResponseWrapper(nullptr, response) {}

ResponseWrapper::ResponseWrapper(soap* soap, const ResponseType* response)
    : m_soap(soap)
    , m_response(common::not_null_or_throw<ERTR_MESSAGE_PARSING_ERROR>(response, "Response"))
{
}

const std::string& ResponseWrapper::resultString() const
{
    return m_response->Result;
}

const std::string* ResponseWrapper::errorConditionString() const
{
    // Null means the attribute was absent.
    return m_response->ErrorCondition;
}

boost::optional<std::string> ResponseWrapper::additionalResponse() const
{
    if (m_response->AdditionalResponse == nullptr)
    {
        return boost::none;
    }
    return *m_response->AdditionalResponse;
}

ResultEnumeration ResponseWrapper::result() const
{
    return with_context(
        m_soap, [this](soap* soap) { return gsoap_string_to<ResultEnumeration>(soap, m_response->Result); });
}

boost::optional<ErrorConditionEnumeration> ResponseWrapper::errorCondition() const
{
    if (m_response->ErrorCondition == nullptr)
    {
        return boost::none;
    }
    return with_context(m_soap, [this](soap* soap) {
        return gsoap_string_to<ErrorConditionEnumeration>(soap, *m_response->ErrorCondition);
    });
}

OperationStatus ResponseWrapper::operationStatus() const
{
    switch (result())
    {
    case ResultEnumeration::Success:
        return OperationStatus::Ok;
    case ResultEnumeration::Failure:
        return OperationStatus::Nok;
    case ResultEnumeration::Partial:
        return OperationStatus::Partial;
    }
    return OperationStatus::Undefined; // not reachable: result() accepts the three texts only
}

// When no context was given, up to two scratch contexts are created: one in errorCondition and one
// through operationStatus calling result.
Result ResponseWrapper::toNexoResult() const
{
    boost::optional<std::string> additional = additionalResponse();
    const ErrorReason reason = toErrorReason(errorCondition());
    const OperationStatus status = operationStatus();
    return Result(status, reason, std::move(additional));
}

ErrorReason toErrorReason(const boost::optional<ErrorConditionEnumeration>& condition)
{
    if (!condition)
    {
        return ErrorReason::None;
    }
    switch (*condition)
    {
    case ErrorConditionEnumeration::Aborted:
        return ErrorReason::Aborted;
    case ErrorConditionEnumeration::Busy:
        return ErrorReason::Busy;
    case ErrorConditionEnumeration::Cancel:
        return ErrorReason::Cancel;
    case ErrorConditionEnumeration::DeviceOut:
        return ErrorReason::DeviceOut;
    case ErrorConditionEnumeration::InProgress:
        return ErrorReason::InProgress;
    case ErrorConditionEnumeration::LoggedOut:
        return ErrorReason::LoggedOut;
    case ErrorConditionEnumeration::MessageFormat:
        return ErrorReason::MessageFormat;
    case ErrorConditionEnumeration::NotAllowed:
        return ErrorReason::NotAllowed;
    case ErrorConditionEnumeration::NotFound:
        return ErrorReason::NotFound;
    case ErrorConditionEnumeration::Refusal:
        return ErrorReason::Refusal;
    case ErrorConditionEnumeration::UnavailableDevice:
        return ErrorReason::UnavailableDevice;
    case ErrorConditionEnumeration::UnavailableService:
        return ErrorReason::UnavailableService;
    // These five conditions have no ErrorReason of their own and collapse into Other, so a
    // WrongPIN and an InvalidCard give the same reason.
    case ErrorConditionEnumeration::InsertedCard:
    case ErrorConditionEnumeration::PaymentRestriction:
    case ErrorConditionEnumeration::InvalidCard:
    case ErrorConditionEnumeration::UnreachableHost:
    case ErrorConditionEnumeration::WrongPIN:
        return ErrorReason::Other;
    }
    // Reached only for a value outside the listed enumerators.
    return ErrorReason::Other;
}

} // namespace quorvel::driver::nexo::gsoap
