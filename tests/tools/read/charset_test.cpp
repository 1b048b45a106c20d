// SPDX-License-Identifier: MIT
// Decoding a text that comes in two pieces, cut at every place: what the
// pieces give together must be what the whole text gives, for UTF-8 and
// for GBK (whose characters of two bytes the cut splits), and for bytes
// that do not decode. The expected UTF-8 is written out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "charset.h"

#if !defined(_WIN32)
#  include <cerrno>
#  include <iconv.h>
#endif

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

#if !defined(_WIN32)

// What glibc's iconv makes of the whole text at once, each byte it does
// not take as U+FFFD, written here as UTF-8 on its own.
std::string ThroughIconv(const char* codePage, std::string_view text) {
  const iconv_t converter = iconv_open("UTF-8", codePage);
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << codePage;
  std::string out;
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char buffer[4096];
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  return out;
}

struct CodePage {
  const char* name;       // as the reader takes it
  const char* iconvName;  // as iconv takes it
};

constexpr CodePage kCodePages[] = {{"gbk", "GBK"}, {"cp1252", "CP1252"}, {"latin1", "ISO-8859-1"}};

// Every byte value before every other, between ASCII and at the end of the
// text: the table the reader decodes by gives what iconv gives. 0xFF first
// makes each text one that is not UTF-8.
TEST(QlogReadCharset, EveryPairOfBytesDecodesAsIconvDecodesIt) {
  for (const CodePage& page : kCodePages) {
    TextDecoder decoder;
    ASSERT_TRUE(OpenTextDecoder(page.name, &decoder));
    std::string scratch;
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
        for (const std::string& text :
             {"\xFF" "a" + std::string(pair, 2) + "z", "\xFF" + std::string(pair, 2)}) {
          ASSERT_EQ(std::string(AsUtf8(decoder, text, &scratch)),
                    ThroughIconv(page.iconvName, text))
              << page.name << " " << first << " " << second;
        }
      }
    }
    CloseTextDecoder(&decoder);
  }
}

// Random texts made mostly of lead bytes, bytes that do not decode and
// ASCII, whole and cut in two anywhere. 0xFF at both ends keeps either
// piece from being valid UTF-8 on its own (which would pass as it is).
TEST(QlogReadCharset, RandomTextsDecodeAsIconvDecodesThem) {
  std::mt19937 random(20261225);
  const unsigned char kinds[] = {0x80, 0x81, 0xA1, 0xD6, 0xD0, 0xFE, 0xFF, 0x40, 0x7F, 0x00, 'a'};
  for (const CodePage& page : kCodePages) {
    TextDecoder decoder;
    ASSERT_TRUE(OpenTextDecoder(page.name, &decoder));
    std::string scratch;
    for (int round = 0; round < 2000; ++round) {
      std::string text = "\xFF";
      const std::size_t length = random() % 40;
      for (std::size_t i = 0; i < length; ++i) {
        const unsigned pick = random() % 16;
        text.push_back(static_cast<char>(pick < sizeof kinds ? kinds[pick] : random() % 256));
      }
      text.push_back('\xFF');
      const std::string expected = ThroughIconv(page.iconvName, text);
      ASSERT_EQ(std::string(AsUtf8(decoder, text, &scratch)), expected) << page.name;
      const std::size_t at = random() % (text.size() + 1);
      ASSERT_EQ(InTwoPieces(decoder, text, at), expected) << page.name << " cut at " << at;
    }
    CloseTextDecoder(&decoder);
  }
}

#endif

}  // namespace
