#pragma once

// Texts as they may appear in a log line. Log lines carry what the terminal
// sends (documents, decoded data, failure texts quoting received content), so
// they are written only in a form that cannot disturb the log's reader and
// never shows a whole card number.

#include <boost/utility/string_view.hpp>

#include <string>

namespace quorvel::driver::common {

/// `text` with every byte that could disturb a log's reader written as "\xNN"
/// (two upper-case hexadecimal digits): the control bytes below 0x20 except
/// tab, line feed and carriage return, 0x7F, and each byte that is not part of
/// a well-formed UTF-8 sequence (stray continuation bytes, truncated and
/// overlong sequences, surrogates, code points above U+10FFFF, 0xF5 to 0xFF).
/// Well-formed text is returned unchanged, without a copy.
std::string escape_for_log(std::string text);

/// A card number as a log line may show it: every character but the last four
/// replaced by '*' ("4761739001010119" gives "************0119"); a text of
/// four characters or fewer is shown as it is.
std::string mask_card_number(boost::string_view text);

} // namespace quorvel::driver::common
