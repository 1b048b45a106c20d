// SPDX-License-Identifier: MIT
// The message lines and dates of qlog-read, below its command line: the
// split of the texts at the first three-space gap wherever it falls, and
// the calendar arithmetic.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lines.h"

namespace {

using quillet::tools::CivilDate;
using quillet::tools::MessageLine;

// Texts made of 'x' and single or double spaces, with one gap of three or
// more spaces at every place from 0 to 40: text1 must end where std::string's
// own search finds the first "   ", whatever the alignment.
TEST(QlogReadLines, Text1EndsAtTheFirstThreeSpaceGapWhereverItIs) {
  const std::string fillers[] = {"x", "x x", "xx  x", " ", "  "};
  for (const std::string& filler : fillers) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (const std::string gap : {"   ", "    ", "     "}) {
        std::string text1;
        while (text1.size() < length) text1 += filler;
        text1.resize(length);
        if (!text1.empty() && text1.back() == ' ') text1.back() = 'x';
        const std::string texts = text1 + gap + "tail  end";
        const std::string line = "12:34:56   WRN   " + texts;
        MessageLine message;
        ASSERT_TRUE(quillet::tools::ParseMessageLine(line, &message)) << line;
        const std::size_t first = texts.find("   ");
        EXPECT_EQ(message.text1, texts.substr(0, first)) << "[" << line << "]";
        EXPECT_EQ(message.text2, texts.substr(first + 3)) << "[" << line << "]";
        EXPECT_EQ(message.level, "WRN");
        EXPECT_EQ(message.secondOfDay, 12 * 3600 + 34 * 60 + 56);
      }
    }
  }
}

// Every byte value in each place of the time of day and its gap, and every
// time from 00:00:00 to 99:99:99: a message exactly when the time is one of
// a day, written as the library writes it.
TEST(QlogReadLines, TimeOfDayOfEveryByteAndEveryValue) {
  const std::string line = "12:34:56   WRN   text1   text2";
  const std::string pattern = "dd:dd:dd   ";
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    for (int c = 0; c < 256; ++c) {
      std::string changed = line;
      changed[at] = static_cast<char>(c);
      const bool digit = c >= '0' && c <= '9';
      bool expected = pattern[at] == 'd' ? digit : c == pattern[at];
      // 12:34:56 with a digit changed: the tens of the hour up to 2, of the
      // minute and of the second up to 5.
      if (at == 0) expected = expected && c <= '2';
      if (at == 3 || at == 6) expected = expected && c <= '5';
      MessageLine message;
      ASSERT_EQ(quillet::tools::ParseMessageLine(changed, &message), expected) << changed;
    }
  }
  for (int hour = 0; hour < 100; ++hour) {
    for (int minute = 0; minute < 100; ++minute) {
      for (const int second : {0, 9, 10, 59, 60, 99}) {
        char text[9];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
        MessageLine message;
        const bool parsed =
            quillet::tools::ParseMessageLine(std::string(text) + "   INF   a   b", &message);
        ASSERT_EQ(parsed, hour < 24 && minute < 60 && second < 60) << text;
        if (parsed) {
          ASSERT_EQ(message.secondOfDay, hour * 3600 + minute * 60 + second);
        }
      }
    }
  }
}

// Lines one after another, with the time of day of the line before kept:
// each parsed as it is alone, whatever came before it.
TEST(QlogReadLines, TimeOfDayKeptFromLineToLineChangesNoAnswer) {
  const std::string lines[] = {
      std::string(8, '\0') + "   WRN   a   b",  // the word of an empty keep
      "12:34:56   WRN   a   b",
      "12:34:56   ERR   c   d",
      "12:34:56  ERR   c   d",  // the same time, but no gap after it
      "12:34:56",
      "12:34:57   INF   e   f",
      "24:00:00   INF   e   f",
      "24:00:00   INF   e   f",
      "12:34:57   INF   e   f",
      "23:59:59   FATAL   g   h",
      "23:59:5x   FATAL   g   h",
      "23:59:59   Fatal   g   h",
      "23:59:59   FATAL   g   h",
  };
  quillet::tools::LastClock last;
  for (const std::string& line : lines) {
    MessageLine alone, kept;
    const bool parsed = quillet::tools::ParseMessageLine(line, &alone);
    ASSERT_EQ(quillet::tools::ParseMessageLine(line, &kept, &last), parsed) << line;
    if (!parsed) continue;
    EXPECT_EQ(kept.secondOfDay, alone.secondOfDay) << line;
    EXPECT_EQ(kept.levelNumber, alone.levelNumber) << line;
    EXPECT_EQ(kept.text1, alone.text1) << line;
    EXPECT_EQ(kept.text2, alone.text2) << line;
  }
  MessageLine message;
  EXPECT_FALSE(quillet::tools::ParseMessageLine(lines[0], &message));
  EXPECT_TRUE(quillet::tools::ParseMessageLine(lines[9], &message));
  EXPECT_EQ(message.secondOfDay, 86399);
}

// Each level name with any one of its bytes changed to any value: a level
// exactly when the result is a name, and then that name's number.
TEST(QlogReadLines, LevelNamesByEveryByteChanged) {
  const std::string names[] = {"PRN", "DBG", "INF", "NOTICE", "WRN", "ERR", "CRI", "FATAL"};
  for (const std::string& name : names) {
    for (std::size_t at = 0; at < name.size(); ++at) {
      for (int c = 0; c < 256; ++c) {
        std::string level = name;
        level[at] = static_cast<char>(c);
        int expected = -1;
        for (int i = 0; i < 8; ++i) {
          if (level == names[i]) expected = i;
        }
        const std::string line = "01:02:03   " + level + "   a   b";
        MessageLine message;
        const bool parsed = quillet::tools::ParseMessageLine(line, &message);
        ASSERT_EQ(parsed, expected >= 0) << level;
        if (parsed) {
          ASSERT_EQ(message.levelNumber, expected) << level;
          ASSERT_EQ(message.level, level);
        }
      }
    }
  }
}

TEST(QlogReadLines, NextDayAcrossMonthsYearsAndLeapDays) {
  struct Case {
    CivilDate from, to;
  };
  const Case cases[] = {
      {{2026, 12, 21}, {2026, 12, 22}}, {{2026, 12, 31}, {2027, 1, 1}},
      {{2024, 2, 28}, {2024, 2, 29}},   {{2024, 2, 29}, {2024, 3, 1}},
      {{2023, 2, 28}, {2023, 3, 1}},    {{2100, 2, 28}, {2100, 3, 1}},
      {{2000, 2, 28}, {2000, 2, 29}},   {{2026, 4, 30}, {2026, 5, 1}},
  };
  for (const Case& c : cases) {
    const CivilDate next = quillet::tools::NextDay(c.from);
    EXPECT_EQ(next.year * 10000 + next.month * 100 + next.day,
              c.to.year * 10000 + c.to.month * 100 + c.to.day);
    EXPECT_EQ(quillet::tools::DaysSinceEpoch(c.to), quillet::tools::DaysSinceEpoch(c.from) + 1);
  }
  EXPECT_EQ(quillet::tools::DaysSinceEpoch({1970, 1, 1}), 0);
  EXPECT_EQ(quillet::tools::DaysSinceEpoch({2026, 12, 22}), 20809);
}

}  // namespace
