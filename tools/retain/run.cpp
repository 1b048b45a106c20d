// SPDX-License-Identifier: MIT
#include "run.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "log_files.h"
#include "files.h"
#include "gzip.h"
#include "join_order.h"
#include "start_of_log.h"

#if defined(QLOG_RETAIN_STOP_POINTS)
#  include <chrono>
#  include <fstream>
#  include <thread>
#endif

namespace quillet::tools {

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
  const std::filesystem::path signal = pause + length + 1;
  std::ofstream(signal).put('\n');
  for (int waited = 0; waited < 60000 && std::filesystem::exists(signal); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
#else
void StopPoint(const char*) {}
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporarySuffix = ".tmp";

// An entry named like a daily file that is no regular file: a symbolic
// link (never followed: where it leads is not ours to change), a pipe, a
// socket, a device. It is left alone.
struct OddEntry {
  std::string path;
  bool link = false;
};

// The files of one log on one date: <name>_YYYYMMDD.log, its .log.gz, and
// the .log.gz.tmp that each step writes before renaming it into place.
struct DayFiles {
  LogFileName name;
  std::string plainPath;  // where the .log is, or would be
  // What has the names: the path where it does (regular files only for
  // the .log and the .log.gz), empty where nothing does.
  std::string plain;
  std::string compressed;
  std::string temporary;
  std::vector<OddEntry> odd;
  bool compressedNameTaken = false;  // by an odd entry: the .log cannot be compressed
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

void Fail(Run* run, const std::string& what, const std::string& why) {
  std::fflush(run->out);  // in order with what was done, when both go to one file
  std::fprintf(run->err, "qlog-retain: cannot %s: %s\n", what.c_str(), why.c_str());
  ++run->tally.failed;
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
bool CollectDays(Run* run, std::map<std::pair<int, std::string>, DayFiles>* days) {
  auto dayOf = [days, run](const LogFileName& name) -> DayFiles& {
    DayFiles& day = (*days)[{name.DateNumber(), name.base}];
    day.name = name;
    day.name.compressed = false;
    day.plainPath = (fs::path(run->request.folder) / LogFileNameText(day.name)).string();
    return day;
  };
  std::error_code error;
  fs::directory_iterator it(run->request.folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string fileName = it->path().filename().string();
    std::error_code typeError;
    const fs::file_type type = it->symlink_status(typeError).type();
    // A folder is no log file, whatever its name.
    if (typeError || type == fs::file_type::directory) continue;
    if (const auto name = ParseLogFileName(fileName)) {
      DayFiles& day = dayOf(*name);
      if (type == fs::file_type::regular) {
        (name->compressed ? day.compressed : day.plain) = it->path().string();
      } else {
        day.odd.push_back({it->path().string(), type == fs::file_type::symlink});
        day.compressedNameTaken = day.compressedNameTaken || name->compressed;
      }
    } else if (const auto made = ParseTemporaryName(fileName)) {
      // Ours by its name, whatever it is: removing a link never touches
      // what it leads to.
      dayOf(*made).temporary = it->path().string();
    }
  }
  if (error) {
    Fail(run, "read the folder " + run->request.folder, error.message());
    return false;
  }
  return true;
}

bool IsGone(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

// False when we did not remove it: it cannot be removed (a failure), or
// another run removed it first (its work, said by that run: no failure).
bool Remove(Run* run, const std::string& path) {
  std::string why;
  if (RemoveDurably(path, &why)) return true;
  if (!IsGone(path)) Fail(run, "delete " + path, why);
  return false;
}

void RemoveTemporary(Run* run, const std::string& path) {
  if (run->request.dryRun) {
    std::fprintf(run->out, "would remove %s, left by an interrupted run\n", path.c_str());
  } else if (Remove(run, path)) {
    std::fprintf(run->out, "removed %s, left by an interrupted run\n", path.c_str());
  } else {
    return;
  }
  ++run->tally.temporaries;
}

void DeleteDay(Run* run, const DayFiles& day) {
  for (const std::string* path : {&day.plain, &day.compressed}) {
    if (path->empty()) continue;
    if (run->request.dryRun) {
      std::fprintf(run->out, "would delete %s\n", path->c_str());
    } else if (Remove(run, *path)) {
      std::fprintf(run->out, "deleted %s\n", path->c_str());
    } else {
      continue;
    }
    ++run->tally.deleted;
  }
}

// A temporary made anew: what had its name is removed (while we hold the
// .log, only a run that was stopped can have left it), and the file is
// created only where nothing has the name, so a link planted in between
// makes this fail rather than write through it.
bool CreateTemporary(const std::string& temporary, const FileHandle& original, FileHandle* written,
                     std::string* why) {
  if (!RemoveIfPresent(temporary, why)) return false;
  StopPoint("temporary-cleared");
  return CreateFileForWriting(temporary, original, written, why);
}

constexpr char kReplacingACopy[] = ", replacing the one an interrupted run left";
constexpr char kReplacingAStart[] = ", replacing the one that held only its start";

// Writes `source` gzip-compressed as the .gz's temporary, flushed to the
// disk; on failure the temporary is removed again.
bool WriteTemporary(const DayFiles& day, const FileHandle& original, ByteInput source,
                    std::string* why) {
  const std::string temporary = day.plain + format::kGzipSuffix + std::string(kTemporarySuffix);
  FileHandle written;
  if (!CreateTemporary(temporary, original, &written, why)) {
    *why = "cannot create " + temporary + ": " + *why;
    return false;
  }
  const std::int64_t modified = ModificationTime(original);
  const std::string fileName = fs::path(day.plain).filename().string();
  if (!CompressToGzip(source, fileName, modified, &written, why) ||
      !FinishWrittenFile(&written, modified, why)) {
    CloseFileHandle(&written);
    std::string ignored;
    RemoveDurably(temporary, &ignored);
    return false;
  }
  return true;
}

// What a join found in the day's two parts: their openings, and the order
// in which they go in time (join_order.h).
struct JoinedDay {
  PartIndex parts[2];  // the .gz's, the .log's
  std::vector<int> order;
  bool reordered = false;  // the order is not the .gz's openings and then the .log's
};

// The openings of the joined .log (the .gz's part, then the .log's) in
// their order in time, as bytes to compress: read from two handles on the
// .log, one at the start of each part.
struct MergedDay {
  const JoinedDay* joined = nullptr;
  FileHandle* parts[2] = {nullptr, nullptr};
  std::size_t step = 0;  // in joined->order
  std::size_t next[2] = {0, 0};
  std::uint64_t left = 0;  // of the opening being read
  int part = 0;
};

long ReadMerged(void* context, unsigned char* to, std::size_t size, std::string* error) {
  MergedDay& merged = *static_cast<MergedDay*>(context);
  while (merged.left == 0) {
    if (merged.step == merged.joined->order.size()) return 0;
    merged.part = merged.joined->order[merged.step++];
    const PartIndex& index = merged.joined->parts[merged.part];
    const std::size_t at = merged.next[merged.part]++;
    const std::uint64_t end =
        at + 1 < index.openings.size() ? index.openings[at + 1].start : index.size;
    merged.left = end - index.openings[at].start;
  }
  const std::size_t want = size < merged.left ? size : static_cast<std::size_t>(merged.left);
  std::size_t got = 0;
  if (!ReadBytes(merged.parts[merged.part], reinterpret_cast<char*>(to), want, &got, error)) {
    return -1;
  }
  if (got == 0) {
    *error = "it changed while it was read";
    return -1;
  }
  merged.left -= got;
  return static_cast<long>(got);
}

// Once the joined .log is compressed, the .gz holds both parts, the .gz's
// first. It is then written again with their openings in time order; the
// .log is emptied before the rename, so that each state on the way reads
// as the day once: the .gz and the joined .log each holding it all (the
// .log read alone), the .gz holding it all beside an empty .log, the
// ordered .gz beside an empty .log. On failure the .gz still holds it all.
bool OrderDay(const DayFiles& day, const JoinedDay& joined, FileHandle* original,
              std::string* why) {
  const std::string target = day.plain + format::kGzipSuffix;
  const std::string temporary = target + std::string(kTemporarySuffix);
  FileHandle second;
  FileState opened = FileState::kGone;
  if (!OpenForReading(day.plain, &second, &opened, why) || opened != FileState::kHeld) {
    return false;
  }
  // The second handle starts where the .log's own lines do.
  std::vector<char> skipped(256 * 1024);
  bool done = Rewind(original, why);
  for (std::uint64_t left = joined.parts[0].size; done && left > 0;) {
    std::size_t got = 0;
    done = ReadBytes(&second, skipped.data(),
                     left < skipped.size() ? static_cast<std::size_t>(left) : skipped.size(), &got,
                     why);
    if (done && got == 0) {
      done = false;
      *why = "it changed while it was read";
    }
    left -= got;
  }
  MergedDay merged;
  merged.joined = &joined;
  merged.parts[0] = original;
  merged.parts[1] = &second;
  ByteInput source;
  source.read = ReadMerged;
  source.context = &merged;
  done = done && WriteTemporary(day, *original, source, why);
  CloseFileHandle(&second);
  if (!done) return false;
  StopPoint("ordered-temporary-written");
  std::string ignored;
  if (!EmptyHeldFile(day.plain, original, why)) {
    RemoveDurably(temporary, &ignored);
    *why = "cannot empty " + day.plain + ": " + *why;
    return false;
  }
  StopPoint("emptied");
  if (!RenameReplacing(temporary, target, why)) {
    RemoveDurably(temporary, &ignored);
    *why = "cannot rename " + temporary + " to " + target + ": " + *why;
    return false;
  }
  StopPoint("ordered");
  return true;
}

constexpr char kInTimeOrder[] = ", in time order";

// Writes the .gz under its temporary name, flushed to the disk, renames it
// into place and only then removes the original: a run stopped anywhere
// leaves the original whole. `replacing` ends the line said when a .gz is
// replaced, one that holds nothing the original does not. After a join
// whose parts overlap in time, the .gz is then put in time order.
void CompressDay(Run* run, const DayFiles& day, FileHandle* original, const char* replacing,
                 const JoinedDay* joined = nullptr) {
  const std::string target = day.plain + format::kGzipSuffix;
  const std::string temporary = target + std::string(kTemporarySuffix);
  const char* ordered = joined != nullptr && joined->reordered ? kInTimeOrder : "";
  if (run->request.dryRun) {
    std::fprintf(run->out, "would compress %s to %s%s%s\n", day.plain.c_str(), target.c_str(),
                 replacing, ordered);
    ++run->tally.compressed;
    return;
  }
  const std::string what = "compress " + day.plain;
  std::string why;
  if (!WriteTemporary(day, *original, InputOf(original), &why)) {
    Fail(run, what, why);
    return;
  }
  StopPoint("temporary-written");
  std::string ignored;
  // The .gz is replaced only by the compression of the day's .log.
  if (!StillNamesHeldFile(day.plain, *original)) {
    RemoveDurably(temporary, &ignored);
    Fail(run, what, day.plain + " changed while it was read");
    return;
  }
  if (!RenameReplacing(temporary, target, &why)) {
    RemoveDurably(temporary, &ignored);
    Fail(run, what, "cannot rename " + temporary + " to " + target + ": " + why);
    return;
  }
  StopPoint("renamed");
  if (*ordered != '\0' && !OrderDay(day, *joined, original, &why)) {
    Fail(run, "put " + target + " in time order", why);
    return;
  }
  if (!RemoveDurably(day.plain, &why)) {
    Fail(run, what, target + " is written but " + day.plain + " cannot be removed: " + why);
    return;
  }
  std::fprintf(run->out, "compressed %s to %s%s%s\n", day.plain.c_str(), target.c_str(), replacing,
               ordered);
  ++run->tally.compressed;
}

// Reads the .gz through to its end against the .log, from the .log's start.
bool CompareBeside(Run* run, const DayFiles& day, FileHandle* original, GzipAgainstLog* compared) {
  *compared = GzipAgainstLog{};
  const std::string what = "compress " + day.plain;
  std::string why;
  FileHandle compressed;
  FileState opened = FileState::kGone;
  const bool openable = OpenForReading(day.compressed, &compressed, &opened, &why);
  if (!openable || opened != FileState::kHeld) {
    Fail(run, what,
         openable && opened == FileState::kNotRegular
             ? day.compressed + " is not a regular file"
             : "cannot open " + day.compressed + ": " + why);
    return false;
  }
  GzipReader gzip;
  bool readable = Rewind(original, &why) &&
                  StartGzipReader(InputOf(&compressed), nullptr, 0, &gzip, &why) &&
                  CompareGzipWithLog(&gzip, InputOf(original), compared, &why);
  EndGzipReader(&gzip);
  CloseFileHandle(&compressed);
  if (!readable || !Rewind(original, &why)) {
    Fail(run, what, "cannot compare it with " + day.compressed + ": " + why);
    return false;
  }
  return true;
}

// Makes the .log hold the lines of the .gz beside it and then its own, as
// one file: the .gz then holds only the start of the .log and is replaced
// by its compression as usual. Each state on the way keeps every line where
// a reader finds it: the .gz and the .log before, the .log (with both) after.
// On the way it finds the openings of both parts, for putting them in time
// order afterwards (a dry run reads them too, and writes nothing). On
// success `original` holds the joined .log.
bool JoinDay(Run* run, const DayFiles& day, FileHandle* original, JoinedDay* joined) {
  const bool dryRun = run->request.dryRun;
  const std::string what = "compress " + day.plain;
  const std::string temporary = day.compressed + std::string(kTemporarySuffix);
  std::string why;
  FileHandle compressed;
  FileHandle written;
  GzipReader gzip;
  bool created = false;
  FileState opened = FileState::kGone;
  bool done =
      OpenForReading(day.compressed, &compressed, &opened, &why) && opened == FileState::kHeld;
  if (!done && why.empty()) why = day.compressed + " is not a regular file";
  done = done && StartGzipReader(InputOf(&compressed), nullptr, 0, &gzip, &why) &&
         Rewind(original, &why);
  if (done && !dryRun) {
    done = created = CreateTemporary(temporary, *original, &written, &why);
    if (!created) why = "cannot create " + temporary + ": " + why;
  }
  OpeningScanner scanners[2];
  StartScan(day.name.DateNumber(), &scanners[0]);
  StartScan(day.name.DateNumber(), &scanners[1]);
  std::vector<char> buffer(256 * 1024);
  for (int part = 0; done && part < 2; ++part) {
    for (;;) {
      std::size_t got = 0;
      if (part == 0) {
        got = ReadGzip(&gzip, buffer.data(), buffer.size());
      } else {
        done = ReadBytes(original, buffer.data(), buffer.size(), &got, &why);
      }
      if (!done || got == 0) break;
      ScanBytes(buffer.data(), got, &scanners[part]);
      if (!dryRun && !(done = WriteAll(&written, buffer.data(), got, &why))) break;
    }
    if (done && part == 0 && gzip.end != GzipEnd::kWhole) {
      done = false;
      why = gzip.end == GzipEnd::kUnreadable ? gzip.problem
                                             : day.compressed + " changed while it was read";
    }
  }
  EndGzipReader(&gzip);
  CloseFileHandle(&compressed);
  if (done) {
    joined->parts[0] = FinishScan(&scanners[0]);
    joined->parts[1] = FinishScan(&scanners[1]);
    joined->order = JoinOrder(joined->parts[0], joined->parts[1]);
    joined->reordered = !std::is_sorted(joined->order.begin(), joined->order.end());
  }
  const std::int64_t modified = ModificationTime(*original);
  if (!dryRun) done = done && FinishWrittenFile(&written, modified, &why);
  if (!done) {
    CloseFileHandle(&written);
    std::string ignored;
    if (created) RemoveDurably(temporary, &ignored);
    Fail(run, what, "cannot join it with " + day.compressed + ": " + why);
    return false;
  }
  if (dryRun) {
    std::fprintf(run->out, "would join %s and %s into %s, the lines of %s first\n",
                 day.compressed.c_str(), day.plain.c_str(), day.plain.c_str(),
                 day.compressed.c_str());
    return true;
  }
  StopPoint("joined-temporary-written");
  // The joined file is held before it takes the .log's name, so that no
  // other run can take it in between (which would find the .gz the start
  // of it, and compress it as it is, not in time order).
  FileHandle joinedHold;
  std::string ignored;
  FileState joinedState = FileState::kGone;
  const bool heldBefore = HoldLogFile(temporary, &joinedHold, &joinedState, &ignored) &&
                          joinedState == FileState::kHeld;
  if (!StillNamesHeldFile(day.plain, *original)) {
    why = day.plain + " changed while it was joined";
  } else if (ReplaceHeldFile(temporary, day.plain, original, &why)) {
    why.clear();
  } else {
    why = "cannot rename " + temporary + " to " + day.plain + ": " + why;
  }
  if (!why.empty()) {
    CloseFileHandle(&joinedHold);
    RemoveDurably(temporary, &ignored);
    Fail(run, what, why);
    return false;
  }
  StopPoint("joined");
  std::fprintf(run->out, "joined %s and %s into %s, the lines of %s first\n",
               day.compressed.c_str(), day.plain.c_str(), day.plain.c_str(),
               day.compressed.c_str());
  if (heldBefore) {
    *original = joinedHold;
    return true;
  }
  FileState state = FileState::kGone;
  if (!HoldLogFile(day.plain, original, &state, &why)) {
    Fail(run, "open " + day.plain, why);
    return false;
  }
  switch (state) {
    case FileState::kHeld: return true;
    case FileState::kInUse:
      std::fprintf(run->out, "kept %s: a running log holds it\n", day.plain.c_str());
      ++run->tally.held;
      return false;
    case FileState::kNotRegular:
      Fail(run, what, day.plain + " is no longer a regular file");
      return false;
    case FileState::kGone:  // another run took the joined file and finished it
      return false;
  }
  return false;
}

// A .log beside its .log.gz: a compression stopped after the rename, a log
// whose host's clock was set back to a day already compressed, a file put
// back. The .gz is replaced only when all it holds is in the .log too;
// otherwise the two are joined; a .gz that is no whole gzip file and may
// hold other lines than the .log is kept, and so is the .log, for someone
// to look at.
void CompressBeside(Run* run, const DayFiles& day, FileHandle* original) {
  GzipAgainstLog compared;
  if (!CompareBeside(run, day, original, &compared)) return;
  // Bytes that are no gzip data may still be someone's lines: only a .gz
  // that is whole, or cut short with nothing after the cut, is replaced.
  if (HoldsOnlyTheStartOfTheLog(compared)) {
    CompressDay(run, day, original, compared.wholeLog ? kReplacingACopy : kReplacingAStart);
    return;
  }
  if (compared.end != GzipEnd::kWhole) {
    Fail(run, "compress " + day.plain,
         day.compressed + " beside it is not a whole gzip file, and may hold lines that " +
             day.plain + " does not; both are kept");
    return;
  }
  JoinedDay joined;
  if (!JoinDay(run, day, original, &joined)) return;
  if (run->request.dryRun) {
    CompressDay(run, day, original, kReplacingAStart, &joined);
    return;
  }
  // Read again, so that what replaces the .gz is known to hold all of it.
  if (!CompareBeside(run, day, original, &compared)) return;
  if (!HoldsOnlyTheStartOfTheLog(compared)) {
    Fail(run, "compress " + day.plain, day.compressed + " changed while it was joined");
    return;
  }
  CompressDay(run, day, original, kReplacingAStart, &joined);
}

void SayLeftAlone(Run* run, const DayFiles& day) {
  std::vector<OddEntry> odd = day.odd;
  std::sort(odd.begin(), odd.end(),
            [](const OddEntry& a, const OddEntry& b) { return a.path < b.path; });
  for (const OddEntry& entry : odd) {
    std::fprintf(run->out, "left alone %s: %s\n", entry.path.c_str(),
                 entry.link ? "a symbolic link, never followed" : "not a regular file");
  }
}

// What has the day's names now. The folder's listing says which days there
// are; what to do with one is decided on what is there once its .log is
// held, because another run may have joined, compressed or deleted it
// since the listing was read.
void LookAtDay(DayFiles* day) {
  auto typeOf = [](const std::string& path) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    return error ? fs::file_type::not_found : type;
  };
  day->plain = typeOf(day->plainPath) == fs::file_type::regular ? day->plainPath : "";
  const std::string compressed = day->plainPath + format::kGzipSuffix;
  const fs::file_type compressedType = typeOf(compressed);
  day->compressed = compressedType == fs::file_type::regular ? compressed : "";
  day->compressedNameTaken = compressedType != fs::file_type::regular &&
                             compressedType != fs::file_type::not_found &&
                             compressedType != fs::file_type::directory;
  // Looked at after the .log: a temporary that a run is writing is always
  // beside a .log, so one found where no .log was is left over.
  const std::string temporary = compressed + std::string(kTemporarySuffix);
  day->temporary = typeOf(temporary) != fs::file_type::not_found ? temporary : "";
}

// What a day needs; nothing when neither is set and it has no temporary.
struct DayWork {
  bool expired = false;
  bool compress = false;
};

DayWork WorkFor(const Run& run, const DayFiles& day, long age) {
  const RetainRequest& request = run.request;
  DayWork work;
  work.expired = request.deleteOlderThan && age > *request.deleteOlderThan;
  const bool compressDue = request.compressOlderThan && age > *request.compressOlderThan;
  // A .log beside its .log.gz is finished whatever was asked: until then
  // the two may hold one day twice, or in two parts.
  work.compress = !work.expired && !day.plain.empty() && (compressDue || !day.compressed.empty());
  return work;
}

void RetainDay(Run* run, DayFiles day, long age) {
  const RetainRequest& request = run->request;
  if ((request.deleteOlderThan && age > *request.deleteOlderThan) ||
      (request.compressOlderThan && age > *request.compressOlderThan)) {
    SayLeftAlone(run, day);
  }
  DayWork work = WorkFor(*run, day, age);
  if (!work.expired && !work.compress && day.temporary.empty()) return;

  FileHandle original;
  LookAtDay(&day);
  if (!day.plain.empty()) {
    std::string why;
    FileState state = FileState::kGone;
    if (!HoldLogFile(day.plain, &original, &state, &why)) {
      Fail(run, "open " + day.plain, why);
      return;
    }
    switch (state) {
      case FileState::kHeld: break;
      case FileState::kInUse:
        std::fprintf(run->out, "kept %s: a running log holds it\n", day.plain.c_str());
        ++run->tally.held;
        return;
      case FileState::kNotRegular:
        std::fprintf(run->out, "left alone %s: not a regular file\n", day.plain.c_str());
        return;
      case FileState::kGone:
        // Compressed or deleted by another run since we looked: what is
        // left of the day is looked at again.
        LookAtDay(&day);
        day.plain.clear();
        break;
    }
    if (!day.plain.empty()) {
      StopPoint("held");
      // Now that no other run can work on the day, what it holds is final.
      LookAtDay(&day);
      day.plain = day.plainPath;
    }
  }
  work = WorkFor(*run, day, age);
  if (work.compress && day.compressedNameTaken) {
    Fail(run, "compress " + day.plain, day.plain + ".gz is not a regular file, and is left alone");
    work.compress = false;
  }
  // While we hold the original no other run works on it, so a temporary
  // beside it is left over from a run that was stopped.
  if (!day.temporary.empty()) RemoveTemporary(run, day.temporary);
  if (work.expired) {
    DeleteDay(run, day);
  } else if (work.compress && day.compressed.empty()) {
    CompressDay(run, day, &original, "");
  } else if (work.compress) {
    CompressBeside(run, day, &original);
  }
  CloseFileHandle(&original);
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
  if (!CollectDays(&run, &days)) return 1;
  const std::int64_t today = format::DaysSinceEpoch(Today());
  for (const auto& [key, day] : days) {
    if (request.name && day.name.base != *request.name) continue;
    const long age = static_cast<long>(
        today - format::DaysSinceEpoch({day.name.year, day.name.month, day.name.day}));
    if (age <= 0) continue;  // today's files (and any dated later) are left alone
    RetainDay(&run, day, age);
  }
  Summarise(run);
  return run.tally.failed == 0 ? 0 : 1;
}

}  // namespace quillet::tools
