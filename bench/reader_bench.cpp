// SPDX-License-Identifier: MIT
// quillet-reader-bench: qlog-read on logs written by the library, against
// `wc -l` on the same file in the same run (the cost of reading the bytes
// at all), and qlog-read's peak memory for two sizes of log.
//
//   quillet-reader-bench QLOG_READ [--sizes=16,256] [--repetitions=7] [--smoke]
//
// Writes the logs with LogOpen/Log2Print under ./reader-logs/<MiB>/log/,
// then runs every program once to warm the page cache and `repetitions`
// times more, the programs taking turns, each with its output sent to
// /dev/null. The time is the wall time of the child, the memory its peak
// resident set (wait4's ru_maxrss). --smoke: one small log, one run each,
// and a check that qlog-read wrote one record per message line; no time
// is judged.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quillet/quillet.h"
#include "statistics.h"

namespace {

struct Options {
  std::string qlogRead;
  std::vector<long> sizesMiB = {16, 256};
  int repetitions = 7;
  bool smoke = false;
};

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs `args` with stdout sent to `outPath`, stdin from /dev/null.
Run RunChild(const std::vector<std::string>& args, const char* outPath = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Writes a log of at least `bytes` with the library, a few kinds of message
// at every level, in ./reader-logs/<name>/; returns the file's path.
std::string WriteLog(const std::string& name, long bytes) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute("reader-logs") / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  // The echo of every message goes where stdout goes: to /dev/null here.
  std::fflush(stdout);
  const int savedOut = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  close(devNull);
  std::string path;
  if (LogOpen(-1, "reader") == 0) {
    for (const auto& entry : fs::directory_iterator("log")) path = fs::absolute(entry.path());
    const std::string texts1[] = {"order accepted", "disk space low", "cache warm",
                                  "request served in 12 ms", "database unreachable"};
    const std::string texts2[] = {"user=alice qty=10", "12% free", "", "GET /index.html 200",
                                  "retrying in 5 s"};
    for (long i = 0;; ++i) {
      Log2Print(static_cast<int>(i % 8), texts1[i % 5] + " #" + std::to_string(i),
                texts2[(i / 5) % 5]);
      if (i % 4096 == 0 && FileSize(path) >= bytes) break;
    }
  }
  LogClose();
  std::fflush(stdout);
  dup2(savedOut, 1);
  close(savedOut);
  fs::current_path(before);
  return path;
}

long CountLines(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return -1;
  long lines = 0;
  char block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) lines += block[i] == '\n';
  }
  std::fclose(in);
  return lines;
}

struct Program {
  const char* name;
  std::vector<std::string> args;  // the file is appended
};

struct Measured {
  std::vector<double> seconds;
  long peakKiB = 0;
  bool ok = true;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      options->smoke = true;
    } else if (arg.rfind("--repetitions=", 0) == 0) {
      options->repetitions = std::atoi(arg.c_str() + 14);
    } else if (arg.rfind("--sizes=", 0) == 0) {
      options->sizesMiB.clear();
      for (const char* at = arg.c_str() + 8; *at != '\0';) {
        char* end = nullptr;
        options->sizesMiB.push_back(std::strtol(at, &end, 10));
        at = *end == ',' ? end + 1 : end;
        if (end == at && *end != '\0') return false;
      }
    } else if (options->qlogRead.empty() && arg[0] != '-') {
      options->qlogRead = arg;
    } else {
      return false;
    }
  }
  return !options->qlogRead.empty() && options->repetitions > 0 && !options->sizesMiB.empty();
}

int Smoke(const Options& options) {
  const std::string log = WriteLog("smoke", 1 << 20);
  const Run run = RunChild({options.qlogRead, "--messages", log}, "reader-logs/smoke.json");
  const long records = CountLines("reader-logs/smoke.json");
  const long lines = CountLines(log);
  // One header block of five lines, then one line per message.
  const bool ok = run.ok && records == lines - 5 && records > 0;
  std::printf("smoke: %ld lines, %ld message records, qlog-read %s\n", lines, records,
              ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: quillet-reader-bench QLOG_READ [--sizes=16,256] [--repetitions=7] "
                 "[--smoke]\n");
    return 2;
  }
  if (options.smoke) return Smoke(options);

  const std::vector<Program> programs = {
      {"wc -l", {"wc", "-l"}},
      {"qlog-read (JSON)", {options.qlogRead}},
      {"qlog-read --text", {options.qlogRead, "--text"}},
  };
  std::vector<std::string> logs;
  for (const long size : options.sizesMiB) {
    logs.push_back(WriteLog(std::to_string(size), size << 20));
  }
  // measured[log][program]
  std::vector<std::vector<Measured>> measured(logs.size(), std::vector<Measured>(programs.size()));
  for (int repetition = 0; repetition <= options.repetitions; ++repetition) {
    for (std::size_t l = 0; l < logs.size(); ++l) {
      for (std::size_t p = 0; p < programs.size(); ++p) {
        std::vector<std::string> args = programs[p].args;
        args.push_back(logs[l]);
        const Run run = RunChild(args);
        Measured& m = measured[l][p];
        m.ok = m.ok && run.ok;
        if (repetition == 0) continue;  // the warm-up: the file into the page cache
        m.seconds.push_back(run.seconds);
        m.peakKiB = std::max(m.peakKiB, run.peakKiB);
      }
    }
  }

  std::printf("%-18s %9s %9s %8s %9s %10s %9s\n", "program", "log MiB", "median s", "spread",
              "MiB/s", "peak MiB", "x wc -l");
  for (std::size_t l = 0; l < logs.size(); ++l) {
    const double mib = static_cast<double>(FileSize(logs[l])) / (1 << 20);
    const double wc = bench::Median(measured[l][0].seconds);
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const Measured& m = measured[l][p];
      if (!m.ok) {
        std::printf("%-18s %9.1f failed\n", programs[p].name, mib);
        continue;
      }
      const double median = bench::Median(m.seconds);
      std::printf("%-18s %9.1f %9.3f %7.1f%% %9.0f %10.1f %9.2f\n", programs[p].name, mib, median,
                  100 * bench::RelativeSpread(m.seconds), mib / median, m.peakKiB / 1024.0,
                  median / wc);
    }
  }
  const std::size_t last = logs.size() - 1;
  const double ratio =
      bench::Median(measured[last][1].seconds) / bench::Median(measured[last][0].seconds);
  const long smallPeak = measured[0][1].peakKiB;
  const long bigPeak = measured[last][1].peakKiB;
  std::printf("\n%-46s %10s  %s\n", "target", "measured", "limit");
  std::printf("%-46s %10.2f  %s\n",
              ("qlog-read (JSON) / wc -l, " + std::to_string(options.sizesMiB[last]) + " MiB")
                  .c_str(),
              ratio, ratio <= 4 ? "<= 4 met" : "<= 4 MISSED");
  const bool flat = bigPeak <= smallPeak + 1024;  // within 1 MiB
  std::printf("%-46s %4.1f / %4.1f  %s\n",
              ("qlog-read peak MiB, " + std::to_string(options.sizesMiB[0]) + " / " +
               std::to_string(options.sizesMiB[last]) + " MiB log").c_str(),
              smallPeak / 1024.0, bigPeak / 1024.0, flat ? "flat (within 1 MiB) met" : "MISSED");
  bool allOk = true;
  for (const auto& row : measured) {
    for (const Measured& m : row) allOk = allOk && m.ok;
  }
  return allOk ? 0 : 1;
}
