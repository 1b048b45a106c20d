// SPDX-License-Identifier: MIT
// What the code-page decoding asks of the platform's converter (iconv on
// Linux, the Win32 code-page calls on Windows), and the table entries both
// make: code_page_posix.cpp and code_page_win32.cpp answer these.
#ifndef QUILLET_TOOLS_QLOG_READ_CODE_PAGE_PLATFORM_H
#define QUILLET_TOOLS_QLOG_READ_CODE_PAGE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "code_page.h"
#include "utf8_check.h"

namespace quillet::tools::code_page {

// The table holds, for every byte followed by every byte, the character
// the first one starts: its UTF-8 (up to three bytes, low byte first) and,
// in the top byte, what kind of start it is. A character of two bytes has
// there the length of its UTF-8 alone, so that the length needs no mask and
// any higher bit says the start is something else; its two low bits are
// both set for a pair of three bytes of UTF-8 and for nothing else, so that
// one mask over several entries tells whether all of them are such pairs.
constexpr unsigned kKindShift = 24;
constexpr std::uint32_t kOneByte = 0x10;  // a character of one byte; its UTF-8 length above
constexpr unsigned kOneByteLengthShift = 2;
constexpr std::uint32_t kThreeBytePairs = 3u << kKindShift;
constexpr std::uint32_t kCareful = 0x80;  // a start only the careful way can judge
constexpr std::uint32_t kUnasked = 0xC0;  // a lead byte whose row is not asked for yet

// Indexed second byte first: a little-endian load of the two bytes is the index.
inline std::size_t PairIndex(const unsigned char* p) {
  return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8;
}

inline std::uint32_t MakeEntry(std::uint32_t cp, std::size_t taken) {
  // Four bytes of UTF-8 (no such character in these code pages) are left
  // to the careful way.
  if (cp >= 0x10000 || taken < 1 || taken > 2) return kCareful << kKindShift;
  char utf8[4];
  const auto utf8Length = static_cast<std::uint32_t>(PutUtf8(cp, utf8) - utf8);
  std::uint32_t entry = 0;
  for (std::uint32_t i = 0; i < utf8Length; ++i) {
    entry |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])) << 8 * i;
  }
  const std::uint32_t kind = taken == 2 ? utf8Length : kOneByte | utf8Length << kOneByteLengthShift;
  return entry | kind << kKindShift;
}

// What the careful way makes of the start at one place: the UTF-8 of one
// character (or of U+FFFD) and how many bytes it took; or that the start is
// cut off by the end of a piece and waits for the next; or (Linux) that
// only iconv over the rest of the text can say.
struct CarefulStep {
  enum Kind { kCharacter, kWait, kRest } kind = kCharacter;
  std::size_t taken = 1;
  std::size_t length = 0;
  char utf8[8];
};

inline void Replacement(CarefulStep* step) {
  step->taken = 1;
  step->length = kReplacement.size();
  std::memcpy(step->utf8, kReplacement.data(), kReplacement.size());
}

// Opens the converter for a code page (its iconv name and Windows number);
// false when the platform has none.
bool OpenConverter(TextDecoder* decoder, const char* iconvName, unsigned windowsCodePage);
void CloseConverter(TextDecoder* decoder);

// What character `first` makes alone, whatever follows (false: a lead
// byte, whose row is asked for by AskRow when it first comes).
bool StartsAlone(TextDecoder& decoder, unsigned first, std::uint32_t* entry);
void AskRow(TextDecoder& decoder, unsigned first);

// The careful way at `at` of `text` for a start the table does not hold.
CarefulStep TakeCarefully(TextDecoder& decoder, std::string_view text, std::size_t at, bool last);

// After a careful step of kind kRest: the rest of `text` decoded whole,
// appended to `out`; returns the bytes taken.
std::size_t DecodeRest(TextDecoder& decoder, std::string_view text, bool last, std::string* out);

}  // namespace quillet::tools::code_page

#endif  // QUILLET_TOOLS_QLOG_READ_CODE_PAGE_PLATFORM_H
