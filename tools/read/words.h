// SPDX-License-Identifier: MIT
// Eight bytes as one 64-bit word, for the scans that go a word at a time
// where SSE2 is not there (and for short runs where it is).
#ifndef QUILLET_TOOLS_QLOG_READ_WORDS_H
#define QUILLET_TOOLS_QLOG_READ_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillet::tools {

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Eight bytes as one word, the first in its low byte.
inline std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline void StoreWord(std::uint64_t word, char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(p, &word, 8);
}

// Which byte of a word (not zero) holds its lowest set bit.
inline std::size_t LowestByte(std::uint64_t word) {
  std::uint32_t low = static_cast<std::uint32_t>(word);
  std::size_t bytes = 0;
  if (low == 0) {
    low = static_cast<std::uint32_t>(word >> 32);
    bytes = 4;
  }
  return bytes + static_cast<std::size_t>(__builtin_ctz(low)) / 8;
}

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_WORDS_H
