// SPDX-License-Identifier: MIT
// What a recorded line is measured against: the floor (the same bytes with
// one write(2) and a stdio echo, nothing else) and spdlog, synchronously.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "cases.h"

namespace bench {
namespace {

char* PutTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* Put(char* out, const std::string& text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

constexpr std::size_t kFloorLineSize = 256;
constexpr std::size_t kFloorFixedLength = sizeof "hh:mm:ss   INF   " + sizeof "   \r\n";

// "hh:mm:ss   INF   text1   text2\r\n" from a fresh local time, written
// with one write(2); "text1   text2\r\n" echoed with fputs.
void FloorLine(int file, const std::string& text1, const std::string& text2) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char line[kFloorLineSize];
  char* p = PutTwoDigits(line, local.tm_hour);
  *p++ = ':';
  p = PutTwoDigits(p, local.tm_min);
  *p++ = ':';
  p = PutTwoDigits(p, local.tm_sec);
  std::memcpy(p, "   INF   ", 9);
  char* const message = p + 9;
  p = Put(message, text1);
  std::memcpy(p, "   ", 3);
  p = Put(p + 3, text2);
  std::memcpy(p, "\r\n", 3);
  p += 2;
  if (write(file, line, static_cast<std::size_t>(p - line)) < 0) return;
  std::fputs(message, stdout);
}

// The floor reached through a function of Log2Print's shape: the two texts
// copied by value, as every call of that signature copies them.
void FloorLineByValue(int file, std::string text1, std::string text2) {
  FloorLine(file, text1, text2);
}
void (*volatile floorLineByValue)(int, std::string, std::string) = FloorLineByValue;

void Floor(benchmark::State& state, const char* name, bool byValue) {
  if (kFloorFixedLength + kText1.size() + kText2.size() > kFloorLineSize) {
    state.SkipWithError("the floor's line buffer is too small for the texts");
    return;
  }
  const std::string path = LogFolder() + name + ".log";
  mkdir(LogFolder().c_str(), 0777);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (file < 0) {
    state.SkipWithError("cannot open the floor's file");
    return;
  }
  if (byValue) {
    MeasureCalls(state, CopyHeapBlocks(kText1, kText2),
                 [file] { floorLineByValue(file, kText1, kText2); });
  } else {
    MeasureCalls(state, 0, [file] { FloorLine(file, kText1, kText2); });
  }
  close(file);
  unlink(path.c_str());
}

void FloorDirect(benchmark::State& state) { Floor(state, kFloor, false); }
void FloorByValue(benchmark::State& state) { Floor(state, kFloorByValue, true); }

// A synchronous spdlog logger shaped like the log: the file gets
// "hh:mm:ss   info   text1   text2\r\n", stdout "text1   text2\r\n".
std::shared_ptr<spdlog::logger> MakeSpdlogLogger(const char* name, const std::string& path) {
  auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
  file->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%H:%M:%S   %l   %v", spdlog::pattern_time_type::local, "\r\n"));
  auto echo = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  echo->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\r\n"));
  auto logger = std::make_shared<spdlog::logger>(name, spdlog::sinks_init_list{file, echo});
  logger->set_level(spdlog::level::trace);
  return logger;
}

void Spdlog(benchmark::State& state, const char* name, bool flushEveryLine) {
  const std::string path = LogFolder() + name + ".log";
  mkdir(LogFolder().c_str(), 0777);
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = MakeSpdlogLogger(name, path);
  } catch (const spdlog::spdlog_ex& error) {
    state.SkipWithError(error.what());
    return;
  }
  // Every line reaches the system before the call returns, as with quillet.
  if (flushEveryLine) logger->flush_on(spdlog::level::trace);
  spdlog::logger& log = *logger;
  MeasureCalls(state, 0, [&log] { log.info("{}   {}", kText1, kText2); });
  logger.reset();
  unlink(path.c_str());
}

void SpdlogFlush(benchmark::State& state) { Spdlog(state, kSpdlogFlush, true); }
void SpdlogBuffered(benchmark::State& state) { Spdlog(state, kSpdlogBuffered, false); }

}  // namespace

void RegisterPeerCases() {
  benchmark::RegisterBenchmark(kFloor, FloorDirect)->UseRealTime();
  benchmark::RegisterBenchmark(kFloorByValue, FloorByValue)->UseRealTime();
  benchmark::RegisterBenchmark(kSpdlogFlush, SpdlogFlush)->UseRealTime();
  benchmark::RegisterBenchmark(kSpdlogBuffered, SpdlogBuffered)->UseRealTime();
}

}  // namespace bench
