#pragma once

// The text encodings of the values a command document carries: every value is the text
// of one element. Writers produce one canonical form; readers accept what the wire
// format allows and fail with EConvertError on anything else.

#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

// A date as both programs compute with it: days since 1899-12-30, the time of day as the
// fraction. 0, the zero date, is what a missing date element reads as. The same type as
// the database layer's Cross::TDateTime, so values pass between them unchanged.
using TDateTime = double;

// "1" or "0".
std::string BoolToXMLText(bool value);
// "1", "0", "true", "false", the words in any letter case; anything else fails with
// EConvertError ""<text>" is not a valid ISO boolean.".
bool XMLTextToBool(std::string_view text);

// "yyyy-mm-dd" of the value's day (the time of day, rounded to the millisecond, is
// dropped). A day outside the years 1 to 9999 is a programming error (EAssertionFailed).
std::string DateToXMLText(TDateTime value);
// Exactly "yyyy-mm-dd" naming a real date of the years 1 to 9999, as a whole day; anything
// else fails with EConvertError ""<text>" is not a valid ISO date.".
TDateTime XMLTextToDate(std::string_view text);

// Plain decimal, "-" for negatives, nothing else (no blanks, no "+", no hex); a text that
// is not such a number or is out of the type's range fails with EConvertError
// "'<text>' is not a valid integer value".
std::int32_t XMLTextToInteger(std::string_view text);
std::int64_t XMLTextToInt64(std::string_view text);
std::uint64_t XMLTextToUInt64(std::string_view text);

// Every line break of the text (CR LF, lone LF, lone CR) as CR LF, the form line breaks
// take inside a written value.
std::string NormalizeLineBreaks(std::string_view text);

// The text as XML 1.0 can carry it, whatever its bytes: each byte that does not belong
// to well-formed UTF-8 (stray continuation bytes, truncated or overlong sequences,
// encoded surrogates, code points above U+10FFFF) and each character XML forbids (the
// C0 controls other than tab, LF and CR; U+FFFE and U+FFFF) becomes U+FFFD. Program
// paths and patterns are bytes on Linux, and one such byte must not make a whole reply
// unreadable.
std::string ToXMLSafeText(std::string_view text);

// A stored byte string (an auto-block pattern) as a reply shows it: unchanged when it is
// well-formed UTF-8 that XML can carry; otherwise each byte outside such characters
// becomes "\xHH" (upper-case hex) and each backslash "\\". Unlike ToXMLSafeText, no two
// escaped strings look alike, so the shown text leads back to the stored bytes.
std::string EscapedBytesText(std::string_view bytes);

} // namespace Common
