// SPDX-License-Identifier: MIT
// Which bytes a JSON string escapes, decided here once for everything that
// asks: the escaper, the scan that finds texts to copy as they are, and the
// decodings that vouch for their output. A JSON string takes every byte but
// the controls 0x00-0x1F, the quote and the backslash as it is; "plain"
// bytes are the printable ASCII among those (no DEL, nothing from 0x80 up),
// which need neither escaping nor decoding. The word and SSE2 forms are
// the same rule, many bytes at a time.
#ifndef QUILLET_TOOLS_QLOG_READ_ESCAPE_H
#define QUILLET_TOOLS_QLOG_READ_ESCAPE_H

#include <cstdint>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace quillet::tools {

constexpr unsigned char kFirstUnescaped = 0x20;

constexpr bool JsonEscapes(unsigned char c) { return c < kFirstUnescaped || c == '"' || c == '\\'; }

constexpr bool IsPlainByte(unsigned char c) { return c < 0x7F && !JsonEscapes(c); }

// JsonEscapes as a table, for loops that look a byte up among others.
struct JsonEscapeTable {
  unsigned char escaped[256] = {};
  constexpr JsonEscapeTable() {
    for (int c = 0; c < 256; ++c) escaped[c] = JsonEscapes(static_cast<unsigned char>(c)) ? 1 : 0;
  }
};
constexpr JsonEscapeTable kJsonEscapes;

namespace escape_words {
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;
// Whether some byte of `word` is below `limit` (at most 0x80), exactly.
constexpr bool HasByteBelow(std::uint64_t word, unsigned limit) {
  return ((word - kOnes * limit) & ~word & kHighs) != 0;
}
constexpr bool HasByte(std::uint64_t word, unsigned char value) {
  return HasByteBelow(word ^ (kOnes * value), 1);
}
}  // namespace escape_words

// Whether any of eight bytes needs an escape; exact, so a word it passes
// is copied as it stands.
constexpr bool WordNeedsEscape(std::uint64_t word) {
  using namespace escape_words;
  return HasByteBelow(word, kFirstUnescaped) || HasByte(word, '"') || HasByte(word, '\\');
}

// Whether all eight bytes are plain.
constexpr bool WordIsPlain(std::uint64_t word) {
  using namespace escape_words;
  return (word & kHighs) == 0 && !WordNeedsEscape(word) && !HasByte(word, 0x7F);
}

// The top bit of each byte of `word` that JSON escapes, exact for the bytes
// below 0x80 from its low end up to the first that is not: subtracting
// from such a byte sets its top bit only if the byte was below what is
// taken away, or a byte under it was (which is then one of them too).
constexpr std::uint64_t AsciiEscapeBits(std::uint64_t word) {
  using namespace escape_words;
  const std::uint64_t quote = word ^ kOnes * '"';
  const std::uint64_t backslash = word ^ kOnes * '\\';
  return ((word - kOnes * kFirstUnescaped) | (quote - kOnes) | (backslash - kOnes)) & kHighs;
}

#if defined(__SSE2__)

// 0xFF at each byte a JSON string escapes. Unsigned: min(b, 0x1F) == b
// exactly for the bytes 0x00-0x1F.
inline __m128i EscapedByteMask(__m128i bytes) {
  const __m128i control =
      _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kFirstUnescaped - 1)), bytes);
  return _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
}

// 0xFF at each plain byte. One added to each byte takes DEL (0x7F) below
// zero as a signed byte and 0xFF to zero, so one signed compare keeps
// 0x20 to 0x7E.
inline __m128i PlainByteMask(__m128i bytes) {
  const __m128i printable =
      _mm_cmpgt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(kFirstUnescaped));
  const __m128i quoting = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  return _mm_andnot_si128(quoting, printable);
}

#endif

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_ESCAPE_H
