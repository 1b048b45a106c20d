// SPDX-License-Identifier: MIT
// The benchmark cases, their names (shared with the table) and what they
// have in common: the message texts and the counting loop.
#ifndef QUILLET_BENCH_CASES_H
#define QUILLET_BENCH_CASES_H

#include <benchmark/benchmark.h>

#include <string>

#include "call_counts.h"

namespace bench {

// The ordinary message of every comparison.
inline const std::string kText1 = "order 12345 accepted";
inline const std::string kText2 = "user=alice qty=10";

// Case names, as registered and as the table looks them up.
inline constexpr char kRecorded[] = "recorded";
inline constexpr char kFloor[] = "floor";
inline constexpr char kFloorByValue[] = "floor_by_value";
inline constexpr char kSpdlogFlush[] = "spdlog_flush";
inline constexpr char kSpdlogBuffered[] = "spdlog_buffered";
inline constexpr char kFiltered[] = "filtered";
inline constexpr char kEmptyCall[] = "empty_call";
inline constexpr char kRecordedText[] = "recorded_text";  // + "/<characters>"
inline constexpr char kRecordedBigFile[] = "recorded_1GiB_file";
inline constexpr long kTextLengths[] = {10, 100, 1000, 10000};

// Counters that every case reports, per call.
inline constexpr char kHeapCounter[] = "heap";               // all heap blocks of the call
inline constexpr char kCallerHeapCounter[] = "caller_heap";  // those of the by-value copies
inline constexpr char kWriteCounter[] = "writes";            // write(2) calls

// Heap blocks the caller makes to pass `text1` and `text2` by value.
double CopyHeapBlocks(const std::string& text1, const std::string& text2);

// The measured loop: one warm-up call (stdio buffers, the first page of the
// file), then `call` once per iteration, counted.
template <typename Call>
void MeasureCalls(benchmark::State& state, double callerHeapBlocks, Call call) {
  call();
  const CallCounts before = ReadCallCounts();
  for (auto _ : state) call();
  const CallCounts after = ReadCallCounts();
  using benchmark::Counter;
  state.counters[kHeapCounter] =
      Counter(static_cast<double>(after.heapBlocks - before.heapBlocks), Counter::kAvgIterations);
  state.counters[kWriteCounter] =
      Counter(static_cast<double>(after.writeCalls - before.writeCalls), Counter::kAvgIterations);
  state.counters[kCallerHeapCounter] = callerHeapBlocks;
}

// The folder of every log file of the run: <working directory>/log/.
std::string LogFolder();

void RegisterQuilletCases();
void RegisterPeerCases();

}  // namespace bench

#endif  // QUILLET_BENCH_CASES_H
