#pragma once

// "Logical" text ordering for the console's name columns, as Explorer sorts file names:
// "file2" < "file10". Texts are UTF-8.

#include <string_view>

namespace Common {

// Negative, 0 or positive as A sorts before, with or after B.
//   - Runs of ASCII digits are numbers, compared by value; any length is fine (no
//     conversion to an integer type). A number sorts before any other character.
//   - Other characters compare by code point after folding case (ASCII, Latin-1, Greek,
//     Cyrillic); bytes that are not valid UTF-8 compare as themselves.
//   - Equal numbers written with different leading zeros ("01" and "1") decide only
//     when the texts are otherwise equal; the one with more zeros sorts first.
int NaturalCompare(std::string_view A, std::string_view B);

} // namespace Common
