// SPDX-License-Identifier: MIT
// The order in which a join writes the openings of a day's two parts, so
// that the joined day reads in time order where its parts overlap in time.
//
// An opening is a header block with the lines after it up to the next
// header block (the lines before a part's first header block are an
// opening of their own). It is never split: its messages take their host,
// address and date from its header. The openings of the two parts are
// merged by the full date and time of each one's first message, stably:
// each part keeps its own order, and on equal times the .gz's (the older
// part) comes first. An opening without a message keeps its place after
// the one before it in its part. A part whose last line has no line end (a
// line cut by a crash) has that opening written last, so that nothing is
// written after the cut line to run on with it.
#ifndef QUILLET_TOOLS_QLOG_RETAIN_JOIN_ORDER_H
#define QUILLET_TOOLS_QLOG_RETAIN_JOIN_ORDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::tools {

struct PartOpening {
  std::uint64_t start = 0;  // its first byte in the part
  std::int64_t time = 0;    // what it is sorted by: YYYYMMDD * 100000 + seconds of the day
};

// The openings of one part, found by reading it once in pieces.
struct PartIndex {
  std::vector<PartOpening> openings;  // at least one
  std::uint64_t size = 0;
  bool endsInLineEnd = true;
};

// Finds the openings of a part as its bytes are handed in, holding only
// the first bytes of its last five lines.
struct OpeningScanner {
  struct Line {
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // with its line end
    std::string head;          // its first bytes
    bool crlf = false;         // ended by CR LF
  };
  int date = 0;        // YYYYMMDD of the opening being read (the file name's before a header)
  bool timed = false;  // the opening being read has its time
  char previous = 0;   // the byte before
  Line current;
  Line recent[5];  // the last lines, the newest last
  int recentCount = 0;
  PartIndex index;
  std::vector<bool> hasTime;
};

void StartScan(int fileDate, OpeningScanner* scanner);
void ScanBytes(const char* bytes, std::size_t size, OpeningScanner* scanner);
PartIndex FinishScan(OpeningScanner* scanner);

// Which part (0 the .gz, 1 the .log) gives the next opening, for each
// opening of the joined day in turn.
std::vector<int> JoinOrder(const PartIndex& compressed, const PartIndex& log);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_RETAIN_JOIN_ORDER_H
