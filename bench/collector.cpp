// SPDX-License-Identifier: MIT
#include <algorithm>

#include "cases.h"
#include "report.h"

namespace bench {
namespace {

// "recorded" or "recorded_text/100": the name without the suffixes that
// Google Benchmark adds for the way of timing.
std::string CaseName(const benchmark::BenchmarkReporter::Run& run) {
  const benchmark::BenchmarkName& name = run.run_name;
  return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

// A counter the run does not carry reads as 0, which leaves the maxima taken in ReportRuns
// unchanged.
double CounterValue(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto found = run.counters.find(name);
  return found != run.counters.end() ? found->second.value : 0.0;
}

}  // namespace

void ResultCollector::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration) continue;  // medians are taken here
    // Repetitions of a case share one entry, created here on first sight, so a case that only
    // fails still appears in the results.
    CaseResult& result = results_[CaseName(run)];
    if (run.error_occurred) {
      result.error = run.error_message;
      continue;
    }
    // Guards the division below.
    if (run.iterations == 0) continue;
    // The accumulated time is in seconds over all iterations: 0.5 s for 1,000,000 iterations adds
    // 500 ns.
    result.nanosecondsPerCall.push_back(run.real_accumulated_time * 1e9 /
                                        static_cast<double>(run.iterations));
    // Counts keep the highest repetition, not a median: 0, 0 and 2 give 2, so one costly
    // repetition stays visible.
    result.heapBlocks = std::max(result.heapBlocks, CounterValue(run, kHeapCounter));
    result.callerHeapBlocks =
        std::max(result.callerHeapBlocks, CounterValue(run, kCallerHeapCounter));
    result.writeCalls = std::max(result.writeCalls, CounterValue(run, kWriteCounter));
  }
}

}  // namespace bench
