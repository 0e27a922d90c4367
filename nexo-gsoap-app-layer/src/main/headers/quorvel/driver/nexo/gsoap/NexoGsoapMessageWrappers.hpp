#pragma once

#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapSchema.hpp>

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace quorvel::driver::nexo::gsoap {

/// Read view of a received MessageHeader (not owned; valid while the codec
/// context of its document lives). A null header is refused with
/// ERTR_MESSAGE_PARSING_ERROR ("Expecting not null value of: [MessageHeader].").
class MessageHeaderWrapper
{
public:
    explicit MessageHeaderWrapper(const MessageHeaderType* header);
    /// Same; `soap` (the document's context) serves as scratch space of the conversions.
    MessageHeaderWrapper(soap* soap, const MessageHeaderType* header);

    const std::string& messageCategoryString() const;
    /// Throws Exception "Failed to read message category from message header."
    MessageCategoryEnumeration messageCategory() const;
    /// Throws Exception "Unexpected message type: <category>" for another category.
    MessageCategoryEnumeration assertMessageCategory(MessageCategoryEnumeration expected) const;
    /// The ServiceID as number; 0 (after a Debug line) when the attribute is absent.
    std::uint64_t serviceId() const;

private:
    soap* m_soap;
    const MessageHeaderType* m_header;
};

/// Read view of a received Response element; never null.
class ResponseWrapper
{
public:
    /// Throws ERTR_MESSAGE_PARSING_ERROR ("Expecting not null value of: [Response].") for null.
    explicit ResponseWrapper(const ResponseType* response);
    /// Same; `soap` (the document's context) serves as scratch space of the conversions.
    ResponseWrapper(soap* soap, const ResponseType* response);

    const std::string& resultString() const;
    const std::string* errorConditionString() const;
    boost::optional<std::string> additionalResponse() const;
    ResultEnumeration result() const;
    boost::optional<ErrorConditionEnumeration> errorCondition() const;
    OperationStatus operationStatus() const;
    /// The model's Result: ErrorCondition is converted before Result.
    Result toNexoResult() const;

private:
    soap* m_soap;
    const ResponseType* m_response;
};

/// The model's reason for a nexo error condition (none: ErrorReason::None).
ErrorReason toErrorReason(const boost::optional<ErrorConditionEnumeration>& condition);

} // namespace quorvel::driver::nexo::gsoap
