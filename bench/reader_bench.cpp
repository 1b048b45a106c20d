// SPDX-License-Identifier: MIT
// quillet-reader-bench: qlog-read on logs written by the library, against
// `wc -l` on the same file in the same run (the cost of reading the bytes
// at all), and qlog-read's peak memory.
//
//   quillet-reader-bench [--qlog-read=]QLOG_READ [--logs=ascii,realistic,lines,fleets]
//       [--sizes=16,256] [--line-mib=128] [--repetitions=7] [--smoke]
//
// The logs, written with LogOpen/Log2Print under ./reader-logs/<name>/log/:
//   ascii      short plain-ASCII messages at every level, one opening, of
//              each size of --sizes (MiB);
//   realistic  of each size too: a dozen templates, 10 to 300 bytes, about
//              a fifth UTF-8, a tenth GBK, a tenth with bytes JSON escapes,
//              19 openings;
//   lines      three logs of --line-mib MiB, lines of one length and count,
//              texts of ASCII, GBK or UTF-8 characters: what a line of each
//              kind costs, in ns per line beyond wc -l's time;
//   fleets     a folder of 10,000 small files (one day, 10 messages each)
//              and a collector's root of 100 hosts x 30 days (200 messages
//              a file), against cat of the same files in the same run, with
//              peak memory; the target is 3 x cat (reader_fleet.h).
// Every program runs once on every log to warm the page cache, then
// `repetitions` times more, all logs and programs taking turns, each with
// its output sent to /dev/null. The time is the wall time of the child,
// the memory its peak resident set (wait4's ru_maxrss). --smoke: logs of
// 1 MiB, one run each, and a check that qlog-read wrote one record per
// message line; no time is judged.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reader_fleet.h"
#include "reader_logs.h"
#include "statistics.h"

namespace {

using bench::LogKind;

struct Options {
  std::string qlogRead;
  std::vector<long> sizesMiB = {16, 256};
  long lineMiB = 128;
  bool ascii = true;
  bool realistic = true;
  bool lines = true;
  bool fleets = true;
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

// One log the programs read.
struct Subject {
  LogKind kind;
  std::string name;  // "ascii 256", "realistic 16", "line gbk"
  long mib = 0;
  std::string path;
  long lines = 0;
  std::size_t programs = 0;  // how many of the programs run on it, from the first
};

struct Measured {
  std::vector<double> seconds;
  long peakKiB = 0;
  bool ok = true;
};

bool ParseList(const char* at, std::vector<std::string>* items) {
  items->clear();
  for (std::string item;; ++at) {
    if (*at == ',' || *at == '\0') {
      if (item.empty()) return false;
      items->push_back(item);
      item.clear();
      if (*at == '\0') return true;
    } else {
      item += *at;
    }
  }
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::vector<std::string> items;
    if (arg == "--smoke") {
      options->smoke = true;
    } else if (arg.rfind("--repetitions=", 0) == 0) {
      options->repetitions = std::atoi(arg.c_str() + 14);
    } else if (arg.rfind("--line-mib=", 0) == 0) {
      options->lineMiB = std::atol(arg.c_str() + 11);
      if (options->lineMiB <= 0) return false;
    } else if (arg.rfind("--sizes=", 0) == 0) {
      if (!ParseList(arg.c_str() + 8, &items)) return false;
      options->sizesMiB.clear();
      for (const std::string& item : items) {
        char* end = nullptr;
        const long size = std::strtol(item.c_str(), &end, 10);
        if (*end != '\0' || size <= 0) return false;
        options->sizesMiB.push_back(size);
      }
    } else if (arg.rfind("--logs=", 0) == 0) {
      if (!ParseList(arg.c_str() + 7, &items)) return false;
      options->ascii = options->realistic = options->lines = options->fleets = false;
      for (const std::string& item : items) {
        if (item == "ascii") {
          options->ascii = true;
        } else if (item == "realistic") {
          options->realistic = true;
        } else if (item == "lines") {
          options->lines = true;
        } else if (item == "fleets") {
          options->fleets = true;
        } else {
          return false;
        }
      }
    } else if (arg.rfind("--qlog-read=", 0) == 0) {
      options->qlogRead = arg.substr(12);
    } else if (options->qlogRead.empty() && !arg.empty() && arg[0] != '-') {
      options->qlogRead = arg;
    } else {
      return false;
    }
  }
  return !options->qlogRead.empty() && options->repetitions > 0 && !options->sizesMiB.empty();
}

// Writes the logs of `options`, each read by the first `programs` programs.
bool WriteSubjects(const Options& options, long smokeBytes, std::vector<Subject>* subjects) {
  const std::size_t all = 3;
  const std::size_t timeOnly = 2;  // wc -l and JSON: the per-line figure
  for (const long size : options.sizesMiB) {
    if (options.ascii) subjects->push_back({LogKind::kAscii, "ascii", size, "", 0, all});
    if (options.realistic) {
      subjects->push_back({LogKind::kRealistic, "realistic", size, "", 0, all});
    }
  }
  if (options.lines) {
    subjects->push_back({LogKind::kLineAscii, "line ascii", options.lineMiB, "", 0, timeOnly});
    subjects->push_back({LogKind::kLineGbk, "line gbk", options.lineMiB, "", 0, timeOnly});
    subjects->push_back({LogKind::kLineUtf8, "line utf-8", options.lineMiB, "", 0, timeOnly});
  }
  for (Subject& subject : *subjects) {
    std::string folder = subject.name + "-" + std::to_string(subject.mib);
    std::replace(folder.begin(), folder.end(), ' ', '-');
    const long bytes = smokeBytes > 0 ? smokeBytes : subject.mib << 20;
    subject.path = bench::WriteLog(subject.kind, folder, bytes);
    subject.lines = CountLines(subject.path);
    if (subject.path.empty() || subject.lines <= 0) {
      std::fprintf(stderr,
                   "quillet-reader-bench: could not write the %s log (the date may "
                   "have changed while it was written; run again)\n",
                   subject.name.c_str());
      return false;
    }
  }
  return true;
}

// The smoke run: every log of 1 MiB, and one record per message line.
int Smoke(Options options) {
  options.sizesMiB = {1};
  std::vector<Subject> subjects;
  if (!WriteSubjects(options, 1 << 20, &subjects)) return 1;
  bool allOk = true;
  for (const Subject& subject : subjects) {
    const Run messages =
        RunChild({options.qlogRead, "--messages", subject.path}, "reader-logs/smoke.json");
    const Run text = RunChild({options.qlogRead, "--text", subject.path});
    const long records = CountLines("reader-logs/smoke.json");
    // Five lines to a header block, then one line per message.
    const long expected = subject.lines - 5 * bench::Openings(subject.kind);
    const bool ok = messages.ok && text.ok && records == expected && records > 0;
    std::printf("smoke %-12s %ld lines, %ld message records of %ld, qlog-read %s\n",
                subject.name.c_str(), subject.lines, records, expected, ok ? "ok" : "FAILED");
    allOk = allOk && ok;
  }
  if (options.fleets) {
    std::vector<bench::Fleet> fleets;
    if (!bench::WriteFleets(true, &fleets)) return 1;
    for (const bench::Fleet& fleet : fleets) {
      const Run messages =
          RunChild({options.qlogRead, "--messages", fleet.input}, "reader-logs/smoke.json");
      const long records = CountLines("reader-logs/smoke.json");
      const bool ok = messages.ok && records == fleet.messages;
      std::printf("smoke %-12s %zu files, %ld message records of %ld, qlog-read %s\n",
                  fleet.name.c_str(), fleet.files.size(), records, fleet.messages,
                  ok ? "ok" : "FAILED");
      allOk = allOk && ok;
    }
  }
  return allOk ? 0 : 1;
}

const char* Verdict(bool met);

// The fleets against cat of the same files, taking turns in each round.
bool RunFleets(const Options& options) {
  std::vector<bench::Fleet> fleets;
  if (!bench::WriteFleets(false, &fleets)) {
    std::fprintf(stderr, "quillet-reader-bench: could not write the fleets\n");
    return false;
  }
  const char* const names[] = {"cat", "qlog-read (JSON)", "qlog-read --text"};
  std::vector<std::vector<Measured>> measured(fleets.size(), std::vector<Measured>(3));
  for (int repetition = 0; repetition <= options.repetitions; ++repetition) {
    for (std::size_t f = 0; f < fleets.size(); ++f) {
      std::vector<std::string> cat = {"cat"};
      cat.insert(cat.end(), fleets[f].files.begin(), fleets[f].files.end());
      const std::vector<std::string> runs[] = {
          cat, {options.qlogRead, fleets[f].input}, {options.qlogRead, "--text", fleets[f].input}};
      for (std::size_t p = 0; p < 3; ++p) {
        const Run run = RunChild(runs[p]);
        Measured& m = measured[f][p];
        m.ok = m.ok && run.ok;
        if (repetition == 0) continue;
        m.seconds.push_back(run.seconds);
        m.peakKiB = std::max(m.peakKiB, run.peakKiB);
      }
    }
  }
  std::printf("\n%-14s %-18s %8s %8s %9s %8s %9s %8s\n", "fleet", "program", "files", "MiB",
              "median s", "spread", "peak MiB", "x cat");
  bool allOk = true;
  for (std::size_t f = 0; f < fleets.size(); ++f) {
    const double cat = bench::Median(measured[f][0].seconds);
    for (std::size_t p = 0; p < 3; ++p) {
      const Measured& m = measured[f][p];
      allOk = allOk && m.ok;
      const double median = bench::Median(m.seconds);
      std::printf("%-14s %-18s %8zu %8.1f %9.3f %7.1f%% %9.1f %8.2f%s\n", fleets[f].name.c_str(),
                  names[p], fleets[f].files.size(), fleets[f].bytes / 1048576.0, median,
                  100 * bench::RelativeSpread(m.seconds), m.peakKiB / 1024.0, median / cat,
                  m.ok ? "" : " failed");
    }
  }
  std::printf("\n%-52s %12s  %s\n", "target", "measured", "limit");
  for (std::size_t f = 0; f < fleets.size(); ++f) {
    const double cat = bench::Median(measured[f][0].seconds);
    for (std::size_t p = 1; p < 3; ++p) {
      const double ratio = bench::Median(measured[f][p].seconds) / cat;
      std::printf("%-52s %12.2f  <= 3 %s\n",
                  (std::string(names[p]) + " / cat, " + fleets[f].name).c_str(), ratio,
                  Verdict(ratio <= 3));
    }
  }
  return allOk;
}

// The median over the repetitions of the time a program took beyond wc -l
// in the same round, per line in ns.
double NsPerLine(const Subject& subject, const std::vector<Measured>& row) {
  std::vector<double> beyond;
  for (std::size_t r = 0; r < row[1].seconds.size(); ++r) {
    beyond.push_back((row[1].seconds[r] - row[0].seconds[r]) * 1e9 / subject.lines);
  }
  return bench::Median(beyond);
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: quillet-reader-bench [--qlog-read=]QLOG_READ "
                 "[--logs=ascii,realistic,lines,fleets] [--sizes=16,256] [--line-mib=128] "
                 "[--repetitions=7] [--smoke]\n");
    return 2;
  }
  if (options.smoke) return Smoke(options);

  const std::vector<Program> programs = {
      {"wc -l", {"wc", "-l"}},
      {"qlog-read (JSON)", {options.qlogRead}},
      {"qlog-read --text", {options.qlogRead, "--text"}},
  };
  if (!options.ascii && !options.realistic && !options.lines) {
    return options.fleets && RunFleets(options) ? 0 : 1;
  }
  std::vector<Subject> subjects;
  if (!WriteSubjects(options, 0, &subjects)) return 1;
  // measured[subject][program]
  std::vector<std::vector<Measured>> measured(subjects.size(),
                                              std::vector<Measured>(programs.size()));
  for (int repetition = 0; repetition <= options.repetitions; ++repetition) {
    for (std::size_t s = 0; s < subjects.size(); ++s) {
      for (std::size_t p = 0; p < subjects[s].programs; ++p) {
        std::vector<std::string> args = programs[p].args;
        args.push_back(subjects[s].path);
        const Run run = RunChild(args);
        Measured& m = measured[s][p];
        m.ok = m.ok && run.ok;
        if (repetition == 0) continue;  // the warm-up: the file into the page cache
        m.seconds.push_back(run.seconds);
        m.peakKiB = std::max(m.peakKiB, run.peakKiB);
      }
    }
  }

  std::printf("%-14s %-18s %8s %9s %9s %8s %8s %9s %8s\n", "log", "program", "MiB", "lines",
              "median s", "spread", "MiB/s", "peak MiB", "x wc -l");
  bool allOk = true;
  for (std::size_t s = 0; s < subjects.size(); ++s) {
    const Subject& subject = subjects[s];
    const double mib = static_cast<double>(FileSize(subject.path)) / (1 << 20);
    const double wc = bench::Median(measured[s][0].seconds);
    for (std::size_t p = 0; p < subject.programs; ++p) {
      const Measured& m = measured[s][p];
      allOk = allOk && m.ok;
      if (!m.ok) {
        std::printf("%-14s %-18s %8.1f %9ld failed\n", subject.name.c_str(), programs[p].name, mib,
                    subject.lines);
        continue;
      }
      const double median = bench::Median(m.seconds);
      std::printf("%-14s %-18s %8.1f %9ld %9.3f %7.1f%% %8.0f %9.1f %8.2f\n", subject.name.c_str(),
                  programs[p].name, mib, subject.lines, median,
                  100 * bench::RelativeSpread(m.seconds), mib / median, m.peakKiB / 1024.0,
                  median / wc);
    }
  }

  // The targets, judged on the largest size of each log.
  std::printf("\n%-52s %12s  %s\n", "target", "measured", "limit");
  const long big = *std::max_element(options.sizesMiB.begin(), options.sizesMiB.end());
  const long small = *std::min_element(options.sizesMiB.begin(), options.sizesMiB.end());
  const LogKind sized[] = {LogKind::kRealistic, LogKind::kAscii};
  for (const LogKind kind : sized) {
    std::size_t bigAt = subjects.size();
    std::size_t smallAt = subjects.size();
    for (std::size_t s = 0; s < subjects.size(); ++s) {
      if (subjects[s].kind != kind) continue;
      if (subjects[s].mib == big) bigAt = s;
      if (subjects[s].mib == small) smallAt = s;
    }
    if (bigAt == subjects.size()) continue;
    const std::vector<Measured>& row = measured[bigAt];
    const std::string of = subjects[bigAt].name + " " + std::to_string(big) + " MiB";
    const double limit = kind == LogKind::kRealistic ? 6 : 4;
    const double json = bench::Median(row[1].seconds) / bench::Median(row[0].seconds);
    std::printf("%-52s %12.2f  <= %.0f %s\n", ("qlog-read (JSON) / wc -l, " + of).c_str(), json,
                limit, Verdict(json <= limit));
    const double text = bench::Median(row[2].seconds) / bench::Median(row[1].seconds);
    std::printf("%-52s %12.2f  <= 1 %s\n", ("qlog-read --text / qlog-read (JSON), " + of).c_str(),
                text, Verdict(text <= 1));
    if (smallAt != bigAt) {
      const long smallPeak = std::max(measured[smallAt][1].peakKiB, measured[smallAt][2].peakKiB);
      const long bigPeak = std::max(row[1].peakKiB, row[2].peakKiB);
      char figures[32];
      std::snprintf(figures, sizeof figures, "%.1f / %.1f", smallPeak / 1024.0, bigPeak / 1024.0);
      std::printf("%-52s %12s  flat (within 1 MiB) %s\n",
                  ("qlog-read peak MiB, " + subjects[bigAt].name + " " + std::to_string(small) +
                   " / " + std::to_string(big) + " MiB")
                      .c_str(),
                  figures, Verdict(bigPeak <= smallPeak + 1024));
    }
  }
  if (options.lines) {
    std::size_t asciiAt = 0;
    for (std::size_t s = 0; s < subjects.size(); ++s) {
      if (subjects[s].kind == LogKind::kLineAscii) asciiAt = s;
    }
    const double ascii = NsPerLine(subjects[asciiAt], measured[asciiAt]);
    std::printf("%-52s %12.1f\n", "qlog-read (JSON) ns per line beyond wc -l, ASCII line", ascii);
    for (std::size_t s = asciiAt + 1; s < subjects.size(); ++s) {
      const double ns = NsPerLine(subjects[s], measured[s]);
      const bool judged = subjects[s].kind == LogKind::kLineGbk;
      char figures[32];
      std::snprintf(figures, sizeof figures, "%.1f = %.2fx", ns, ns / ascii);
      std::printf("%-52s %12s  %s\n",
                  ("qlog-read (JSON) ns per line, " + subjects[s].name + " / ASCII").c_str(),
                  figures, judged ? (ns <= 1.5 * ascii ? "<= 1.5x met" : "<= 1.5x MISSED") : "-");
    }
  }
  long peak = 0;
  for (const auto& row : measured) {
    for (const Measured& m : row) peak = std::max(peak, m.peakKiB);
  }
  std::printf("%-52s %12.1f\n", "peak MiB of any run", peak / 1024.0);
  if (options.fleets) allOk = RunFleets(options) && allOk;
  return allOk ? 0 : 1;
}
