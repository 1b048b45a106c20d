// SPDX-License-Identifier: MIT
// Decoding a text that comes in two pieces, cut at every place: what the
// pieces give together must be what the whole text gives, for UTF-8 and
// for GBK (whose characters of two bytes the cut splits), and for bytes
// that do not decode. The expected UTF-8 is written out here.
#include <gtest/gtest.h>

#include <algorithm>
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
using quillet::reader::AsUtf8NotingEscapes;
using quillet::reader::CloseTextDecoder;
using quillet::reader::IsValidUtf8;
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

// UTF-8 by its definition, a code point at a time: the right length of
// continuation bytes, the shortest form, no surrogate, nothing above
// U+10FFFF.
bool ValidByDefinition(std::string_view text) {
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned b = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::uint32_t cp = b;
    if (b >= 0x80) {
      if (b >> 5 == 0x6) {
        length = 2, cp = b & 0x1F;
      } else if (b >> 4 == 0xE) {
        length = 3, cp = b & 0x0F;
      } else if (b >> 3 == 0x1E) {
        length = 4, cp = b & 0x07;
      } else {
        return false;
      }
      if (text.size() - at < length) return false;
      for (std::size_t i = 1; i < length; ++i) {
        const unsigned c = static_cast<unsigned char>(text[at + i]);
        if (c >> 6 != 2) return false;
        cp = cp << 6 | (c & 0x3F);
      }
      if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    at += length;
  }
  return true;
}

// Every text of three bytes whose first is not ASCII, alone and between
// ASCII and characters of two and three bytes (so that both the words of
// ASCII and the runs of characters reach it); then random texts of valid
// characters and stray bytes, checked at every length.
TEST(QlogReadCharset, TheUtf8CheckFollowsTheDefinitionForEveryShortText) {
  const std::string contexts[][2] = {
      {"", ""},
      {"abcdefgh", "z"},
      {"\xE4\xB8\xAD\xC3\xA9", "\xE4\xB8\xAD"},
      {"ab", "\xF0\x9F\x98\x80"}};
  for (unsigned first = 0x80; first < 256; ++first) {
    for (unsigned rest = 0; rest < 65536; ++rest) {
      const char bytes[3] = {static_cast<char>(first), static_cast<char>(rest >> 8),
                             static_cast<char>(rest)};
      const std::string_view text(bytes, 3);
      const bool valid = ValidByDefinition(text);
      ASSERT_EQ(IsValidUtf8(text), valid) << first << " " << rest;
      if (rest % 7 != 0 && !valid) continue;
      for (const auto& context : contexts) {
        const std::string around = context[0] + std::string(text) + context[1];
        ASSERT_EQ(IsValidUtf8(around), valid) << first << " " << rest;
        ASSERT_EQ(IsValidUtf8(around.substr(0, around.size() - 1)),
                  ValidByDefinition(around.substr(0, around.size() - 1)));
      }
    }
  }
  std::mt19937 random(20261225);
  const std::string pieces[] = {"a", "\t", "abcdefgh", "\xC3\xA9", "\xDF\xBF", "\xE4\xB8\xAD",
                                "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF\xBD",
                                "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xED\xA0\x80",
                                "\xE0\x9F\xBF", "\xC1\xBF", "\xF4\x90\x80\x80", "\x80",
                                "\xFF", "\xE4\xB8", "\xC3"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t count = random() % 24;
    for (std::size_t i = 0; i < count; ++i) {
      // Mostly valid characters, so that a fault is seldom the first byte.
      const std::size_t pick = random() % 40;
      text += pieces[pick < 11 ? pick : pick < 36 ? pick % 11 : 11 + random() % 8];
    }
    for (std::size_t length = 0; length <= text.size(); ++length) {
      const std::string_view prefix(text.data(), length);
      ASSERT_EQ(IsValidUtf8(prefix), ValidByDefinition(prefix)) << round << " " << length;
    }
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
          const std::string expected = ThroughIconv(page.iconvName, text);
          ASSERT_EQ(std::string(AsUtf8(decoder, text, &scratch)), expected)
              << page.name << " " << first << " " << second;
          // What the decoding says of escapes is what the bytes it gave hold.
          bool escapeFree = false;
          ASSERT_EQ(std::string(AsUtf8NotingEscapes(decoder, text, &scratch, &escapeFree)),
                    expected);
          const bool escapes = expected.find_first_of("\"\\") !=
                                   std::string::npos ||
                               std::any_of(expected.begin(), expected.end(),
                                           [](char c) { return c >= 0 && c < 0x20; });
          ASSERT_EQ(escapeFree, !escapes) << page.name << " " << first << " " << second;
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
