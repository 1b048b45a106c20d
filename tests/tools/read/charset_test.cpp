// SPDX-License-Identifier: MIT
// Decoding a text that comes in two pieces, cut at every place: what the
// pieces give together must be what the whole text gives, for UTF-8 and
// for GBK (whose characters of two bytes the cut splits), and for bytes
// that do not decode. The expected UTF-8 is written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "charset.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <iconv.h>
#endif

namespace {

using quillet::tools::AsUtf8;
using quillet::tools::AsUtf8NotingEscapes;
using quillet::tools::CloseTextDecoder;
using quillet::tools::IsValidUtf8;
using quillet::tools::OpenTextDecoder;
using quillet::tools::PieceAsUtf8;
using quillet::tools::TextDecoder;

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
  const std::string contexts[][2] = {{"", ""},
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
  const std::string pieces[] = {"a",
                                "\t",
                                "abcdefgh",
                                "\xC3\xA9",
                                "\xDF\xBF",
                                "\xE4\xB8\xAD",
                                "\xE0\xA0\x80",
                                "\xED\x9F\xBF",
                                "\xEF\xBF\xBD",
                                "\xF0\x90\x80\x80",
                                "\xF4\x8F\xBF\xBF",
                                "\xED\xA0\x80",
                                "\xE0\x9F\xBF",
                                "\xC1\xBF",
                                "\xF4\x90\x80\x80",
                                "\x80",
                                "\xFF",
                                "\xE4\xB8",
                                "\xC3"};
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

// Whether a JSON string escapes any byte of `utf8`.
bool NeedsEscapes(std::string_view utf8) {
  return utf8.find_first_of("\"\\") != std::string::npos ||
         std::any_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0 && c < 0x20; });
}

// The check takes sixteen bytes at a time, the last load ending where the
// text does: every text of three bytes whose first is not ASCII at the
// places where windows meet (the first and the second, the second and the
// last, which overlaps it), at the very end, and in texts just over one
// window; then random texts, with bytes JSON escapes among them, from
// every start and to every end, so that every character meets every edge.
TEST(QlogReadCharset, TheUtf8CheckFollowsTheDefinitionAcrossItsWindows) {
  struct Place {
    std::size_t at, size;
  };
  const Place places[] = {{13, 40}, {14, 40}, {15, 40}, {30, 40}, {31, 40},
                          {37, 40}, {14, 17}, {15, 18}, {0, 16},  {13, 16}};
  // One text of 'a' per place, the three bytes put in and taken out again:
  // 84 million checks, which a fresh string each would make slow under the
  // sanitizers.
  std::string arounds[std::size(places)];
  for (std::size_t i = 0; i < std::size(places); ++i) arounds[i].assign(places[i].size, 'a');
  for (unsigned first = 0x80; first < 256; ++first) {
    for (unsigned rest = 0; rest < 65536; ++rest) {
      const char bytes[3] = {static_cast<char>(first), static_cast<char>(rest >> 8),
                             static_cast<char>(rest)};
      const std::string_view text(bytes, 3);
      const bool valid = ValidByDefinition(text);
      for (std::size_t i = 0; i < std::size(places); ++i) {
        std::string& around = arounds[i];
        around.replace(places[i].at, 3, text);
        ASSERT_EQ(IsValidUtf8(around), valid) << first << " " << rest << " at " << places[i].at;
        around.replace(places[i].at, 3, "aaa");
      }
    }
  }
  std::mt19937 random(20261226);
  const std::string pieces[] = {"a",
                                "\t",
                                "abcdefgh",
                                "\xC3\xA9",
                                "\xDF\xBF",
                                "\xE4\xB8\xAD",
                                "\xE0\xA0\x80",
                                "\xED\x9F\xBF",
                                "\xEF\xBF\xBD",
                                "\xF0\x90\x80\x80",
                                "\xF4\x8F\xBF\xBF",
                                "\"",
                                "\\",
                                "\xED\xA0\x80",
                                "\xE0\x9F\xBF",
                                "\xC1\xBF",
                                "\xF4\x90\x80\x80",
                                "\xF0\x8F\xBF\xBF",
                                "\x80",
                                "\xFF",
                                "\xE4\xB8",
                                "\xC3",
                                "\xF5\x80\x80\x80"};
  TextDecoder decoder;
  ASSERT_TRUE(OpenTextDecoder("utf-8", &decoder));
  std::string scratch;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t count = random() % 30;
    for (std::size_t i = 0; i < count; ++i) {
      // Mostly valid characters, so that a fault is seldom near the start.
      const std::size_t pick = random() % 60;
      text += pieces[pick < 13 ? pick : pick < 58 ? pick % 13 : 13 + random() % 10];
    }
    for (std::size_t start = 0; start <= text.size(); ++start) {
      for (std::size_t end = start; end <= text.size(); ++end) {
        const std::string_view part(text.data() + start, end - start);
        const bool valid = ValidByDefinition(part);
        ASSERT_EQ(IsValidUtf8(part), valid) << round << " " << start << " " << end;
        if (!valid) continue;
        // Valid UTF-8 passes as it is, and is said to need no escapes
        // only when it needs none.
        bool escapeFree = true;
        const std::string_view utf8 = AsUtf8NotingEscapes(decoder, part, &scratch, &escapeFree);
        ASSERT_EQ(utf8.data(), part.data());
        ASSERT_EQ(utf8.size(), part.size());
        if (escapeFree) {
          ASSERT_FALSE(NeedsEscapes(part)) << round << " " << start << " " << end;
        }
#if defined(__SSE2__)
        ASSERT_EQ(escapeFree, !NeedsEscapes(part)) << round << " " << start << " " << end;
#endif
      }
    }
  }
  CloseTextDecoder(&decoder);
}

struct CodePage {
  const char* name;       // as the reader takes it
  const char* iconvName;  // as iconv takes it
  unsigned windowsCodePage;
};

constexpr CodePage kCodePages[] = {
    {"gbk", "GBK", 936}, {"cp1252", "CP1252", 1252}, {"latin1", "ISO-8859-1", 28591}};

#if defined(_WIN32)

// A code point as UTF-8, written here on its own.
void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 as UTF-8, surrogate pairs joined.
std::string FromWide(const wchar_t* wide, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(wide[i]);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length) {
      cp = 0x10000 + ((cp - 0xD800) << 10 | (static_cast<std::uint16_t>(wide[++i]) - 0xDC00));
    }
    AppendUtf8(cp, &out);
  }
  return out;
}

// The bytes at `p` as one character of the code page, or false.
bool OneCharacter(unsigned codePage, const char* p, int length, std::string* out) {
  wchar_t wide[4];
  const int got = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, p, length, wide, 4);
  if (got <= 0) return false;
  *out += FromWide(wide, got);
  return true;
}

// What MultiByteToWideChar makes of the whole text at once; for a text it
// does not decode, a character at a time (a lead byte and the next byte,
// else the byte alone, else U+FFFD), the way the reader promises.
std::string Expected(const CodePage& page, std::string_view text) {
  if (text.empty()) return "";
  std::wstring wide(text.size() * 2, L'\0');
  const int got = MultiByteToWideChar(page.windowsCodePage, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
  if (got > 0) return FromWide(wide.data(), got);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    if (b >= 0x80 && IsDBCSLeadByteEx(page.windowsCodePage, b) && at + 1 < text.size() &&
        OneCharacter(page.windowsCodePage, text.data() + at, 2, &out)) {
      at += 2;
      continue;
    }
    if (!OneCharacter(page.windowsCodePage, text.data() + at, 1, &out)) out += "\xEF\xBF\xBD";
    ++at;
  }
  return out;
}

#else

// What glibc's iconv makes of the whole text at once, each byte it does
// not take as U+FFFD, written here as UTF-8 on its own.
std::string Expected(const CodePage& page, std::string_view text) {
  const iconv_t converter = iconv_open("UTF-8", page.iconvName);
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << page.iconvName;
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

#endif

// Every byte value before every other, between ASCII and at the end of the
// text: the table the reader decodes by gives what the code page's own
// conversion (iconv, MultiByteToWideChar) gives over the whole text. The
// start (0xFF, which GBK does not decode, or 中 in GBK) makes each text one
// that is not UTF-8; eight bytes of 中 before the pair take it through the
// look-up of four characters at once too.
TEST(QlogReadCharset, EveryPairOfBytesDecodesAsTheCodePageDecodesIt) {
  for (const CodePage& page : kCodePages) {
    TextDecoder decoder;
    ASSERT_TRUE(OpenTextDecoder(page.name, &decoder));
    std::string scratch;
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        const std::string pair = {static_cast<char>(first), static_cast<char>(second)};
        for (const std::string& text : {"\xFF"
                                        "a" +
                                            pair + "z",
                                        "\xFF" + pair, "\xD6\xD0" + pair,
                                        "\xD6\xD0\xD6\xD0\xD6\xD0" + pair +
                                            "\xD6\xD0"
                                            "abcdefgh"}) {
          const std::string expected = Expected(page, text);
          ASSERT_EQ(std::string(AsUtf8(decoder, text, &scratch)), expected)
              << page.name << " " << first << " " << second;
          // What the decoding says of escapes is what the bytes it gave hold.
          bool escapeFree = false;
          ASSERT_EQ(std::string(AsUtf8NotingEscapes(decoder, text, &scratch, &escapeFree)),
                    expected);
          ASSERT_EQ(escapeFree, !NeedsEscapes(expected))
              << page.name << " " << first << " " << second;
        }
      }
    }
    CloseTextDecoder(&decoder);
  }
}

// Random texts made mostly of lead bytes, bytes that do not decode, ASCII
// (with bytes JSON escapes) and runs of characters of two bytes (so that
// eight bytes at a time meet every kind of byte), whole and cut in two
// anywhere. 0xFF at both ends keeps either piece from being valid UTF-8
// on its own (which would pass as it is).
TEST(QlogReadCharset, RandomTextsDecodeAsTheCodePageDecodesThem) {
  std::mt19937 random(20261225);
  const unsigned char kinds[] = {0x80, 0x81, 0xA1, 0xD6, 0xD0, 0xFE, 0xFF, 0x40,
                                 0x7F, 0x00, 'a',  '"',  '\\', '\t', 0xC8};
  for (const CodePage& page : kCodePages) {
    TextDecoder decoder;
    ASSERT_TRUE(OpenTextDecoder(page.name, &decoder));
    std::string scratch;
    for (int round = 0; round < 4000; ++round) {
      std::string text = "\xFF";
      const std::size_t length = random() % (round % 2 == 0 ? 40 : 120);
      while (text.size() < length) {
        const unsigned pick = random() % 24;
        if (pick < sizeof kinds) {
          text.push_back(static_cast<char>(kinds[pick]));
        } else if (pick < 20) {
          text.push_back(static_cast<char>(random() % 256));
        } else if (pick < 22) {
          // A run of 数据库 and the like, or of ASCII.
          const std::size_t run = random() % 20;
          for (std::size_t i = 0; i < run; ++i) {
            text.push_back(static_cast<char>(0xB0 + random() % 0x40));
            text.push_back(static_cast<char>(0xA1 + random() % 0x5E));
          }
        } else {
          text.append("abcdefghijklmnopqrstuvwxyz", random() % 27);
        }
      }
      text.push_back('\xFF');
      const std::string expected = Expected(page, text);
      bool escapeFree = false;
      ASSERT_EQ(std::string(AsUtf8NotingEscapes(decoder, text, &scratch, &escapeFree)), expected)
          << page.name << " round " << round;
      ASSERT_EQ(escapeFree, !NeedsEscapes(expected)) << page.name << " round " << round;
      const std::size_t at = random() % (text.size() + 1);
      ASSERT_EQ(InTwoPieces(decoder, text, at), expected) << page.name << " cut at " << at;
    }
    CloseTextDecoder(&decoder);
  }
}

// A text longer than the decoder's blocks, with a character of two bytes
// across each place a block may end and bytes that do not decode among
// them, whole and cut in two.
TEST(QlogReadCharset, ALongTextDecodesAsTheCodePageDecodesIt) {
  std::string text = "\xFF";
  for (int i = 0; i < 5000; ++i) {
    text += i % 97 == 0 ? "\xFF\xD6" : i % 7 == 0 ? "a\xD6\xD0" : "\xD6\xD0";
  }
  for (const CodePage& page : kCodePages) {
    TextDecoder decoder;
    ASSERT_TRUE(OpenTextDecoder(page.name, &decoder));
    std::string scratch;
    const std::string expected = Expected(page, text);
    ASSERT_EQ(std::string(AsUtf8(decoder, text, &scratch)), expected) << page.name;
    for (const std::size_t at : {std::size_t{4095}, std::size_t{4096}, std::size_t{8193}}) {
      ASSERT_EQ(InTwoPieces(decoder, text, at), expected) << page.name << " cut at " << at;
    }
    CloseTextDecoder(&decoder);
  }
}

}  // namespace
