// SPDX-License-Identifier: MIT
#include "json.h"

#include <cstring>

#include "escape.h"

namespace quillet::tools {

namespace {

// Every byte as it goes inside a JSON string, up to six bytes each, made
// when the program is built: a store from the table and its length cost
// less than telling the kinds of escapes apart with branches.
//
// A backspace is written as U+2408 (the sign for it, "\u2408"), not as
// \b: lnav 0.11 takes a character, a backspace and a character as
// overstrike (bold or underlined) and its view printed with `lnav -n`
// aborts on any such text, however the backspace is escaped.
struct EscapedBytes {
  char text[256][6] = {};
  unsigned char size[256] = {};
  constexpr EscapedBytes() {
    constexpr char kHex[] = "0123456789ABCDEF";
    constexpr char kBackspaceSign[] = "\\u2408";
    for (int c = 0; c < 256; ++c) {
      char* const to = text[c];
      const char named = c == '"'    ? '"'
                         : c == '\\' ? '\\'
                         : c == '\t' ? 't'
                         : c == '\n' ? 'n'
                         : c == '\f' ? 'f'
                         : c == '\r' ? 'r'
                                     : '\0';
      if (c == '\b') {
        for (int i = 0; i < 6; ++i) to[i] = kBackspaceSign[i];
        size[c] = 6;
      } else if (!JsonEscapes(static_cast<unsigned char>(c))) {
        to[0] = static_cast<char>(c);
        size[c] = 1;
      } else if (named != '\0') {
        to[0] = '\\';
        to[1] = named;
        size[c] = 2;
      } else {
        to[0] = '\\';
        to[1] = 'u';
        to[2] = '0';
        to[3] = '0';
        to[4] = kHex[c >> 4];
        to[5] = kHex[c & 15];
        size[c] = 6;
      }
    }
  }
};
constexpr EscapedBytes kEscapedBytes;

// `at` has room for kMaxEscapedSize bytes.
char* PutEscapedByte(char* at, unsigned char c) {
  std::memcpy(at, kEscapedBytes.text[c], 4);
  std::memcpy(at + 4, kEscapedBytes.text[c] + 4, 2);
  return at + kEscapedBytes.size[c];
}

}  // namespace

char* PutEscaped(char* at, std::string_view utf8) {
  const char* p = utf8.data();
  std::size_t left = utf8.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: copied whole up to the first that needs an
  // escape. The room for six bytes per byte left always holds the store.
  while (left >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(EscapedByteMask(bytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
    if (marks == 0) {
      at += 16, p += 16, left -= 16;
      continue;
    }
    const unsigned first = static_cast<unsigned>(__builtin_ctz(marks));
    at = PutEscapedByte(at + first, static_cast<unsigned char>(p[first]));
    p += first + 1;
    left -= first + 1;
  }
  // The last bytes of a text of sixteen or more: one load that ends where
  // the text does (its first bytes, taken already, masked off), and when
  // none of the last needs an escape they go in two overlapping moves.
  if (left > 0 && utf8.size() >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + left - 16));
    const unsigned marks =
        static_cast<unsigned>(_mm_movemask_epi8(EscapedByteMask(bytes))) >> (16 - left);
    if (marks == 0) {
      if (left >= 8) {
        std::memcpy(at, p, 8);
        std::memcpy(at + left - 8, p + left - 8, 8);
      } else if (left >= 4) {
        std::memcpy(at, p, 4);
        std::memcpy(at + left - 4, p + left - 4, 4);
      } else {
        at[0] = p[0];
        at[left / 2] = p[left / 2];
        at[left - 1] = p[left - 1];
      }
      return at + left;
    }
  }
#endif
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (!WordNeedsEscape(word)) {
      std::memcpy(at, p, 8);
      at += 8;
      continue;
    }
    for (int i = 0; i < 8; ++i) at = PutEscapedByte(at, static_cast<unsigned char>(p[i]));
  }
  for (; left > 0; ++p, --left) at = PutEscapedByte(at, static_cast<unsigned char>(*p));
  return at;
}

void AppendEscaped(Block* block, std::string_view utf8) {
  const std::size_t room = utf8.size() * kMaxEscapedSize;
  char* const start = Extend(block, room);
  char* const end = PutEscaped(start, utf8);
  Shrink(block, room - static_cast<std::size_t>(end - start));
}

char* PutDecimal(char* at, std::int64_t number) {
  // Through the unsigned value, so that the lowest number has its digits too.
  std::uint64_t value = static_cast<std::uint64_t>(number);
  if (number < 0) {
    *at++ = '-';
    value = 0 - value;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

}  // namespace quillet::tools
