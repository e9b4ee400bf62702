#include "Common/Types/NaturalCompare.h"

#include <cstddef>
#include <cstdint>

namespace Common {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Decodes one UTF-8 sequence at Text[Pos] and advances Pos. A byte that does not start a
// valid sequence yields itself, so Latin-1 text that slipped in still sorts sensibly.
char32_t NextCodePoint(std::string_view Text, size_t& Pos) {
  const auto lead = static_cast<unsigned char>(Text[Pos]);
  size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++Pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++Pos;
    return lead;
  }
  if (Pos + length > Text.size()) {
    ++Pos;
    return lead;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(Text[Pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++Pos;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  Pos += length;
  return cp;
}

char32_t FoldCase(char32_t C) {
  if (C >= U'A' && C <= U'Z')
    return C + 0x20;
  if (C >= 0xC0 && C <= 0xDE && C != 0xD7) // Latin-1 capitals, not the multiplication sign
    return C + 0x20;
  if (C >= 0x391 && C <= 0x3A9 && C != 0x3A2) // Greek capitals
    return C + 0x20;
  if (C >= 0x410 && C <= 0x42F) // Cyrillic А..Я
    return C + 0x20;
  if (C >= 0x400 && C <= 0x40F) // Cyrillic Ѐ..Џ
    return C + 0x50;
  return C;
}

int Sign(long long V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

} // namespace

int NaturalCompare(std::string_view A, std::string_view B) {
  size_t i = 0;
  size_t j = 0;
  int zeroTieBreak = 0; // first difference in leading zeros between equal numbers
  while (i < A.size() && j < B.size()) {
    const bool digitA = IsDigit(A[i]);
    const bool digitB = IsDigit(B[j]);
    if (digitA && digitB) {
      const size_t startA = i;
      const size_t startB = j;
      while (i < A.size() && A[i] == '0')
        ++i;
      while (j < B.size() && B[j] == '0')
        ++j;
      const size_t zerosA = i - startA;
      const size_t zerosB = j - startB;
      const size_t significantA = i;
      const size_t significantB = j;
      while (i < A.size() && IsDigit(A[i]))
        ++i;
      while (j < B.size() && IsDigit(B[j]))
        ++j;
      const size_t lengthA = i - significantA;
      const size_t lengthB = j - significantB;
      // Without leading zeros, the longer run is the bigger number; equal lengths
      // compare digit by digit.
      if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
      const int digits = A.substr(significantA, lengthA).compare(B.substr(significantB, lengthB));
      if (digits != 0)
        return Sign(digits);
      if (zeroTieBreak == 0 && zerosA != zerosB)
        zeroTieBreak = zerosA > zerosB ? -1 : 1;
      continue;
    }
    if (digitA)
      return -1;
    if (digitB)
      return 1;
    const char32_t charA = FoldCase(NextCodePoint(A, i));
    const char32_t charB = FoldCase(NextCodePoint(B, j));
    if (charA != charB)
      return charA < charB ? -1 : 1;
  }
  if (i < A.size())
    return 1;
  if (j < B.size())
    return -1;
  return zeroTieBreak;
}

} // namespace Common
