#pragma once

#include <boost/utility/string_view.hpp>

#include <string>

namespace quorvel::driver::nexo::gsoap {

/// What replaces sensitive content in the log form of a document.
constexpr const char* LOG_FORM_MASK = "***";

/// The log form of a nexo document: the same bytes, except that
/// - the content of every TrackData and CheckCardNumber element (cheque data)
///   and the content and attribute values of every SensitiveCardData and
///   ProtectedCardData element (card data) are replaced by LOG_FORM_MASK;
/// - the value of every MaskedPAN attribute (the card number of CardData, which
///   a terminal may send whole) keeps only its last four characters, the others
///   shown as '*';
/// - the content of an element whose IdentificationType is "PAN" (an account
///   such as a loyalty account identified by the card number) keeps only its
///   last four characters, and one identified by "ISOTrack2" is replaced by
///   LOG_FORM_MASK like track data.
/// Markup is read by XML's rules (quoted attribute values, matching end tags,
/// comments, CDATA sections, processing instructions, the XML declaration),
/// so markup cannot hide what follows from the masking, and only as far as
/// the decoder's reader (gSOAP) reads the document alike: a document type
/// declaration, a processing instruction holding a '?' before its end, a
/// reference other than the five predefined entities and short character
/// references to characters XML allows, a NUL byte, a multi-byte UTF-8
/// sequence broken by a byte the reader would take into it, and a name over
/// 256 bytes are where the two may part; the bytes FF FE or FE FF right after
/// a tag inside the root element, the start tag of an element with content
/// nested more than 10000 deep and a start tag with an encodingStyle attribute
/// (after which the reader reads SOAP encoding) are where the reader stops.
/// From the first such point, or the first that cannot be read as XML, the
/// rest is not shown, only how many bytes were left out; a text that ends
/// early inside masked content is masked to its end, a card number whole.
/// Documents are logged only in this form; the wire bytes are never changed.
std::string document_log_form(boost::string_view document);

} // namespace quorvel::driver::nexo::gsoap
