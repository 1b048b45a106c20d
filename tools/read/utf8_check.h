// SPDX-License-Identifier: MIT
// The UTF-8 check: whether a text is valid UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), sixteen bytes at a time with SSE2,
// by words elsewhere; and the small pieces of UTF-8 the decodings share.
#ifndef QUILLET_TOOLS_QLOG_READ_UTF8_CHECK_H
#define QUILLET_TOOLS_QLOG_READ_UTF8_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::tools {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsValidUtf8(std::string_view text);

// The same, and whether the text is known to hold no byte that a JSON
// string escapes: true only where every byte was looked at (with SSE2);
// false says nothing.
bool CheckUtf8(std::string_view text, bool* escapeFree);

// The length of the valid sequence at `p` (of `left` bytes), or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left);

// How many bytes at the end of `text` are the start of a UTF-8 sequence
// that goes on past it.
std::size_t CutUtf8Sequence(std::string_view text);

// Valid sequences as they are, every other byte as U+FFFD, appended to `out`.
void ReplaceInvalidUtf8(std::string_view text, std::string* out);

// The UTF-8 of code point `cp` at `at` (up to four bytes); returns its end.
inline char* PutUtf8(std::uint32_t cp, char* at) {
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *at++ = static_cast<char>(0xC0 | cp >> 6);
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *at++ = static_cast<char>(0xE0 | cp >> 12);
    *at++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | cp >> 18);
    *at++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return at;
}

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_UTF8_CHECK_H
