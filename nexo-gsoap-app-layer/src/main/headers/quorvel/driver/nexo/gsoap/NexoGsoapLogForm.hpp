#pragma once

#include <boost/utility/string_view.hpp>

#include <string>

namespace quorvel::driver::nexo::gsoap {

/// What replaces sensitive content in the log form of a document.
constexpr const char* LOG_FORM_MASK = "***";

/// The log form of a nexo document: the same text, except that the content
/// of every TrackData and CheckCardNumber element (cheque data) and the
/// content and attribute values of every SensitiveCardData and
/// ProtectedCardData element (card data) are replaced by LOG_FORM_MASK, and
/// the value of every MaskedPAN attribute (the card number of CardData, which a
/// terminal may send whole) keeps only its last four characters, the others
/// shown as '*'.
/// Documents are logged only in this form; the wire bytes are never changed.
/// Works on any text, also on one that is not well-formed XML: an element
/// whose end tag is missing is masked up to the end of the text.
std::string document_log_form(boost::string_view document);

} // namespace quorvel::driver::nexo::gsoap
