// SPDX-License-Identifier: MIT
#include "lines.h"

#include <climits>
#include <cstring>

#include "level_text.h"
#include "scan.h"

namespace quillet::reader {

namespace {

constexpr std::string_view kGap = "   ";
constexpr std::string_view kNames[] = {
    tools::kLevelNames[0], tools::kLevelNames[1], tools::kLevelNames[2], tools::kLevelNames[3],
    tools::kLevelNames[4], tools::kLevelNames[5], tools::kLevelNames[6], tools::kLevelNames[7]};
constexpr int kRolloverSeconds = 3 * 3600;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `text[at]` as a number, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

// The names differ in their first two letters, so those find the one to
// compare: a table of every two capitals, -1 where no name starts so.
struct LevelsByFirstLetters {
  signed char level[26 * 26] = {};
  constexpr LevelsByFirstLetters() {
    for (signed char& entry : level) entry = -1;
    for (int i = 0; i < tools::kLevelNameCount; ++i) {
      level[(kNames[i][0] - 'A') * 26 + kNames[i][1] - 'A'] = static_cast<signed char>(i);
    }
  }
};
constexpr LevelsByFirstLetters kLevelsByFirstLetters;

bool ParseLevel(std::string_view level, int* number) {
  if (level.size() >= 3 && IsCapital(level[0])) {
    if (!IsCapital(level[1])) return false;
    const int i = kLevelsByFirstLetters.level[(level[0] - 'A') * 26 + level[1] - 'A'];
    if (i < 0 || level.size() != kNames[i].size()) return false;
    // At most four bytes: a loop costs less than a call to memcmp.
    for (std::size_t at = 2; at < level.size(); ++at) {
      if (level[at] != kNames[i][at]) return false;
    }
    *number = i;
    return true;
  }
  // The library writes any other level as "%d".
  const bool negative = !level.empty() && level[0] == '-';
  const std::size_t first = negative ? 1 : 0;
  if (first >= level.size() || level.size() - first > 10) return false;
  long long value = 0;
  for (std::size_t i = first; i < level.size(); ++i) {
    if (!IsDigit(level[i])) return false;
    value = value * 10 + (level[i] - '0');
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return false;
  *number = static_cast<int>(value);
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool ParseMessageLine(std::string_view line, MessageLine* message) {
  // "hh:mm:ss   " is eleven bytes; a level of at least one byte and its gap follow.
  if (line.size() < 15 || line[2] != ':' || line[5] != ':' || line[8] != ' ' ||
      line[9] != ' ' || line[10] != ' ') {
    return false;
  }
  // Each digit checked without a branch of its own.
  const auto digit = [&line](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(line[at]) - '0');
  };
  const unsigned digits[6] = {digit(0), digit(1), digit(3), digit(4), digit(6), digit(7)};
  bool notDigits = false;
  for (const unsigned d : digits) notDigits |= d > 9;
  const int hour = static_cast<int>(digits[0] * 10 + digits[1]);
  const int minute = static_cast<int>(digits[2] * 10 + digits[3]);
  const int second = static_cast<int>(digits[4] * 10 + digits[5]);
  if (notDigits || hour > 23 || minute > 59 || second > 59) return false;
  // Views made from pointers: every length below is known to fit.
  const char* const rest = line.data() + 11;
  const char* const end = line.data() + line.size();
  // A level that parses needs no escaping, nor do the gaps: the rest of the
  // line is plain exactly when the texts are.
  const GapsAndPlain scan = ScanGapsAndPlain(std::string_view(rest, end - rest));
  const std::size_t levelEnd = scan.first;
  if (levelEnd == std::string_view::npos || levelEnd == 0) return false;
  const std::string_view level(rest, levelEnd);
  if (!ParseLevel(level, &message->levelNumber)) return false;
  if (scan.second == std::string_view::npos) return false;
  const char* const texts = rest + levelEnd + kGap.size();
  const char* const text2 = rest + scan.second + kGap.size();
  message->plain = scan.plain;
  message->secondOfDay = hour * 3600 + minute * 60 + second;
  message->level = level;
  message->text1 = std::string_view(texts, text2 - kGap.size() - texts);
  message->text2 = std::string_view(text2, end - text2);
  return true;
}

bool ParseHostLine(std::string_view line, std::string_view* host) {
  if (!StartsWith(line, "HOST:\t")) return false;
  *host = line.substr(6);
  return true;
}

bool ParseIpLine(std::string_view line, std::string_view* ip) {
  if (!StartsWith(line, "IP  :\t")) return false;
  *ip = line.substr(6);
  return true;
}

bool ParseDateLine(std::string_view line, CivilDate* date) {
  if (line.size() != 16 || !StartsWith(line, "DATE:\t") || line[10] != '/' || line[13] != '/') {
    return false;
  }
  const CivilDate parsed{Digits(line, 6, 4), Digits(line, 11, 2), Digits(line, 14, 2)};
  if (!IsRealDate(parsed)) return false;
  *date = parsed;
  return true;
}

bool IsRealDate(const CivilDate& date) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1) return false;
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  const int days = kDaysInMonth[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
  return date.day <= days;
}

CivilDate NextDay(const CivilDate& date) {
  CivilDate next{date.year, date.month, date.day + 1};
  if (IsRealDate(next)) return next;
  next.day = 1;
  if (++next.month > 12) {
    next.month = 1;
    ++next.year;
  }
  return next;
}

std::int64_t DaysSinceEpoch(const CivilDate& date) {
  // Howard Hinnant's days_from_civil.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void StartDating(Dating* dating, const CivilDate& headerDate) {
  dating->known = true;
  dating->headerDate = headerDate;
  dating->currentDate = headerDate;
  dating->lastSecondOfDay = -1;
}

bool DateMessage(Dating* dating, int secondOfDay, CivilDate* date) {
  if (!dating->known) return false;
  if (dating->lastSecondOfDay - secondOfDay > kRolloverSeconds) {
    dating->currentDate = NextDay(dating->currentDate);
  }
  dating->lastSecondOfDay = secondOfDay;
  *date = dating->currentDate;
  return true;
}

}  // namespace quillet::reader
