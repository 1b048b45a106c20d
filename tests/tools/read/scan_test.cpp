// SPDX-License-Identifier: MIT
// The check that a text needs no JSON escaping, against a byte-by-byte
// judgement: every byte value at every place of texts
// of every length up to 48, at every alignment, so that the wide loads,
// their overlapping last load and the short path all meet each case. And
// the one-pass search for the gaps of a message line against plain string
// searches, on texts short, of one to four loads, and of several blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "scan.h"

namespace {

TEST(QlogReadScan, APlainTextHasNoByteThatJsonEscapes) {
  const std::string buffer(64 + 8, 'a');
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 48; ++length) {
      std::string text = buffer;
      // The bytes around the text need escaping: a scan must not go past it.
      if (offset > 0) text[offset - 1] = '"';
      text[offset + length] = '\\';
      const std::string_view view(text.data() + offset, length);
      EXPECT_TRUE(quillet::tools::IsPlain(view)) << offset << " " << length;
      for (std::size_t at = 0; at < length; ++at) {
        // Every byte value: plain exactly when printable ASCII other than '"' and '\\'.
        for (int c = 0; c < 256; ++c) {
          text[offset + at] = static_cast<char>(c);
          const bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
          ASSERT_EQ(quillet::tools::IsPlain(view), plain)
              << offset << " " << length << " " << at << " " << c;
        }
        text[offset + at] = 'a';
      }
    }
  }
}

bool IsPlainByteByByte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// The one-pass scan against two plain searches for the gaps and the
// byte-by-byte judgement of plainness.
void ExpectScannedAsBySearching(std::string_view view) {
  constexpr std::size_t kNone = std::string_view::npos;
  const quillet::tools::GapsAndPlain found = quillet::tools::ScanGapsAndPlain(view);
  const std::size_t first = view.find("   ");
  const std::size_t second = first == kNone ? kNone : view.find("   ", first + 3);
  ASSERT_EQ(found.first, first) << "'" << view << "'";
  ASSERT_EQ(found.second, second) << "'" << view << "'";
  ASSERT_EQ(found.plain, IsPlainByteByByte(view)) << "'" << view << "'";
}

// A fixed sequence of numbers below a bound, from a seed of the test's own.
struct Draw {
  std::uint32_t state;
  std::uint32_t operator()(std::uint32_t below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  }
};

TEST(QlogReadScan, GapsAndEscapesFoundInOnePassAsBySearchingTwice) {
  // Runs of spaces of every length, and now and then a byte that JSON
  // escapes, at places drawn from a fixed sequence.
  Draw draw{12345};
  // Up to 200 bytes: a longer text takes blocks of 64 that overlap.
  for (std::size_t length = 0; length <= 200; ++length) {
    for (int round = 0; round < 200; ++round) {
      // Spaces on both sides: a scan must not see past the text.
      std::string buffer(length + 32, ' ');
      char* text = buffer.data() + 16;
      for (std::size_t at = 0; at < length; ++at) {
        const std::uint32_t pick = draw(16);
        text[at] = pick < 7 ? ' ' : pick == 7 && draw(8) == 0 ? '"' : 'a';
      }
      ASSERT_NO_FATAL_FAILURE(ExpectScannedAsBySearching(std::string_view(text, length)));
    }
  }
}

// Texts up to 300 bytes with runs of one to five spaces far apart or close
// together, so that gaps fall on every place of the blocks of 64, across two
// of them and in the last one, which overlaps the one before.
TEST(QlogReadScan, GapsOfLongTextsFoundAsBySearchingTwice) {
  Draw draw{54321};
  for (std::size_t length = 60; length <= 300; ++length) {
    for (int round = 0; round < 160; ++round) {
      const std::uint32_t apart = std::uint32_t{4} << (round % 5);  // 4 to 64
      std::string buffer(length + 32, ' ');
      char* text = buffer.data() + 16;
      for (std::size_t at = 0; at < length; ++at) {
        text[at] = draw(64) == 0 ? '\\' : 'a';
        if (draw(apart) != 0) continue;
        for (std::uint32_t run = draw(5) + 1; run > 0 && at < length; --run) text[at++] = ' ';
        if (at < length) text[at] = 'a';
      }
      // Every other text not plain in its first sixteen bytes, as most
      // texts in UTF-8 or a code page are, which takes the gaps alone.
      if (round % 2 == 1) text[draw(16)] = static_cast<char>(0xC3);
      ASSERT_NO_FATAL_FAILURE(ExpectScannedAsBySearching(std::string_view(text, length)));
    }
  }
}

// The one-pass scan's answer on escapes, held to the byte-by-byte one for
// every byte value at every place of texts short, of one to four loads,
// and of two and three blocks of 64.
TEST(QlogReadScan, OnePassPlainForEveryByteValueAtEveryPlace) {
  for (std::size_t length = 0; length <= 140; ++length) {
    // Bytes that need escaping on both sides: the scan must not see past the text.
    std::string buffer(length + 32, '"');
    char* text = buffer.data() + 16;
    for (std::size_t at = 0; at < length; ++at) text[at] = 'a';
    const std::string_view view(text, length);
    ASSERT_TRUE(quillet::tools::ScanGapsAndPlain(view).plain) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (int c = 0; c < 256; ++c) {
        text[at] = static_cast<char>(c);
        ASSERT_EQ(quillet::tools::ScanGapsAndPlain(view).plain, IsPlainByteByByte(view))
            << length << " " << at << " " << c;
      }
      text[at] = 'a';
    }
  }
}

// The LF search against std::string_view's own, on texts of every length
// up to 200 with their first LF anywhere or nowhere, and LFs just past
// their end (read over, never found).
TEST(QlogReadScan, FirstLfOfATextAndNoneBeyondIt) {
  constexpr std::size_t kNone = std::string_view::npos;
  for (std::size_t length = 0; length <= 200; ++length) {
    for (std::size_t lf = 0; lf <= length; ++lf) {
      std::string buffer(length + 16, '\n');
      for (std::size_t at = 0; at < length; ++at) buffer[at] = at == lf ? '\n' : '\r';
      const std::string_view view(buffer.data(), length);
      ASSERT_EQ(quillet::tools::FindLf(buffer.data(), length), lf < length ? lf : kNone)
          << length << " " << lf;
      ASSERT_EQ(quillet::tools::FindLf(buffer.data(), length), view.find('\n'));
    }
  }
}

}  // namespace
