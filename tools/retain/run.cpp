// SPDX-License-Identifier: MIT
#include "run.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "log_files.h"
#include "files.h"
#include "gzip.h"

#if defined(QLOG_RETAIN_STOP_POINTS)
#  include <chrono>
#  include <fstream>
#  include <thread>
#endif

namespace quillet::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporarySuffix = ".tmp";

// The files of one log on one date: <name>_YYYYMMDD.log, its .log.gz, and
// the .log.gz.tmp that a compression writes before renaming it into place.
struct DayFiles {
  LogFileName name;
  std::string plain;
  std::string compressed;
  std::string temporary;
};

struct Tally {
  int deleted = 0;
  int compressed = 0;
  int held = 0;
  int temporaries = 0;
  int failed = 0;
};

struct Run {
  const RetainRequest& request;
  std::FILE* out;
  std::FILE* err;
  Tally tally;
};

#if defined(QLOG_RETAIN_STOP_POINTS)
// The test build can stop at a named step: QLOG_RETAIN_STOP_AT=STEP ends
// the process abruptly there, leaving the folder as a run killed there
// would; QLOG_RETAIN_PAUSE_AT=STEP:FILE creates FILE there and waits (up to
// a minute) until FILE is removed, so that a test can look on meanwhile.
void StopPoint(const char* step) {
  const char* stop = std::getenv("QLOG_RETAIN_STOP_AT");
  if (stop != nullptr && std::strcmp(stop, step) == 0) EndProcessAbruptly();
  const char* pause = std::getenv("QLOG_RETAIN_PAUSE_AT");
  const std::size_t length = std::strlen(step);
  if (pause == nullptr || std::strncmp(pause, step, length) != 0 || pause[length] != ':') return;
  const fs::path signal = pause + length + 1;
  std::ofstream(signal).put('\n');
  for (int waited = 0; waited < 60000 && fs::exists(signal); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
#else
void StopPoint(const char*) {}
#endif

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long DaysSinceEpoch(int year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yearOfEra = year - era * 400;
  const long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void Fail(Run& run, const std::string& what, const std::string& why) {
  std::fflush(run.out);  // in order with what was done, when both go to one file
  std::fprintf(run.err, "qlog-retain: cannot %s: %s\n", what.c_str(), why.c_str());
  ++run.tally.failed;
}

// <name>_YYYYMMDD.log.gz.tmp: the name of the .log.gz it was to become.
std::optional<LogFileName> ParseTemporaryName(std::string_view fileName) {
  if (fileName.size() <= kTemporarySuffix.size() ||
      fileName.substr(fileName.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return std::nullopt;
  }
  auto name = ParseLogFileName(fileName.substr(0, fileName.size() - kTemporarySuffix.size()));
  if (!name || !name->compressed) return std::nullopt;
  return name;
}

// Every day's files in the folder, by date and then name. False when the
// folder cannot be read.
bool CollectDays(Run& run, std::map<std::pair<int, std::string>, DayFiles>& days) {
  std::error_code error;
  const std::vector<LogFileEntry> entries = ListLogFiles(run.request.folder, error);
  if (error) {
    Fail(run, "read the folder " + run.request.folder, error.message());
    return false;
  }
  auto dayOf = [&days](const LogFileName& name) -> DayFiles& {
    DayFiles& day = days[{name.DateNumber(), name.base}];
    day.name = name;
    day.name.compressed = false;
    return day;
  };
  for (const LogFileEntry& entry : entries) {
    DayFiles& day = dayOf(entry.name);
    (entry.name.compressed ? day.compressed : day.plain) = entry.path.string();
  }
  fs::directory_iterator it(run.request.folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const auto name = ParseTemporaryName(it->path().filename().string());
    std::error_code typeError;
    if (name && it->is_regular_file(typeError)) {
      dayOf(*name).temporary = it->path().string();
    }
  }
  if (error) {
    Fail(run, "read the folder " + run.request.folder, error.message());
    return false;
  }
  return true;
}

bool Remove(Run& run, const std::string& path) {
  std::string why;
  if (RemoveDurably(path, why)) return true;
  Fail(run, "delete " + path, why);
  return false;
}

void RemoveTemporary(Run& run, const std::string& path) {
  if (run.request.dryRun) {
    std::fprintf(run.out, "would remove %s, left by an interrupted run\n", path.c_str());
  } else if (Remove(run, path)) {
    std::fprintf(run.out, "removed %s, left by an interrupted run\n", path.c_str());
  } else {
    return;
  }
  ++run.tally.temporaries;
}

void DeleteDay(Run& run, const DayFiles& day) {
  for (const std::string* path : {&day.plain, &day.compressed}) {
    if (path->empty()) continue;
    if (run.request.dryRun) {
      std::fprintf(run.out, "would delete %s\n", path->c_str());
    } else if (Remove(run, *path)) {
      std::fprintf(run.out, "deleted %s\n", path->c_str());
    } else {
      continue;
    }
    ++run.tally.deleted;
  }
}

// Writes the .gz under its temporary name, flushed to the disk, renames it
// into place and only then removes the original: a run stopped anywhere
// leaves the original whole.
void CompressDay(Run& run, const DayFiles& day, FileHandle& original) {
  const std::string target = day.plain + ".gz";
  const std::string temporary = target + std::string(kTemporarySuffix);
  const char* replacing =
      day.compressed.empty() ? "" : ", replacing the one an interrupted run left";
  if (run.request.dryRun) {
    std::fprintf(run.out, "would compress %s to %s%s\n", day.plain.c_str(), target.c_str(),
                 replacing);
    ++run.tally.compressed;
    return;
  }
  const std::string what = "compress " + day.plain;
  std::string why;
  FileHandle written;
  if (!CreateFileForWriting(temporary, original, written, why)) {
    Fail(run, what, "cannot create " + temporary + ": " + why);
    return;
  }
  const std::int64_t modified = ModificationTime(original);
  const std::string fileName = fs::path(day.plain).filename().string();
  if (!CompressToGzip(original, written, fileName, modified, why) ||
      !FinishWrittenFile(written, modified, why)) {
    CloseFileHandle(written);
    std::string ignored;
    RemoveDurably(temporary, ignored);
    Fail(run, what, why);
    return;
  }
  StopPoint("temporary-written");
  if (!RenameReplacing(temporary, target, why)) {
    std::string ignored;
    RemoveDurably(temporary, ignored);
    Fail(run, what, "cannot rename " + temporary + " to " + target + ": " + why);
    return;
  }
  StopPoint("renamed");
  if (!RemoveDurably(day.plain, why)) {
    Fail(run, what, target + " is written but " + day.plain + " cannot be removed: " + why);
    return;
  }
  std::fprintf(run.out, "compressed %s to %s%s\n", day.plain.c_str(), target.c_str(), replacing);
  ++run.tally.compressed;
}

void RetainDay(Run& run, const DayFiles& day, long age) {
  const RetainRequest& request = run.request;
  const bool expired = request.deleteOlderThan && age > *request.deleteOlderThan;
  // A .log beside its .log.gz is a compression stopped after the rename:
  // compressing again finishes it.
  const bool compress = !expired && !day.plain.empty() &&
                        ((request.compressOlderThan && age > *request.compressOlderThan) ||
                         !day.compressed.empty());
  if (!expired && !compress && day.temporary.empty()) return;

  FileHandle original;
  if (!day.plain.empty()) {
    std::string why;
    switch (HoldLogFile(day.plain, original, why)) {
      case HoldResult::kHeld: break;
      case HoldResult::kInUse:
        std::fprintf(run.out, "kept %s: a running log holds it\n", day.plain.c_str());
        ++run.tally.held;
        return;
      case HoldResult::kFailed:
        Fail(run, "open " + day.plain, why);
        return;
    }
    StopPoint("held");
  }
  // While we hold the original no other run works on it, so a temporary
  // beside it is left over from a run that was stopped.
  if (!day.temporary.empty()) RemoveTemporary(run, day.temporary);
  if (expired) {
    DeleteDay(run, day);
  } else if (compress) {
    CompressDay(run, day, original);
  }
  CloseFileHandle(original);
}

void Summarise(const Run& run) {
  const Tally& t = run.tally;
  if (run.request.dryRun) {
    std::fprintf(run.out,
                 "dry run, nothing changed: %d to delete, %d to compress, %d held by a running "
                 "log, %d temporary to remove\n",
                 t.deleted, t.compressed, t.held, t.temporaries);
  } else {
    std::fprintf(run.out,
                 "done: %d deleted, %d compressed, %d held by a running log, %d temporary "
                 "removed, %d failed\n",
                 t.deleted, t.compressed, t.held, t.temporaries, t.failed);
  }
}

}  // namespace

int RunRetention(const RetainRequest& request, std::FILE* out, std::FILE* err) {
  Run run{request, out, err, {}};
  std::map<std::pair<int, std::string>, DayFiles> days;
  if (!CollectDays(run, days)) return 1;
  const LocalDate today = Today();
  const long todayNumber = DaysSinceEpoch(today.year, today.month, today.day);
  for (const auto& [key, day] : days) {
    if (request.name && day.name.base != *request.name) continue;
    const long age = todayNumber - DaysSinceEpoch(day.name.year, day.name.month, day.name.day);
    if (age <= 0) continue;  // today's files (and any dated later) are left alone
    RetainDay(run, day, age);
  }
  Summarise(run);
  return run.tally.failed == 0 ? 0 : 1;
}

}  // namespace quillet::tools
