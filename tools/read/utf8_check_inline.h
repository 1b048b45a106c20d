// SPDX-License-Identifier: MIT
// The UTF-8 check's own code, inline: every text of a log takes it, and
// the decoding of texts (charset.cpp) wants it in its own loop. Include
// utf8_check.h for the rest; this header is for the few callers on the
// path of every text.
#ifndef QUILLET_TOOLS_QLOG_READ_UTF8_CHECK_INLINE_H
#define QUILLET_TOOLS_QLOG_READ_UTF8_CHECK_INLINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "escape.h"
#include "words.h"

namespace quillet::tools::utf8_check {

#if !defined(__SSE2__)

// Whether the bytes at `p` (three of them readable) start a valid character
// of two or three bytes: by masks over the bytes taken as one word, since
// text that is not mostly ASCII is mostly such characters, one after the
// other. 0 for anything else, which the byte-wise check judges.
inline std::size_t ShortSequenceLength(const unsigned char* p) {
  const std::uint32_t word =
      p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
  // 110xxxxx 10xxxxxx, and not C0 or C1 (an overlong form).
  if ((word & 0xC0E0) == 0x80C0) return (word & 0x1E) != 0 ? 2 : 0;
  // 1110xxxx 10xxxxxx 10xxxxxx. The low four bits of the first byte and
  // the top payload bit of the second pick one bit of a mask: 0 is the
  // overlong E0 80..9F, 27 the surrogates ED A0..BF.
  if ((word & 0xC0C0F0) == 0x8080E0) {
    const unsigned pick = (word & 0x0F) << 1 | (word >> 13 & 1);
    return (0xF7FFFFFEu >> pick & 1) != 0 ? 3 : 0;
  }
  return 0;
}

// Byte by byte, with words of ASCII and runs of short characters skipped.
inline bool IsValidUtf8ByWords(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    // ASCII eight bytes at a time, and up to the first byte that is not.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t high = word & 0x8080808080808080u;
      if (high == 0) {
        p += 8;
        continue;
      }
      p += LowestByte(high);
    }
    // A run of characters of two or three bytes, without going back to
    // the ASCII words between them (ASCII in the last bytes stays byte-wise).
    if (*p >= 0xC2 && end - p >= 3) {
      std::size_t length = ShortSequenceLength(p);
      if (length != 0) {
        do {
          p += length;
        } while (end - p >= 3 && *p >= 0xC2 && (length = ShortSequenceLength(p)) != 0);
        continue;
      }
    }
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
    } else if (b < 0xC2) {
      return false;
    } else if (b < 0xE0) {
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (b < 0xF0) {
      // No overlong form (E0 80..9F) and no surrogate (ED A0..BF).
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2]) || (b == 0xE0 && p[1] < 0xA0) ||
          (b == 0xED && p[1] > 0x9F)) {
        return false;
      }
      p += 3;
    } else if (b < 0xF5) {
      // No overlong form (F0 80..8F), nothing above U+10FFFF (F4 90..).
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]) ||
          (b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) {
        return false;
      }
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

inline bool CheckUtf8Inline(std::string_view text, bool* escapeFree) {
  *escapeFree = false;  // not looked for here
  return IsValidUtf8ByWords(text);
}

#else

inline __m128i Bytes(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// The faults of one window of sixteen bytes, given the three bytes before
// each place (`before1` the one just before): 0xFF at each byte that is
// not where UTF-8 puts it. Every byte from 0x80 up is a continuation byte
// exactly where a lead byte before wants one (one after C2..DF, two after
// E0..EF, three after F0..F4), so each lead byte is followed by its own and
// nothing else; and C0, C1 and F5..FF are never. The compares of the bytes
// are signed, in which 0x80..0xFF are the negative bytes, in order.
// 0 at each place where no lead byte before wants a continuation byte.
inline __m128i ContinuationWanted(__m128i before1, __m128i before2, __m128i before3) {
  return _mm_or_si128(
      _mm_subs_epu8(before1, Bytes(0xBF)),
      _mm_or_si128(_mm_subs_epu8(before2, Bytes(0xDF)), _mm_subs_epu8(before3, Bytes(0xEF))));
}

inline __m128i Utf8Faults(__m128i bytes, __m128i before1, __m128i before2, __m128i before3) {
  const __m128i wants = ContinuationWanted(before1, before2, before3);
  const __m128i misplaced =
      _mm_xor_si128(_mm_cmpeq_epi8(wants, _mm_setzero_si128()), _mm_cmpgt_epi8(bytes, Bytes(0xBF)));
  const __m128i never = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(bytes, Bytes(0xFE)), Bytes(0xC0)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, Bytes(0xF5)), bytes));
  return _mm_or_si128(misplaced, never);
}

// The second bytes of E0, ED, F0 and F4 out of their narrower ranges (an
// overlong form, a surrogate, above U+10FFFF), as 0xFF.
inline __m128i NarrowRangeFaults(__m128i bytes, __m128i before1) {
  return _mm_or_si128(
      _mm_or_si128(
          _mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xE0)), _mm_cmplt_epi8(bytes, Bytes(0xA0))),
          _mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xED)), _mm_cmpgt_epi8(bytes, Bytes(0x9F)))),
      _mm_or_si128(
          _mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xF0)), _mm_cmplt_epi8(bytes, Bytes(0x90))),
          _mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xF4)), _mm_cmpgt_epi8(bytes, Bytes(0x8F)))));
}

// 0xFF after each E0, ED, F0 and F4 (and after FD, which never begins a
// character anyway): the only lead bytes whose second byte has a narrower
// range, which few texts hold (Chinese, Cyrillic and accented Latin none).
inline __m128i NarrowRangeLeads(__m128i before1) {
  return _mm_or_si128(
      _mm_cmpeq_epi8(_mm_and_si128(before1, Bytes(0xEF)), Bytes(0xE0)),
      _mm_or_si128(_mm_cmpeq_epi8(before1, Bytes(0xED)), _mm_cmpeq_epi8(before1, Bytes(0xF4))));
}

// Sixteen bytes at a time, each window judged with the three bytes before
// each of its places loaded as they lie, and the last window a load that
// ends where the text does (the bytes it takes again judged the same
// again). A text too short for that is judged in a copy with ASCII around
// it, so nothing outside a text is read. A fault of structure ends the
// check at its window: a text that is not UTF-8 (GBK, say) is most often
// turned away in its first.
inline bool CheckUtf8Inline(std::string_view text, bool* escapeFree) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const auto load = [](const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  // The faults seen by the structure end the check at once; those of the
  // narrow ranges, and the bytes to escape, are gathered for the end.
  __m128i escapes = _mm_setzero_si128(), narrow = _mm_setzero_si128();
  const auto judge = [&](__m128i v, __m128i b1, __m128i b2, __m128i b3) {
    escapes = _mm_or_si128(escapes, EscapedByteMask(v));
    // A window of ASCII is at fault only where a lead byte before it wants more.
    if (_mm_movemask_epi8(v) == 0) {
      return _mm_movemask_epi8(
                 _mm_cmpeq_epi8(ContinuationWanted(b1, b2, b3), _mm_setzero_si128())) == 0xFFFF;
    }
    if (_mm_movemask_epi8(NarrowRangeLeads(b1)) != 0) {
      narrow = _mm_or_si128(narrow, NarrowRangeFaults(v, b1));
    }
    return _mm_movemask_epi8(Utf8Faults(v, b1, b2, b3)) == 0;
  };
  // A text of a code page that begins with a character of two bytes (GBK,
  // say) is most often turned away by its first two, before any window.
  if (size >= 2 && bytes[0] >= 0x80 &&
      (bytes[0] < 0xC2 || bytes[0] > 0xF4 || (bytes[1] & 0xC0) != 0x80)) {
    return false;
  }
  if (size < 19) {
    // The text from the 17th byte of a copy, 'a's before and after it.
    alignas(16) unsigned char copy[48];
    std::memset(copy, 'a', sizeof copy);
    if (size != 0) std::memcpy(copy + 16, bytes, size);
    for (const unsigned char* p = copy + 16; p < copy + 16 + size; p += 16) {
      if (!judge(load(p), load(p - 1), load(p - 2), load(p - 3))) return false;
    }
  } else {
    const __m128i first = load(bytes);
    if (!judge(first, _mm_slli_si128(first, 1), _mm_slli_si128(first, 2),
               _mm_slli_si128(first, 3))) {
      return false;
    }
    std::size_t at = 16;
    for (; size - at >= 16; at += 16) {
      const unsigned char* p = bytes + at;
      if (!judge(load(p), load(p - 1), load(p - 2), load(p - 3))) return false;
    }
    if (at < size) {
      const unsigned char* p = bytes + size - 16;
      if (!judge(load(p), load(p - 1), load(p - 2), load(p - 3))) return false;
    }
  }
  // A character the end cuts off: a lead byte among the last three that
  // wants more bytes than are left.
  if (size >= 1 && bytes[size - 1] >= 0xC0) return false;
  if (size >= 2 && bytes[size - 2] >= 0xE0) return false;
  if (size >= 3 && bytes[size - 3] >= 0xF0) return false;
  if (_mm_movemask_epi8(narrow) != 0) return false;
  *escapeFree = _mm_movemask_epi8(escapes) == 0;
  return true;
}

#endif

}  // namespace quillet::tools::utf8_check

#endif  // QUILLET_TOOLS_QLOG_READ_UTF8_CHECK_INLINE_H
