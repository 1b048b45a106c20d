// SPDX-License-Identifier: MIT
// The results of a run, gathered from Google Benchmark, and what is made of
// them: the table of medians and ratios, and the check of the call counts.
#ifndef QUILLET_BENCH_REPORT_H
#define QUILLET_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct CaseResult {
  std::vector<double> nanosecondsPerCall;  // one per repetition
  // Per call; the largest over the repetitions, so that nothing hides.
  double heapBlocks = 0;
  double callerHeapBlocks = 0;
  double writeCalls = 0;
  std::string error;
};

// By case name, such as "recorded" or "recorded_text/100".
using Results = std::map<std::string, CaseResult>;

// Keeps every repetition of every case; prints nothing.
class ResultCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override;
  const Results& results() const { return results_; }

 private:
  Results results_;
};

void PrintTable(std::FILE* out, const Results& results);
bool AnyCaseFailed(const Results& results);

// The promises that counts can check, whatever the machine's speed: one
// write(2) per recorded line, none for a filtered-out call, and no heap
// block of quillet's own for an ordinary message. Prints what misses;
// true when nothing does.
bool CheckCounts(std::FILE* out, const Results& results);

}  // namespace bench

#endif  // QUILLET_BENCH_REPORT_H
