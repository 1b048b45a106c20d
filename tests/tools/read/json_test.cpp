// SPDX-License-Identifier: MIT
// The reader's JSON string escaper against the rule written out byte by
// byte here: every byte value at every offset of texts up to 80 bytes,
// each escape exact (the writer's own form: \t \n \f \r, a backspace as its
// sign U+2408, else \u00XX in capitals), and the decimal numbers at their
// limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "json.h"

namespace {

using quillet::tools::AppendEscaped;
using quillet::tools::Block;
using quillet::tools::PutDecimal;

std::string Expected(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == 0x08) {
      out += "\\u2408";
    } else if (c == 0x09) {
      out += "\\t";
    } else if (c == 0x0A) {
      out += "\\n";
    } else if (c == 0x0C) {
      out += "\\f";
    } else if (c == 0x0D) {
      out += "\\r";
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One block for every case, as the reader keeps one for all its records:
// the escaper then writes among the bytes of the cases before, which it
// must neither read nor let through.
std::string Escaped(const std::string& text) {
  static Block block;
  block.size = 0;
  AppendEscaped(&block, text);
  return std::string(block.bytes.data(), block.size);
}

TEST(QlogReadJson, EveryByteAtEveryOffsetIsEscapedExactly) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t length = 1; length <= 80; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(value);
        ASSERT_EQ(Escaped(text), Expected(text))
            << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}

TEST(QlogReadJson, TextsOfOnlyBytesThatNeedEscapes) {
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  EXPECT_EQ(Escaped(all), Expected(all));
  const std::string controls(1000, '\x1B');
  EXPECT_EQ(Escaped(controls), Expected(controls));
  EXPECT_EQ(Escaped(""), "");
}

TEST(QlogReadJson, DecimalNumbers) {
  const std::int64_t cases[] = {0,
                                7,
                                -1,
                                9,
                                10,
                                99,
                                100,
                                -2147483648LL,
                                4294967296LL,
                                std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t number : cases) {
    char digits[24];
    const std::string written(digits, PutDecimal(digits, number));
    EXPECT_EQ(written, std::to_string(number));
  }
}

}  // namespace
