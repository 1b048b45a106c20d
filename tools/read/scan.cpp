// SPDX-License-Identifier: MIT
#include "scan.h"

#include <cstdint>
#include <cstring>

#include "escape.h"

namespace quillet::tools {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Eight bytes at a time (x86 is little-endian): each window marks its
// spaces, and a space whose next two bytes are spaces too starts a gap;
// windows overlap by two bytes, so a gap across two of them is seen whole.
std::size_t FindGapInWords(const char* p, std::size_t size) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020u;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 6) {
    std::uint64_t word;
    std::memcpy(&word, p + at, 8);
    const std::uint64_t other = word ^ kSpaces;  // zero bytes where the spaces are
    const std::uint64_t spaces = ~(((other & kLow7) + kLow7) | other | kLow7);
    const std::uint64_t gaps = spaces & (spaces >> 8) & (spaces >> 16);
    if (gaps != 0) return at + static_cast<std::size_t>(__builtin_ctzll(gaps) >> 3);
  }
  for (; at + 3 <= size; ++at) {
    if (p[at] == ' ' && p[at + 1] == ' ' && p[at + 2] == ' ') return at;
  }
  return std::string_view::npos;
}

// The same answers from the scans one after the other.
GapsAndPlain GapsAndPlainInWords(const char* p, std::size_t size) {
  GapsAndPlain found{FindGapInWords(p, size), std::string_view::npos, IsPlainInWords(p, size)};
  if (found.first != std::string_view::npos) {
    const std::size_t from = found.first + 3;
    const std::size_t gap = FindGapInWords(p + from, size - from);
    if (gap != std::string_view::npos) found.second = from + gap;
  }
  return found;
}

}  // namespace

#if defined(__SSE2__)

// Sixteen bytes at a time, never past the end of the text: the last load
// ends where the text does and goes over bytes already seen again.

namespace {

// The bits of the bytes of `bytes` equal to `c`.
std::uint64_t Marks(__m128i bytes, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

}  // namespace

namespace {

// The marks of 64 bytes from `p` in four loads: a bit for each space, and
// whether they are plain gathered into `plain`.
std::uint64_t SpacesOf64(const char* p, __m128i* plain) {
  std::uint64_t spaces = 0;
  for (std::size_t at : {std::size_t{0}, std::size_t{16}, std::size_t{32}, std::size_t{48}}) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    spaces |= Marks(bytes, ' ') << at;
    *plain = _mm_and_si128(*plain, PlainByteMask(bytes));
  }
  return spaces;
}

// The spaces alone.
std::uint64_t SpacesOf64(const char* p) {
  std::uint64_t spaces = 0;
  for (std::size_t at : {std::size_t{0}, std::size_t{16}, std::size_t{32}, std::size_t{48}}) {
    spaces |= Marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), ' ') << at;
  }
  return spaces;
}

// The starts of gaps among `spaces`: a gap starts at bit 61 at the latest.
std::uint64_t GapStarts(std::uint64_t spaces) { return spaces & (spaces >> 1) & (spaces >> 2); }

// The first of `starts` (bits from `base`) at or past `from`, or npos.
std::size_t FirstStartFrom(std::uint64_t starts, std::size_t base, std::size_t from) {
  if (from >= base + 64) return std::string_view::npos;
  if (from > base) starts &= ~std::uint64_t{0} << (from - base);
  return starts == 0 ? std::string_view::npos
                     : base + static_cast<std::size_t>(__builtin_ctzll(starts));
}

// A text longer than 64 bytes in one pass of blocks of 64 that overlap by
// two bytes, so that a gap across two blocks is seen whole in the later one
// (the last block ends where the text does). Once both gaps are found, the
// bytes after the block are only checked for plainness.
GapsAndPlain ScanLongText(const char* p, std::size_t size) {
  GapsAndPlain found{std::string_view::npos, std::string_view::npos, false};
  __m128i plain = _mm_set1_epi8(-1);
  // A text that is not plain mostly shows it in its first bytes (the
  // level, its gap and the start of text1): its blocks then look for the
  // gaps alone.
  const bool judged =
      _mm_movemask_epi8(PlainByteMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))) !=
      0xFFFF;
  std::size_t base = 0;
  for (;;) {
    const std::uint64_t starts =
        GapStarts(judged ? SpacesOf64(p + base) : SpacesOf64(p + base, &plain));
    if (found.first == std::string_view::npos) found.first = FirstStartFrom(starts, base, base);
    if (found.first != std::string_view::npos) {
      found.second = FirstStartFrom(starts, base, found.first + 3);
      if (found.second != std::string_view::npos) break;
    }
    if (base + 64 == size) {
      found.plain = !judged && _mm_movemask_epi8(plain) == 0xFFFF;
      return found;
    }
    base = base + 62 + 64 <= size ? base + 62 : size - 64;
  }
  // Many longer texts are not plain: the search stops at the first byte
  // that is not.
  if (judged || _mm_movemask_epi8(plain) != 0xFFFF) return found;
  for (std::size_t at = base + 64; at < size; at += 16) {
    if (at + 16 > size) at = size - 16;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    if (_mm_movemask_epi8(PlainByteMask(bytes)) != 0xFFFF) return found;
  }
  found.plain = true;
  return found;
}

}  // namespace

// Most message lines are short: a text of 16 to 64 bytes takes four loads
// at fixed places (the later ones moved back to end where the text does,
// going over bytes already seen) whose marks make one 64-bit word per kind,
// a bit for each byte, and whether they are plain is gathered in one
// register. The gaps are then found in the word, with no branch that
// depends on the lengths of the texts.
GapsAndPlain ScanGapsAndPlain(std::string_view text) {
  const char* p = text.data();
  const std::size_t size = text.size();
  if (size < 16) return GapsAndPlainInWords(p, size);
  if (size > 64) return ScanLongText(p, size);
  std::uint64_t spaces = 0;
  __m128i plain = _mm_set1_epi8(-1);
  for (std::size_t at : {std::size_t{0}, std::size_t{16}, std::size_t{32}, std::size_t{48}}) {
    if (at > size - 16) at = size - 16;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    spaces |= Marks(bytes, ' ') << at;
    plain = _mm_and_si128(plain, PlainByteMask(bytes));
  }
  const std::uint64_t starts = GapStarts(spaces);
  GapsAndPlain found{std::string_view::npos, std::string_view::npos,
                     _mm_movemask_epi8(plain) == 0xFFFF};
  if (starts == 0) return found;
  found.first = static_cast<std::size_t>(__builtin_ctzll(starts));
  // A gap starts at bit 61 at the latest; one there leaves no bit for a
  // second one, which the shift in two steps (never by 64) keeps well defined.
  const std::uint64_t later = starts & ((~std::uint64_t{0} << found.first) << 3);
  if (later != 0) found.second = static_cast<std::size_t>(__builtin_ctzll(later));
  return found;
}

std::size_t FindLf(const char* p, std::size_t size) {
  // Past the first 64 bytes, memchr's wider loads pay for its call.
  const __m128i lf = _mm_set1_epi8('\n');
  for (std::size_t at = 0; at < 64; at += 16) {
    if (at >= size) return std::string_view::npos;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    if (marks != 0) {
      const std::size_t found = at + static_cast<std::size_t>(__builtin_ctz(marks));
      return found < size ? found : std::string_view::npos;
    }
  }
  if (size <= 64) return std::string_view::npos;
  const void* found = std::memchr(p + 64, '\n', size - 64);
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - p);
}

#else

std::size_t FindLf(const char* p, std::size_t size) {
  const void* lf = std::memchr(p, '\n', size);
  return lf == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(lf) - p);
}

GapsAndPlain ScanGapsAndPlain(std::string_view text) {
  return GapsAndPlainInWords(text.data(), text.size());
}

#endif

}  // namespace quillet::tools
