// SPDX-License-Identifier: MIT
// Decoding a text that comes in two pieces, cut at every place: what the
// pieces give together must be what the whole text gives, for UTF-8 and
// for GBK (whose characters of two bytes the cut splits), and for bytes
// that do not decode. The expected UTF-8 is written out here.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "charset.h"

namespace {

using quillet::reader::AsUtf8;
using quillet::reader::CloseTextDecoder;
using quillet::reader::OpenTextDecoder;
using quillet::reader::PieceAsUtf8;
using quillet::reader::TextDecoder;

// `text` cut at `at` and decoded piece by piece, as a long line is.
std::string InTwoPieces(TextDecoder& decoder, std::string_view text, std::size_t at) {
  std::string scratch, out;
  std::size_t used = 0;
  out += PieceAsUtf8(decoder, text.substr(0, at), false, &scratch, &used);
  const std::string rest = std::string(text.substr(used, at - used)) + std::string(text.substr(at));
  out += PieceAsUtf8(decoder, rest, true, &scratch, &used);
  EXPECT_EQ(used, rest.size());
  return out;
}

struct Case {
  const char* encoding;
  std::string text;
  std::string utf8;
};

TEST(QlogReadCharset, APieceEndCuttingACharacterChangesNothing) {
  const Case cases[] = {
      // é, 中, 😀: two, three and four bytes.
      {"gbk", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"},
      // 中文 in GBK, with ASCII between.
      {"gbk", "\xD6\xD0x\xCE\xC4\xD6\xD0", "\xE4\xB8\xADx\xE6\x96\x87\xE4\xB8\xAD"},
      // A byte GBK does not decode (0xFF), and a lead byte at the very end.
      {"gbk", "\xD6\xD0\xFF\xD6", "\xE4\xB8\xAD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-8", "\xC3\xA9\xFF\xE4\xB8", "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"latin1", "caf\xE9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    TextDecoder decoder;
    ASSERT_TRUE(OpenTextDecoder(c.encoding, &decoder));
    std::string scratch;
    EXPECT_EQ(std::string(AsUtf8(decoder, c.text, &scratch)), c.utf8) << c.encoding;
    for (std::size_t at = 0; at <= c.text.size(); ++at) {
      EXPECT_EQ(InTwoPieces(decoder, c.text, at), c.utf8) << c.encoding << " cut at " << at;
    }
    CloseTextDecoder(&decoder);
  }
}

}  // namespace
