// SPDX-License-Identifier: MIT
// The scans every message line takes: where its three-space gaps start,
// and whether its texts need any JSON escaping. Sixteen bytes at a
// time with SSE2 where the target has it (every x86-64), eight bytes in one
// 64-bit word elsewhere (the 32-bit Windows build, which may not assume SSE2).
#ifndef QUILLET_TOOLS_QLOG_READ_SCAN_H
#define QUILLET_TOOLS_QLOG_READ_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "escape.h"

namespace quillet::tools {

// Whether `text` is all printable ASCII other than '"' and '\\', which a
// JSON string takes as it is (escape.h). Inline: the writer asks it of
// texts on the path of every line.
inline bool IsPlainInWords(const char* p, std::size_t size) {
  for (; size >= 8; p += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (!WordIsPlain(word)) return false;
  }
  for (; size > 0; ++p, --size) {
    if (!IsPlainByte(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline bool IsPlain(std::string_view text) {
  const char* p = text.data();
  const std::size_t size = text.size();
  if (size < 16) return IsPlainInWords(p, size);
  for (std::size_t at = 0;; at += 16) {
    if (at + 16 > size) at = size - 16;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    if (_mm_movemask_epi8(PlainByteMask(bytes)) != 0xFFFF) return false;
    if (at + 16 == size) return true;
  }
}

#else
[[gnu::always_inline]] inline bool IsPlain(std::string_view text) {
  return IsPlainInWords(text.data(), text.size());
}
#endif

// Both at once, in one pass over `text`: where its first gap starts, where
// the next gap at least three bytes after it starts (npos for either one
// not found), and whether all of `text` is plain.
struct GapsAndPlain {
  std::size_t first;
  std::size_t second;
  bool plain;
};
GapsAndPlain ScanGapsAndPlain(std::string_view text);

// Where the first LF of the `size` bytes at `p` is, or npos. Most lines
// are short: their first 64 bytes are searched sixteen at a time in line,
// without the cost of a call to memchr, so up to 15 bytes past the `size`
// are read (an LF there left out), which must be there to read.
std::size_t FindLf(const char* p, std::size_t size);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_SCAN_H
