// SPDX-License-Identifier: MIT
#include "lines.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "level_text.h"
#include "scan.h"

namespace quillet::tools {

namespace {

constexpr std::string_view kGap = format::kGap;
constexpr std::string_view kHostPrefix = format::kHostPrefix;
constexpr std::string_view kAddressPrefix = format::kAddressPrefix;
constexpr std::string_view kDatePrefix = format::kDatePrefix;

// The level names as views; their shape (3 to 6 capitals, unique in the
// first two) is checked where they are defined.
struct LevelNameViews {
  std::string_view name[format::kLevelCount];
  constexpr LevelNameViews() {
    for (int i = 0; i < format::kLevelCount; ++i) {
      name[i] = std::string_view(format::kLevelNames[i], format::kLevelNameLengths.length[i]);
    }
  }
};
constexpr LevelNameViews kNameViews;
constexpr const std::string_view (&kNames)[format::kLevelCount] = kNameViews.name;
static_assert(format::kGapLength == 3, "a gap is found as three spaces");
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

// The names from their third byte on as four bytes, with the spaces of
// the gap after the shorter ones.
struct NameEnds {
  std::uint32_t word[tools::kLevelNameCount] = {};
  constexpr NameEnds() {
    for (int i = 0; i < tools::kLevelNameCount; ++i) {
      for (std::size_t at = 0; at < 4; ++at) {
        const char c = at + 2 < kNames[i].size() ? kNames[i][at + 2] : ' ';
        word[i] |= std::uint32_t{static_cast<unsigned char>(c)} << (8 * at);  // little-endian
      }
    }
  }
};
constexpr NameEnds kNameEnds;

// `level` is followed by its gap of three spaces, which a name's last
// bytes are compared with as well.
bool ParseLevel(std::string_view level, int* number) {
  if (level.size() >= 3 && IsCapital(level[0])) {
    if (!IsCapital(level[1])) return false;
    const int i = kLevelsByFirstLetters.level[(level[0] - 'A') * 26 + level[1] - 'A'];
    if (i < 0 || level.size() != kNames[i].size()) return false;
    // A name has at most six bytes: its third to sixth, or the gap's first
    // spaces, are one word.
    std::uint32_t end;
    std::memcpy(&end, level.data() + 2, 4);
    if (end != kNameEnds.word[i]) return false;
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
  LastClock none;
  return ParseMessageLine(line, message, &none);
}

bool ParseMessageLine(std::string_view line, MessageLine* message, LastClock* last) {
  // "hh:mm:ss   " is eleven bytes; a level of at least one byte and its gap follow.
  if (line.size() < 15 || line[8] != ' ' || line[9] != ' ' || line[10] != ' ') return false;
  std::uint64_t text;
  std::memcpy(&text, line.data(), 8);
  if (text != last->text || last->secondOfDay < 0) {
    // "hh:mm:ss" as one word (little-endian): the digits become 0 to 9 and
    // the colons 0, and any other byte something else.
    const std::uint64_t clock = text ^ 0x30303A30303A3030u;  // "00:00:00"
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    // Below 0x80, a byte above 9 reaches 0x80 when 0x76 is added, with no carry.
    if (((clock | (clock + 0x7676767676767676u)) & kHighs) != 0 ||
        (clock & 0x0000FF0000FF0000u) != 0) {
      return false;
    }
    const auto digit = [clock](int at) { return static_cast<int>((clock >> (8 * at)) & 0xFF); };
    const int hour = digit(0) * 10 + digit(1);
    const int minute = digit(3) * 10 + digit(4);
    const int second = digit(6) * 10 + digit(7);
    if (hour > 23 || minute > 59 || second > 59) return false;
    last->text = text;
    last->secondOfDay = hour * 3600 + minute * 60 + second;
  }
  const int secondOfDay = last->secondOfDay;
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
  message->secondOfDay = secondOfDay;
  message->level = level;
  message->text1 = std::string_view(texts, text2 - kGap.size() - texts);
  message->text2 = std::string_view(text2, end - text2);
  return true;
}

bool ParseHostLine(std::string_view line, std::string_view* host) {
  if (!StartsWith(line, kHostPrefix)) return false;
  *host = line.substr(kHostPrefix.size());
  return true;
}

bool ParseIpLine(std::string_view line, std::string_view* ip) {
  if (!StartsWith(line, kAddressPrefix)) return false;
  *ip = line.substr(kAddressPrefix.size());
  return true;
}

bool ParseDateLine(std::string_view line, CivilDate* date) {
  static_assert(kDatePrefix.size() == 6 && format::kDateTextLength == 10,
                "DATE:\tYYYY/MM/DD, as the offsets below take it");
  if (line.size() != 16 || !StartsWith(line, kDatePrefix) || line[10] != '/' || line[13] != '/') {
    return false;
  }
  const CivilDate parsed{Digits(line, 6, 4), Digits(line, 11, 2), Digits(line, 14, 2)};
  if (!IsRealDate(parsed)) return false;
  *date = parsed;
  return true;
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

}  // namespace quillet::tools
