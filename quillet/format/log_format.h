// SPDX-License-Identifier: MIT
// The log format, written down once: what the library writes and what the
// tools read back. The level names and their lengths, the daily file name,
// the header block's lines, the gap between a line's fields, the longest
// path, and the calendar that dates and names files. The standard library
// alone, so that the library itself can use it; the tools link it as the
// static library quillet-log-format.
//
// A change here changes every log written from then on and what the tools
// accept: the static_asserts below say what the reader's fast paths take
// for granted about the names, and fail the build when a change breaks it.
#ifndef QUILLET_FORMAT_LOG_FORMAT_H
#define QUILLET_FORMAT_LOG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillet::format {

// ---- levels ----------------------------------------------------------

// The names of the levels 0 to 7, indexed by level number, each in a fixed
// slot of 8 bytes with its NUL. Written as they are, not widened to a
// common width. Any other level is written as its decimal number ("%d").
inline constexpr int kLevelCount = 8;
inline constexpr char kLevelNames[kLevelCount][8] = {
    "PRN", "DBG", "INF", "NOTICE", "WRN", "ERR", "CRI", "FATAL",
};

constexpr std::size_t TextLength(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

struct LevelNameLengths {
  unsigned char length[kLevelCount] = {};
  constexpr LevelNameLengths() {
    for (int i = 0; i < kLevelCount; ++i) {
      length[i] = static_cast<unsigned char>(TextLength(kLevelNames[i]));
    }
  }
};
inline constexpr LevelNameLengths kLevelNameLengths;

inline constexpr std::size_t kShortestLevelName = 3;
inline constexpr std::size_t kLongestLevelName = 6;

constexpr bool IsCapitalLetter(char c) { return c >= 'A' && c <= 'Z'; }

// What the reader's level parser and its output tables take for granted.
constexpr bool LevelNamesFitTheReader() {
  for (int i = 0; i < kLevelCount; ++i) {
    const std::size_t length = kLevelNameLengths.length[i];
    // Told from a decimal number by a first capital, then found by its
    // first two capitals; its third to sixth bytes compared as one word.
    if (length < kShortestLevelName || length > kLongestLevelName) return false;
    for (std::size_t at = 0; at < length; ++at) {
      if (!IsCapitalLetter(kLevelNames[i][at])) return false;  // nothing to escape in JSON
    }
    for (int j = 0; j < i; ++j) {
      if (kLevelNames[i][0] == kLevelNames[j][0] && kLevelNames[i][1] == kLevelNames[j][1]) {
        return false;
      }
    }
  }
  return true;
}
static_assert(LevelNamesFitTheReader(),
              "level names: 3 to 6 capitals each, unique in their first two");
// The reader writes a named level's number as one digit.
static_assert(kLevelCount >= 1 && kLevelCount <= 10, "level numbers are single digits");
// Each name with the two spaces of --text fits one move of 16 bytes.
static_assert(kLongestLevelName + 2 <= 16);

// ---- a message line ---------------------------------------------------

// "hh:mm:ss   LEVEL   text1   text2\r\n": fields apart by three spaces.
inline constexpr char kGap[] = "   ";
inline constexpr std::size_t kGapLength = sizeof kGap - 1;
inline constexpr char kLineEnd[] = "\r\n";
inline constexpr std::size_t kLineEndLength = sizeof kLineEnd - 1;
inline constexpr std::size_t kTimeLength = 8;  // hh:mm:ss

// ---- the header block -------------------------------------------------

// Five lines, each ended by CR LF: the file's full path alone, then
//   "HOST:\t" host name, "IP  :\t" dotted IPv4 address, "DATE:\t" YYYY/MM/DD,
// then an empty line.
inline constexpr char kHostPrefix[] = "HOST:\t";
inline constexpr char kAddressPrefix[] = "IP  :\t";
inline constexpr char kDatePrefix[] = "DATE:\t";
// The header's date: the year padded with spaces, month and day with zeros.
inline constexpr char kDateTextFormat[] = "%4d/%.2d/%.2d";
inline constexpr std::size_t kDateTextLength = 10;

// The header block as one format: the first %s is a CR LF that ends a torn
// last line (or nothing), then the path, host name, address and date.
inline constexpr char kHeaderFormat[] = "%s%s\r\nHOST:\t%s\r\nIP  :\t%s\r\nDATE:\t%s\r\n\r\n";

// Plain loops: a sanitizer build of GCC takes std::string_view's search
// for no constant expression.
constexpr bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}
// Whether `part` is somewhere in `text`.
constexpr bool Holds(const char* text, const char* part) {
  for (; *text != '\0'; ++text) {
    if (StartsWith(text, part)) return true;
  }
  return false;
}
constexpr bool HeaderFormatUsesThePrefixes() {
  const std::size_t length = TextLength(kHeaderFormat);
  return Holds(kHeaderFormat, kHostPrefix) && Holds(kHeaderFormat, kAddressPrefix) &&
         Holds(kHeaderFormat, kDatePrefix) && StartsWith(kHeaderFormat + length - 4, "\r\n\r\n");
}
static_assert(HeaderFormatUsesThePrefixes(), "the header format spells the prefixes as above");

// ---- paths and file names ---------------------------------------------

// The library's path fields hold 260 characters with their NUL, and a path
// that does not fit is refused, never cut short.
inline constexpr std::size_t kPathFieldSize = 260;
inline constexpr std::size_t kLongestPath = kPathFieldSize - 1;

// The folder made in the working directory.
inline constexpr char kLogFolderName[] = "log";

// A day's file: <name>_YYYYMMDD.log, and as the tools also see it after
// retention compressed it, <name>_YYYYMMDD.log.gz.
inline constexpr char kDateSeparator = '_';
inline constexpr std::size_t kFileDateDigits = 8;
inline constexpr char kPlainSuffix[] = ".log";
inline constexpr char kCompressedSuffix[] = ".log.gz";
// What a .log's name takes on when it is compressed.
inline constexpr char kGzipSuffix[] = ".gz";
static_assert(StartsWith(kCompressedSuffix, kPlainSuffix) &&
                  StartsWith(kCompressedSuffix + sizeof kPlainSuffix - 1, kGzipSuffix) &&
                  sizeof kCompressedSuffix == sizeof kPlainSuffix + sizeof kGzipSuffix - 1,
              "a .gz is its .log's name and .gz");
// The part after the name: the underscore, eight digits and ".log".
inline constexpr std::size_t kFileNameTailLength = 1 + kFileDateDigits + sizeof kPlainSuffix - 1;

// ---- the calendar -----------------------------------------------------

// A date of the proleptic Gregorian calendar, as file names and header
// blocks carry it.
struct CivilDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

constexpr bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The days of `month` (1 to 12) in `year`.
constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A day that exists, from the year 1 on.
constexpr bool IsRealDate(const CivilDate& date) {
  return date.year >= 1 && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= DaysInMonth(date.year, date.month);
}

// Days since 1970-01-01, negative before (Howard Hinnant's days_from_civil).
constexpr std::int64_t DaysSinceEpoch(const CivilDate& date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

static_assert(DaysSinceEpoch({1970, 1, 1}) == 0);
static_assert(DaysSinceEpoch({2000, 3, 1}) == 11017);
static_assert(IsRealDate({2008, 2, 29}) && !IsRealDate({1900, 2, 29}) && IsRealDate({2000, 2, 29}));

// ---- formatting and reading names ---------------------------------------

// "<folder><name>_YYYYMMDD.log" into `out` of `capacity` bytes; the length
// written without the NUL, or -1 (and `out` empty) when it does not fit.
int FormatLogFilePath(char* out, std::size_t capacity, const char* folder, const char* name,
                      const CivilDate& date);

// The header's "YYYY/MM/DD" into `out` of `capacity` bytes (at least 11).
void FormatDateText(char* out, std::size_t capacity, const CivilDate& date);

// A file name without its folder read as a day's log: the name, an
// underscore, a real date of eight digits, ".log" or ".log.gz". False for
// anything else ("server.log", "server_20081399.log").
struct LogFileNameParts {
  std::string_view base;  // the name given to LogOpen; may be empty
  CivilDate date;
  bool compressed = false;
};
bool ParseLogFileNameParts(std::string_view fileName, LogFileNameParts* parts);

}  // namespace quillet::format

#endif  // QUILLET_FORMAT_LOG_FORMAT_H
