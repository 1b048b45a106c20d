// SPDX-License-Identifier: MIT
// The message lines and dates of qlog-read, below its command line: the
// split of the texts at the first three-space gap wherever it falls, and
// the calendar arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "lines.h"

namespace {

using quillet::reader::CivilDate;
using quillet::reader::MessageLine;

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
        ASSERT_TRUE(quillet::reader::ParseMessageLine(line, &message)) << line;
        const std::size_t first = texts.find("   ");
        EXPECT_EQ(message.text1, texts.substr(0, first)) << "[" << line << "]";
        EXPECT_EQ(message.text2, texts.substr(first + 3)) << "[" << line << "]";
        EXPECT_EQ(message.level, "WRN");
        EXPECT_EQ(message.secondOfDay, 12 * 3600 + 34 * 60 + 56);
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
    const CivilDate next = quillet::reader::NextDay(c.from);
    EXPECT_EQ(next.year * 10000 + next.month * 100 + next.day,
              c.to.year * 10000 + c.to.month * 100 + c.to.day);
    EXPECT_EQ(quillet::reader::DaysSinceEpoch(c.to), quillet::reader::DaysSinceEpoch(c.from) + 1);
  }
  EXPECT_EQ(quillet::reader::DaysSinceEpoch({1970, 1, 1}), 0);
  EXPECT_EQ(quillet::reader::DaysSinceEpoch({2026, 12, 22}), 20809);
}

}  // namespace
