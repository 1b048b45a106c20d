// SPDX-License-Identifier: MIT
// The table of a run: per case the median time per call, its spread and
// the counts per call; then the ratios against their targets.
#include <algorithm>
#include <cmath>
#include <string>

#include "cases.h"
#include "report.h"
#include "statistics.h"

namespace bench {
namespace {

// Turns the collected results into printed tables and, separately, into a pass or fail on the
// counts. Rows fixes the order and wording of the case table, and Kind decides which count columns
// a row fills. PrintTargets divides medians fetched through MedianOf, where NAN stands for a case
// without timings and carries through each ratio, so that PrintTarget can say "not run". Judge
// gathers the missed targets, which PrintClosingNote needs complete, so it comes last. Missed
// targets are only printed; CheckCounts looks at write calls and heap blocks alone and returns its
// verdict.
enum class Kind { kQuillet, kBaseline, kPeer };

struct Row {
  // Must equal the key in Results, or the row is silently left out of the table.
  std::string name;
  std::string what;
  Kind kind;
};

std::vector<Row> Rows() {
  std::vector<Row> rows = {
      {kRecorded, "Log2Print(2, 20 + 17 chars), threshold 0", Kind::kQuillet},
      {kFloor, "fresh local time, one write(2), fputs echo", Kind::kBaseline},
      {kFloorByValue, "floor behind a call of Log2Print's shape", Kind::kBaseline},
      {kSpdlogFlush, "spdlog 1.10, file + stdout sinks, flush_on(trace)", Kind::kPeer},
      {kSpdlogBuffered, "spdlog 1.10, same sinks, default (buffered)", Kind::kPeer},
      {kFiltered, "Log2Print(1, 20 + 17 chars), threshold 3", Kind::kQuillet},
      {kEmptyCall, "empty function of that shape, by pointer", Kind::kBaseline},
  };
  for (const long length : kTextLengths) {
    rows.push_back({std::string(kRecordedText) + "/" + std::to_string(length),
                    "recorded, two texts of " + std::to_string(length) + " chars", Kind::kQuillet});
  }
  rows.push_back(
      {kRecordedBigFile, "recorded, file 1 GiB (sparse) before the open", Kind::kQuillet});
  return rows;
}

// Null covers both a case that was not selected and one that failed before giving a time. The
// pointer leads into the map, so it is good only while results lives and keeps that entry.
const CaseResult* Measured(const Results& results, const std::string& name) {
  const auto found = results.find(name);
  if (found == results.end() || found->second.nanosecondsPerCall.empty()) return nullptr;
  return &found->second;
}

double MedianOf(const Results& results, const std::string& name) {
  const CaseResult* result = Measured(results, name);
  return result != nullptr ? Median(result->nanosecondsPerCall) : NAN;
}

// The copies a caller makes for by-value arguments are counted in heapBlocks too. With 3 blocks
// per call, 2 of them the caller's, 1 is left for quillet.
double QuilletHeapBlocks(const CaseResult& result) {
  return result.heapBlocks - result.callerHeapBlocks;
}

void PrintCases(std::FILE* out, const Results& results) {
  std::fprintf(out, "%-20s %-50s %9s %7s %9s %9s %7s\n", "case", "what", "ns/call", "spread",
               "heap", "quillet's", "writes");
  for (const Row& row : Rows()) {
    // Looks the case up directly instead of through Measured, because the two kinds of absence
    // differ here: an unselected case is skipped, a failed one gets a line with its error.
    const auto found = results.find(row.name);
    if (found == results.end()) continue;
    const CaseResult& result = found->second;
    if (result.nanosecondsPerCall.empty()) {
      std::fprintf(out, "%-20s %-50s failed: %s\n", row.name.c_str(), row.what.c_str(),
                   result.error.c_str());
      continue;
    }
    char quillet[16] = "-";
    if (row.kind == Kind::kQuillet) {
      std::snprintf(quillet, sizeof quillet, "%.2f", QuilletHeapBlocks(result));
    }
    // spdlog writes through stdio, whose system calls the count cannot see.
    char writes[16] = "-";
    if (row.kind != Kind::kPeer) std::snprintf(writes, sizeof writes, "%.2f", result.writeCalls);
    std::fprintf(out, "%-20s %-50s %9.1f %6.1f%% %9.2f %9s %7s\n", row.name.c_str(),
                 row.what.c_str(), Median(result.nanosecondsPerCall),
                 100 * RelativeSpread(result.nanosecondsPerCall), result.heapBlocks, quillet,
                 writes);
  }
}

void PrintTarget(std::FILE* out, const char* what, double measured, const char* limit, bool met) {
  // Comes before met is looked at: a comparison with NAN is false, so a case that did not run
  // would otherwise read as MISSED.
  if (std::isnan(measured)) {
    std::fprintf(out, "%-48s %9s   %-14s %s\n", what, "-", limit, "not run");
    return;
  }
  std::fprintf(out, "%-48s %9.3f   %-14s %s\n", what, measured, limit, met ? "met" : "MISSED");
}

void PrintInformation(std::FILE* out, const char* what, double measured) {
  if (std::isnan(measured)) return;
  std::fprintf(out, "%-48s %9.3f   %-14s %s\n", what, measured, "-", "for information");
}

double SpreadOf(const Results& results, const std::string& name) {
  const CaseResult* result = Measured(results, name);
  return result != nullptr ? RelativeSpread(result->nanosecondsPerCall) : NAN;
}

// Why a time target was missed, from what the same run measured.
void PrintClosingNote(std::FILE* out, const Results& results,
                      const std::vector<std::string>& missed) {
  if (missed.empty()) return;
  std::fprintf(out, "\nClosing note on the targets missed in this run:\n");
  for (const std::string& target : missed) {
    // These strings must match the labels PrintTargets hands to Judge; after a change on one side
    // only, the explanation no longer appears. Targets without a branch here get just the line of
    // spreads below.
    if (target == "recorded / floor") {
      const double floor = MedianOf(results, kFloor);
      const double byValue = MedianOf(results, kFloorByValue);
      const double recorded = MedianOf(results, kRecorded);
      // With medians of 1000 ns for floor, 1050 for floor_by_value and 1120 for recorded, the
      // ratio 1.12 misses 1.10; the note then gives 50 ns and 5% to the copies and +70 ns to
      // quillet.
      std::fprintf(
          out,
          "- recorded / floor: the floor is reached without a call of Log2Print's shape. "
          "The two by-value\n  std::string copies that every caller of that signature "
          "makes and destroys cost\n  floor_by_value - floor = %.0f ns here, %.0f%% of "
          "the floor; quillet's own part, recorded - floor_by_value,\n  is %+.0f ns. "
          "The copies are the caller's: no change inside the library can take them back.\n",
          byValue - floor, 100 * (byValue - floor) / floor, recorded - byValue);
    } else if (target == "filtered / empty_call") {
      std::fprintf(out,
                   "- filtered / empty_call: filtered - empty_call = %.0f ns, the call into the "
                   "shared library, the\n  process-wide lock and one comparison.\n",
                   MedianOf(results, kFiltered) - MedianOf(results, kEmptyCall));
    }
  }
  std::fprintf(out,
               "- Spreads in this run: recorded %.1f%%, floor %.1f%%, filtered %.1f%%, empty_call "
               "%.1f%%, recorded_1GiB_file %.1f%%;\n  a ratio within a few spreads of its limit is "
               "decided by the machine's noise.\n",
               100 * SpreadOf(results, kRecorded), 100 * SpreadOf(results, kFloor),
               100 * SpreadOf(results, kFiltered), 100 * SpreadOf(results, kEmptyCall),
               100 * SpreadOf(results, kRecordedBigFile));
}

// Prints one target line; remembers the targets that were measured and missed.
void Judge(std::FILE* out, std::vector<std::string>* missed, const std::string& what,
           double measured, const char* limit, bool met) {
  PrintTarget(out, what.c_str(), measured, limit, met);
  // An unmeasured target arrives with met false as well, so the NAN test keeps it out of the
  // closing note.
  if (!std::isnan(measured) && !met) missed->push_back(what);
}

void PrintTargets(std::FILE* out, const Results& results) {
  const double recorded = MedianOf(results, kRecorded);
  // From here floor, spdlog, filtered and bigFile are ratios without a unit, while recorded stays
  // a time in nanoseconds.
  const double floor = recorded / MedianOf(results, kFloor);
  const double spdlog = recorded / MedianOf(results, kSpdlogFlush);
  const double filtered = MedianOf(results, kFiltered) / MedianOf(results, kEmptyCall);
  const double bigFile = MedianOf(results, kRecordedBigFile) / recorded;
  std::vector<std::string> missed;

  std::fprintf(out, "%-48s %9s   %-14s %s\n", "target", "measured", "limit", "verdict");
  Judge(out, &missed, "recorded / floor", floor, "<= 1.10", floor <= 1.10);
  PrintInformation(out, "recorded / floor_by_value", recorded / MedianOf(results, kFloorByValue));
  PrintInformation(out, "floor_by_value / floor (the call's shape alone)",
                   MedianOf(results, kFloorByValue) / MedianOf(results, kFloor));
  Judge(out, &missed, "recorded / spdlog_flush", spdlog, "< 1.00", spdlog < 1.0);
  Judge(out, &missed, "filtered / empty_call", filtered, "<= 1.50", filtered <= 1.5);
  for (const char* name : {kRecorded, kFiltered}) {
    const CaseResult* result = Measured(results, name);
    // A count, not a time, so the limit is exactly 0 and noise is no excuse; NAN again marks a
    // case without timings.
    const double blocks = result != nullptr ? QuilletHeapBlocks(*result) : NAN;
    Judge(out, &missed, std::string("quillet's heap blocks per call, ") + name, blocks, "0",
          blocks == 0);
  }
  // The limit has two sides: 890 ns against 1000 ns gives 0.89 and is missed too, since the size
  // of the file should make no difference either way.
  Judge(out, &missed, "recorded_1GiB_file / recorded", bigFile, "0.90 .. 1.10",
        bigFile >= 0.90 && bigFile <= 1.10);
  // Ten times the characters may cost at most ten times the time.
  for (std::size_t i = 1; i < std::size(kTextLengths); ++i) {
    const std::string longer = std::string(kRecordedText) + "/" + std::to_string(kTextLengths[i]);
    const std::string shorter =
        std::string(kRecordedText) + "/" + std::to_string(kTextLengths[i - 1]);
    const double growth = MedianOf(results, longer) / MedianOf(results, shorter);
    // Integer division, so the limit is exact only when each length is a multiple of the one
    // before it. Lengths of 100 and 1000, for example, give "<= 10 (linear)".
    const long factor = kTextLengths[i] / kTextLengths[i - 1];
    const std::string limit = "<= " + std::to_string(factor) + " (linear)";
    Judge(out, &missed, longer + " / " + std::to_string(kTextLengths[i - 1]), growth, limit.c_str(),
          growth <= static_cast<double>(factor));
  }
  PrintClosingNote(out, results, missed);
}

}  // namespace

void PrintTable(std::FILE* out, const Results& results) {
  std::size_t repetitions = 0;
  for (const auto& [name, result] : results) {
    // Takes the largest number, because a failed case may hold fewer timings than the others, or
    // none.
    repetitions = std::max(repetitions, result.nanosecondsPerCall.size());
  }
  std::fprintf(out,
               "Median real time per call over %zu interleaved repetitions; spread is the median "
               "absolute deviation.\n"
               "heap: heap blocks per call, including the caller's by-value std::string copies "
               "(one per text\nlonger than 15 chars); quillet's: heap minus those copies. writes: "
               "write(2) calls per call.\n\n",
               repetitions);
  // A single repetition always shows a spread of 0.0%, since its only deviation is from itself.
  // The targets are still printed and judged after this warning.
  if (repetitions < 3) std::fprintf(out, "(Too few repetitions to judge any time.)\n\n");
  PrintCases(out, results);
  std::fprintf(out, "\n");
  PrintTargets(out, results);
}

bool AnyCaseFailed(const Results& results) {
  for (const auto& [name, result] : results) {
    // Goes by the error text alone, so a case counts as failed even if it has timings or no row in
    // the table.
    if (!result.error.empty()) return true;
  }
  return false;
}

bool CheckCounts(std::FILE* out, const Results& results) {
  struct Expected {
    std::string name;
    bool ordinary;  // fits the fixed buffers: no heap block of quillet's
    double writeCalls;
  };
  std::vector<Expected> expected = {
      {kRecorded, true, 1}, {kFiltered, true, 0}, {kRecordedBigFile, true, 1}};
  for (const long length : kTextLengths) {
    // "hh:mm:ss   INF   " + text1 + "   " + text2 + "\r\n" and its NUL in
    // the 260 bytes of the line buffer; a longer line is built on the heap.
    const bool fits = 17 + 2 * length + 5 + 1 <= 260;
    // A line too long for the buffer is excused from the heap check only; it must still go out in
    // one write.
    expected.push_back({std::string(kRecordedText) + "/" + std::to_string(length), fits, 1});
  }
  bool ok = true;
  for (const Expected& want : expected) {
    const auto found = results.find(want.name);
    if (found == results.end()) continue;  // not selected in this run
    const CaseResult& result = found->second;
    // Without timings the counts may still be at their initial 0, which is just what the filtered
    // case expects, so this must be caught before they are compared.
    if (result.nanosecondsPerCall.empty()) {
      std::fprintf(out, "%s: failed: %s\n", want.name.c_str(), result.error.c_str());
      ok = false;
      continue;
    }
    // An exact comparison: one extra write among many calls shifts the average and fails the case.
    if (result.writeCalls != want.writeCalls) {
      std::fprintf(out, "%s: %.3f write calls per call, expected %.0f\n", want.name.c_str(),
                   result.writeCalls, want.writeCalls);
      ok = false;
    }
    if (want.ordinary && QuilletHeapBlocks(result) != 0) {
      std::fprintf(out, "%s: %.3f heap blocks of quillet's per call, expected none\n",
                   want.name.c_str(), QuilletHeapBlocks(result));
      ok = false;
    }
  }
  // Reached only after the whole list, so one run reports each miss and not just the first. If
  // none of the listed cases was selected, the result is true.
  return ok;
}

}  // namespace bench
