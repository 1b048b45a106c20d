// SPDX-License-Identifier: MIT
// The lines of a quillet log as qlog-read understands them: message lines,
// the lines of a header block, and the calendar arithmetic that dates a
// message from the header it follows.
#ifndef QUILLET_TOOLS_QLOG_READ_LINES_H
#define QUILLET_TOOLS_QLOG_READ_LINES_H

#include <cstdint>
#include <cstring>
#include <string_view>

#include "log_format.h"

namespace quillet::tools {

// Dates as the log format has them (log_format.h).
using format::CivilDate;
using format::DaysSinceEpoch;
using format::IsRealDate;

// Compared for every message line: as its twelve bytes at once, which
// takes two loads and no branch between the fields.
static_assert(sizeof(CivilDate) == 3 * sizeof(int), "no padding between the fields");
inline bool SameDate(const CivilDate& a, const CivilDate& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// "hh:mm:ss   LEVEL   text1   text2" without its line end (the gap, the
// level names and the header's prefixes are the log format's). LEVEL is a
// level name or a decimal number; text1 ends at the first three-space gap
// after the level, so a text1 that itself holds three spaces is split there.
struct MessageLine {
  int secondOfDay = 0;
  std::string_view level;  // as written: "WRN", "12", "-3"
  int levelNumber = 0;
  std::string_view text1;
  std::string_view text2;
  bool plain = false;  // the texts need no JSON escaping
};
bool ParseMessageLine(std::string_view line, MessageLine* message);
// The same, where the line before may have had the same time of day, as
// lines mostly do: `last` holds the last time of day that was checked, so
// that its "hh:mm:ss" need only be compared.
struct LastClock {
  std::uint64_t text = 0;  // "hh:mm:ss" as one word
  int secondOfDay = -1;    // -1: none yet
};
bool ParseMessageLine(std::string_view line, MessageLine* message, LastClock* last);

// The lines of a header block after the file's path, without line ends:
// "HOST:\tname", "IP  :\taddress", "DATE:\tYYYY/MM/DD" (a real date).
bool ParseHostLine(std::string_view line, std::string_view* host);
bool ParseIpLine(std::string_view line, std::string_view* ip);
bool ParseDateLine(std::string_view line, CivilDate* date);

CivilDate NextDay(const CivilDate& date);

// The dates of the messages of one file. A header block sets the date;
// when the time of day then falls back by more than three hours the log
// has stayed open past midnight and the date moves on by a day. A smaller
// step back is a clock set back (summer time ends), not a new day.
struct Dating {
  bool known = false;
  CivilDate headerDate;
  CivilDate currentDate;
  int lastSecondOfDay = -1;  // -1: no message since the header
};
void StartDating(Dating* dating, const CivilDate& headerDate);
// The date of a message at `secondOfDay`; false while no date is known.
bool DateMessage(Dating* dating, int secondOfDay, CivilDate* date);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_LINES_H
