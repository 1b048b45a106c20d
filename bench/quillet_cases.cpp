// SPDX-License-Identifier: MIT
// The library's own cases: a recorded line, a filtered-out call against an
// empty call of the same shape, and a recorded line as the texts grow and
// with a log file that is already 1 GiB long.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "cases.h"
#include "log_format.h"
#include "quillet/quillet.h"

namespace bench {
namespace {

// The file that LogOpen(level, name) opens today.
std::string LogFileFor(const char* name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char path[512];
  quillet::format::FormatLogFilePath(path, sizeof path, LogFolder().c_str(), name,
                                     {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
  return path;
}

// Opens the log `name` on a new file, `size` bytes long (sparse) before the
// open. Returns the file's path, or "" after marking the case as failed.
std::string OpenLogOn(benchmark::State& state, int threshold, const char* name, off_t size) {
  const std::string path = LogFileFor(name);
  mkdir(LogFolder().c_str(), 0777);
  unlink(path.c_str());
  if (size > 0) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const bool sized = file >= 0 && ftruncate(file, size) == 0;
    if (file >= 0) close(file);
    if (!sized) {
      state.SkipWithError("cannot make the sparse log file");
      return "";
    }
  }
  if (LogOpen(threshold, name) != 0) {
    state.SkipWithError("LogOpen failed");
    return "";
  }
  struct stat opened {};
  if (stat(path.c_str(), &opened) != 0 || opened.st_size < size) {
    // The date changed between naming the file and opening it.
    LogClose();
    state.SkipWithError("the log opened another file than the one prepared");
    return "";
  }
  return path;
}

void CloseLog(const std::string& path) {
  LogClose();
  unlink(path.c_str());  // keeps the scratch folder small between repetitions
}

void Recorded(benchmark::State& state) {
  const std::string path = OpenLogOn(state, 0, kRecorded, 0);
  if (path.empty()) return;
  MeasureCalls(state, CopyHeapBlocks(kText1, kText2), [] { Log2Print(2, kText1, kText2); });
  CloseLog(path);
}

void RecordedBigFile(benchmark::State& state) {
  constexpr off_t kGiB = off_t{1} << 30;
  const std::string path = OpenLogOn(state, 0, kRecordedBigFile, kGiB);
  if (path.empty()) return;
  MeasureCalls(state, CopyHeapBlocks(kText1, kText2), [] { Log2Print(2, kText1, kText2); });
  CloseLog(path);
}

// Two texts of state.range(0) characters each.
void RecordedText(benchmark::State& state) {
  const std::string text1(static_cast<std::size_t>(state.range(0)), 'a');
  const std::string text2(static_cast<std::size_t>(state.range(0)), 'b');
  const std::string path = OpenLogOn(state, 0, kRecordedText, 0);
  if (path.empty()) return;
  MeasureCalls(state, CopyHeapBlocks(text1, text2), [&] { Log2Print(2, text1, text2); });
  CloseLog(path);
}

void Filtered(benchmark::State& state) {
  const std::string path = OpenLogOn(state, 3, kFiltered, 0);
  if (path.empty()) return;
  MeasureCalls(state, CopyHeapBlocks(kText1, kText2), [] { Log2Print(1, kText1, kText2); });
  CloseLog(path);
}

// The unavoidable part of any call of this shape: the call itself and the
// two string copies the caller makes and destroys.
void EmptyLog2Print(int, std::string, std::string) {}
void (*volatile emptyLog2Print)(int, std::string, std::string) = EmptyLog2Print;

void EmptyCall(benchmark::State& state) {
  MeasureCalls(state, CopyHeapBlocks(kText1, kText2), [] { emptyLog2Print(1, kText1, kText2); });
}

}  // namespace

void RegisterQuilletCases() {
  benchmark::RegisterBenchmark(kRecorded, Recorded)->UseRealTime();
  benchmark::RegisterBenchmark(kFiltered, Filtered)->UseRealTime();
  benchmark::RegisterBenchmark(kEmptyCall, EmptyCall)->UseRealTime();
  auto* growth = benchmark::RegisterBenchmark(kRecordedText, RecordedText)->UseRealTime();
  for (const long length : kTextLengths) growth->Arg(length);
  benchmark::RegisterBenchmark(kRecordedBigFile, RecordedBigFile)->UseRealTime();
}

}  // namespace bench
