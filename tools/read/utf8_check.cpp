// SPDX-License-Identifier: MIT
#include "utf8_check.h"

#include <cstring>

#include "utf8_check_inline.h"

namespace quillet::tools {

// Reads p[0] before looking at `left`, so at least one byte must be there.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // The second byte alone tells overlong forms and surrogates: E0 9F 80 fails on `low`, ED A0 80
    // on `high`.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // `left` is compared first, so a sequence the end cuts off gives 0 with nothing read past it.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

bool CheckUtf8(std::string_view text, bool* escapeFree) {
  return utf8_check::CheckUtf8Inline(text, escapeFree);
}

bool IsValidUtf8(std::string_view text) {
  bool escapeFree = false;
  return CheckUtf8(text, &escapeFree);
}

// For a text ending in E2 82 this gives 2: 82 is passed over, then E2 wants three bytes and has
// two. Whether those bytes are valid is not judged.
std::size_t CutUtf8Sequence(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned char b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Valid sequences as they are, every other byte as U+FFFD.
void ReplaceInvalidUtf8(std::string_view text, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    const std::size_t length = Utf8SequenceLength(p, left);
    if (length == 0) {
      // Just one byte is given up, and the next is judged afresh: E2 82 41 becomes two U+FFFD,
      // then 'A'.
      out->append(kReplacement);
      ++p;
      --left;
    } else {
      out->append(reinterpret_cast<const char*>(p), length);
      p += length;
      left -= length;
    }
  }
}

}  // namespace quillet::tools
