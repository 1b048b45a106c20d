// SPDX-License-Identifier: MIT
#include "join_order.h"

#include "log_format.h"

namespace quillet::tools {
namespace {

constexpr std::size_t kHeadBytes = 24;  // enough for a DATE line and a message's time

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Number(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The prefix, "YYYY/MM/DD" and CR LF: the header's date line as the
// library writes it (the year padded with spaces to four places).
constexpr std::size_t kPrefixLength = sizeof format::kDatePrefix - 1;
constexpr std::size_t kDateLineLength =
    kPrefixLength + format::kDateTextLength + format::kLineEndLength;
static_assert(kDateLineLength <= kHeadBytes, "a DATE line is read whole from a line's head");

// The header's date line: YYYYMMDD, or 0.
int HeaderDate(const OpeningScanner::Line& line) {
  const std::string& h = line.head;
  constexpr std::size_t at = kPrefixLength;  // where "YYYY/MM/DD" starts
  if (line.length != kDateLineLength || h.size() != kDateLineLength ||
      h.compare(0, kPrefixLength, format::kDatePrefix) != 0 || h[at + 4] != '/' ||
      h[at + 7] != '/' ||
      h.compare(at + format::kDateTextLength, format::kLineEndLength, format::kLineEnd) != 0) {
    return 0;
  }
  int year = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (IsDigit(h[i])) {
      year = year * 10 + (h[i] - '0');
    } else if (h[i] != ' ' || year != 0) {
      return 0;
    }
  }
  for (std::size_t i : {at + 5, at + 6, at + 8, at + 9}) {
    if (!IsDigit(h[i])) return 0;
  }
  return year * 10000 + Number(h, at + 5, 2) * 100 + Number(h, at + 8, 2);
}

// The header block's five lines, as the library writes them: its path,
// HOST, IP, DATE and an empty line, each ended by CR LF.
bool IsHeaderBlock(const OpeningScanner::Line (&lines)[5]) {
  auto startsWith = [](const OpeningScanner::Line& line, const char* prefix) {
    return line.head.rfind(prefix, 0) == 0;
  };
  return lines[0].crlf && startsWith(lines[1], format::kHostPrefix) && lines[1].crlf &&
         startsWith(lines[2], format::kAddressPrefix) && lines[2].crlf &&
         HeaderDate(lines[3]) != 0 && lines[4].length == format::kLineEndLength && lines[4].crlf;
}

// Seconds of the day of a message line ("hh:mm:ss   ..." ended by CR LF), or -1.
int MessageSeconds(const OpeningScanner::Line& line) {
  const std::string& h = line.head;
  if (!line.crlf || h.size() < format::kTimeLength + format::kGapLength || h[2] != ':' ||
      h[5] != ':' || h.compare(format::kTimeLength, format::kGapLength, format::kGap) != 0) {
    return -1;
  }
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
    if (!IsDigit(h[i])) return -1;
  }
  const int hours = Number(h, 0, 2);
  const int minutes = Number(h, 3, 2);
  const int seconds = Number(h, 6, 2);
  if (hours > 23 || minutes > 59 || seconds > 60) return -1;
  return hours * 3600 + minutes * 60 + seconds;
}

void StartOpening(OpeningScanner* s, std::uint64_t start, int date) {
  s->index.openings.push_back({start, 0});
  s->hasTime.push_back(false);
  s->date = date;
  s->timed = false;
}

void LineDone(OpeningScanner* s) {
  for (int i = 0; i < 4; ++i) s->recent[i] = std::move(s->recent[i + 1]);
  s->recent[4] = std::move(s->current);
  if (s->recentCount < 5) ++s->recentCount;
  const OpeningScanner::Line& line = s->recent[4];
  s->current = OpeningScanner::Line{};
  s->current.start = line.start + line.length;
  if (s->recentCount == 5 && IsHeaderBlock(s->recent)) {
    const std::uint64_t start = s->recent[0].start;
    if (s->index.openings.back().start == start) {
      // The part starts with this header block.
      s->date = HeaderDate(s->recent[3]);
      s->timed = false;
      s->hasTime.back() = false;
    } else {
      StartOpening(s, start, HeaderDate(s->recent[3]));
    }
    return;
  }
  if (s->timed) return;
  const int seconds = MessageSeconds(line);
  if (seconds < 0) return;
  s->index.openings.back().time = static_cast<std::int64_t>(s->date) * 100000 + seconds;
  s->hasTime.back() = true;
  s->timed = true;
}

}  // namespace

void StartScan(int fileDate, OpeningScanner* scanner) {
  *scanner = OpeningScanner{};
  StartOpening(scanner, 0, fileDate);
}

void ScanBytes(const char* bytes, std::size_t size, OpeningScanner* s) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    OpeningScanner::Line& line = s->current;
    ++line.length;
    if (line.head.size() < kHeadBytes) line.head += c;
    if (c == '\n') {
      line.crlf = s->previous == '\r' && line.length >= 2;
      LineDone(s);
    }
    s->previous = c;
  }
  s->index.size += size;
}

PartIndex FinishScan(OpeningScanner* s) {
  s->index.endsInLineEnd = s->current.length == 0;
  // An opening without a message keeps its place after the one before it.
  std::int64_t before = 0;
  for (std::size_t i = 0; i < s->index.openings.size(); ++i) {
    if (!s->hasTime[i]) s->index.openings[i].time = before;
    before = s->index.openings[i].time;
  }
  return std::move(s->index);
}

std::vector<int> JoinOrder(const PartIndex& compressed, const PartIndex& log) {
  const PartIndex* parts[2] = {&compressed, &log};
  std::size_t next[2] = {0, 0};
  std::vector<int> order;
  auto left = [&](int part) { return parts[part]->openings.size() - next[part]; };
  // A part's last opening ends in a cut line: it waits until the other part is done.
  auto waits = [&](int part) {
    return left(part) == 1 && !parts[part]->endsInLineEnd && left(1 - part) > 0;
  };
  while (left(0) > 0 || left(1) > 0) {
    int part;
    if (left(0) == 0 || waits(0)) {
      part = left(1) > 0 && !waits(1) ? 1 : 0;
    } else if (left(1) == 0 || waits(1)) {
      part = 0;
    } else {
      part = parts[0]->openings[next[0]].time <= parts[1]->openings[next[1]].time ? 0 : 1;
    }
    order.push_back(part);
    ++next[part];
  }
  return order;
}

}  // namespace quillet::tools
