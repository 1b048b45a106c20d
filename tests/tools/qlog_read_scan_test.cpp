// The check that a text needs no JSON escaping, against a byte-by-byte
// judgement: each kind of byte that needs escaping at every place of texts
// of every length up to 48, at every alignment, so that the wide loads,
// their overlapping last load and the short path all meet each case.
#include <gtest/gtest.h>

#include <string>

#include "qlog_read_scan.h"

namespace {

TEST(QlogReadScan, APlainTextHasNoByteThatJsonEscapes) {
  const unsigned char escaped[] = {0x00, 0x09, 0x0D, 0x1F, '"', '\\', 0x7F, 0x80, 0xE9, 0xFF};
  const std::string buffer(64 + 8, 'a');
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 48; ++length) {
      std::string text = buffer;
      // The bytes around the text need escaping: a scan must not go past it.
      if (offset > 0) text[offset - 1] = '"';
      text[offset + length] = '\\';
      const std::string_view view(text.data() + offset, length);
      EXPECT_TRUE(quillet::reader::IsPlain(view)) << offset << " " << length;
      for (std::size_t at = 0; at < length; ++at) {
        for (const unsigned char c : escaped) {
          text[offset + at] = static_cast<char>(c);
          EXPECT_FALSE(quillet::reader::IsPlain(view)) << offset << " " << length << " " << at
                                                       << " " << static_cast<int>(c);
        }
        for (const char c : {' ', '~', '!', '#', '[', ']'}) {
          text[offset + at] = c;
          EXPECT_TRUE(quillet::reader::IsPlain(view)) << offset << " " << length << " " << at;
        }
        text[offset + at] = 'a';
      }
    }
  }
}

}  // namespace
