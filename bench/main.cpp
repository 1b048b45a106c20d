// SPDX-License-Identifier: MIT
// quillet-bench: every case in one process, then the table.
//
// The program sends its standard output (the echo of every message, through
// stdio as the host's would go) to /dev/null and prints the table on the
// standard output it was started with. Log files go to ./log/.
//
//   quillet-bench [Google Benchmark flags] [--check_counts]
//
// --check_counts: exit with 1 when a recorded line takes other than one
// write(2), a filtered-out call any, or an ordinary message a heap block of
// quillet's own.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cases.h"
#include "report.h"

namespace {

// Takes `flag` out of argv; true when it was there.
bool TakeFlag(int* argc, char** argv, const char* flag) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], flag) != 0) continue;
    for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::FILE* table = fdopen(dup(STDOUT_FILENO), "w");
  if (table == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("quillet-bench: cannot send standard output to /dev/null");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  const bool checkCounts = TakeFlag(&argc, argv, "--check_counts");
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  bench::RegisterQuilletCases();
  bench::RegisterPeerCases();
  bench::ResultCollector collector;
  const std::size_t cases = benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const bench::Results& results = collector.results();
  bench::PrintTable(table, results);
  const bool countsOk = !checkCounts || bench::CheckCounts(table, results);
  std::fclose(table);
  return cases > 0 && countsOk && !bench::AnyCaseFailed(results) ? 0 : 1;
}
