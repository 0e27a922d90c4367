#pragma once

// The nexo message layer's face to the exchange service: one outgoing model
// message becomes the text of one nexo document, and the text of one received
// document becomes one incoming model message. Both calls are stateless: each
// makes its own codec context and shares nothing but the read-only
// configuration, so they may run on different threads at once.

#include <quorvel/driver/nexo/NexoAppLayer.hpp>
#include <quorvel/driver/nexo/NexoConfig.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapCommon.hpp>

#include <cstdint>
#include <sstream>
#include <string>

namespace quorvel::driver::nexo::gsoap {

/// Version of the system's extended schema ("8").
std::string protocol_version();

/// Writes the document of `message` (with service identifier `serviceId`) to `out`.
void encode(const NexoConfig& config, std::uint64_t serviceId, const OutputMessage& message, std::stringstream& out);

/// Replaces `out` with the message of the document held by `in`.
void decode(InputMessage& out, std::stringstream& in);

} // namespace quorvel::driver::nexo::gsoap

namespace quorvel::driver::nexo {

void decodeSaleToPOIRequest(gsoap::gsoap_ctx& ctx, InputMessage& out, std::stringstream& in);
void decodeSaleToPOIResponse(gsoap::gsoap_ctx& ctx, InputMessage& out, std::stringstream& in);

/// The same, given the root sniff's strict parse of the text (see is_request).
void decodeSaleToPOIRequest(gsoap::gsoap_ctx& ctx, InputMessage& out, std::stringstream& in,
                            const gsoap::well_formedness* checked);
void decodeSaleToPOIResponse(gsoap::gsoap_ctx& ctx, InputMessage& out, std::stringstream& in,
                             const gsoap::well_formedness* checked);

/// The body member must be `member`; a response's header must also name
/// `messageClass` and `messageType`. Otherwise ERTR_MALFORMED_DATA.
void checkRequestType(SaleToPOIRequest* document, int member, MessageClassEnumeration messageClass,
                      MessageCategoryEnumeration category, MessageTypeEnumeration messageType);
void checkResponseType(SaleToPOIResponse* document, int member, MessageClassEnumeration messageClass,
                       MessageCategoryEnumeration category, MessageTypeEnumeration messageType);

/// The header's MessageClass must be `expected` (ERTR_MALFORMED_DATA otherwise).
template <typename T>
void verifyMessageClass(T* document, MessageClassEnumeration expected);
/// The header's MessageType must be `expected` (ERTR_MALFORMED_DATA otherwise).
template <typename T>
void verifyMessageType(T* document, MessageTypeEnumeration expected);

extern template void verifyMessageClass<SaleToPOIResponse>(SaleToPOIResponse*, MessageClassEnumeration);
extern template void verifyMessageType<SaleToPOIResponse>(SaleToPOIResponse*, MessageTypeEnumeration);

} // namespace quorvel::driver::nexo
