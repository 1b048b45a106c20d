// SPDX-License-Identifier: MIT
// Feeds fuzzed frames to qlog-collect's input side: a frame as a shipper
// sends it (an RFC 5424 header, then PATH\tOFFSET\tLINE) is parsed, and the
// line is taken into one host's copies in a scratch folder, between
// restarts of the store, qlog-retain's compressions (stopped after the
// rename, too) and kills that leave a line cut short at a copy's end.
//
// A model of each day, kept here from what was taken, checks after every
// step: nothing before a copy's end ever changes except LFs of empty lines,
// replaced by exactly a line and its LF; every line taken is at its offset,
// byte for byte; the outcome is the one the rules give; a .gz is never
// touched; nothing is made but the host's folder and, in it, the copies of
// daily log names and their .gz and .cut; no line is taken for a name that
// is not one.
//
// The first byte of an input picks the store: bit 0 synced, bits 1-2 the
// copies held open (1 to 4), bits 3-7 the longest line (8 to 256 bytes).
// Then each step starts with a byte that picks it (see Step).
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "copies.h"
#include "frame.h"
#include "shown_bytes.h"

namespace {

using quillet::tools::CopyStore;
using quillet::tools::Outcome;

std::string scratch;  // holds `root` and nothing else
std::string root;     // the copies' root: holds the host's folder and nothing else
std::string folder;   // root + "/h1"
int quiet = -1;       // /dev/null: where the store's words go while it works
int loud = -1;        // standard error as it was

constexpr int kMaxSteps = 200;

[[noreturn]] void Fail(const std::string& what) {
  dup2(loud, STDERR_FILENO);
  std::fprintf(stderr, "\ncollect_fuzzer: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

std::string Printable(std::string_view bytes) { return ShownBytes(bytes, 300); }

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  bool Empty() const { return size == 0; }
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string Bytes(std::size_t n) {
    if (n > size) n = size;
    std::string out(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return out;
  }
  std::uint64_t Word() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
    return value;
  }
};

// ---- files, read and written without the store's code ---------------------

bool ReadFile(const std::string& path, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bytes->clear();
  char block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0) Fail("cannot read " + path);
    if (n == 0) break;
    bytes->append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

std::string Gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  Check(file != nullptr, "cannot open " + path);
  std::string bytes;
  char block[65536];
  int n;
  while ((n = gzread(file, block, sizeof block)) > 0) bytes.append(block, n);
  Check(n == 0, path + " is no whole gzip file");
  gzclose(file);
  return bytes;
}

void Gzip(const std::string& path, const std::string& bytes) {
  gzFile file = gzopen(path.c_str(), "wb");
  Check(file != nullptr, "cannot make " + path);
  Check(bytes.empty() || gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                             static_cast<int>(bytes.size()),
        "cannot write " + path);
  Check(gzclose(file) == Z_OK, "cannot close " + path);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Whether another program could take the file's exclusive flock now, as
// qlog-retain does before it touches a log: false while the store holds it.
bool Lockable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

std::set<std::string> Entries(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

void RemoveAll(const std::string& path) {
  for (const std::string& name : Entries(path)) {
    const std::string inner = path + "/" + name;
    struct stat info {};
    if (lstat(inner.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      RemoveAll(inner);
      rmdir(inner.c_str());
    } else {
      unlink(inner.c_str());
    }
  }
}

// ---- the model ------------------------------------------------------------

// One day as the host's file is known from the lines taken: its bytes, and
// how they lie in the folder.
struct Day {
  std::string bytes;  // the day so far: where the next line starts is its size
  std::string gz;     // what the .gz holds, when there is one
  bool hasGz = false;
  // The .log goes on after the .gz (lines came after the day was
  // compressed); otherwise a .log beside a .gz is the whole day.
  bool continues = false;
  bool cut = false;        // a line cut on the way came at the end
  std::string torn;        // a line cut short by a kill at the .log's end
  bool everTaken = false;  // a line of it came: its .log may exist
};

struct Model {
  std::map<std::string, Day> days;  // by file name
  std::uint64_t longestLine = 0;
  // Days whose .log repeats its .gz at its start while it goes on from it:
  // left out (see TakeFrame).
  std::uint64_t ambiguous = 0;
};

Model model;
CopyStore store;

std::string Path(const std::string& name) { return folder + "/" + name; }

// The day as the folder holds it, its torn tail left out.
std::string DayOnDisk(const std::string& name, const Day& day) {
  std::string log;
  const bool hasLog = ReadFile(Path(name), &log);
  if (day.hasGz) {
    Check(Gunzip(Path(name) + ".gz") == day.gz, name + ".gz changed");
  } else {
    Check(!Exists(Path(name) + ".gz"), name + ".gz appeared");
  }
  if (!day.torn.empty()) {
    Check(log.size() >= day.torn.size() &&
              log.compare(log.size() - day.torn.size(), day.torn.size(), day.torn) == 0,
          name + ": the torn tail changed");
    log.resize(log.size() - day.torn.size());
  }
  if (!hasLog) return day.hasGz ? day.gz : std::string();
  return day.continues ? day.gz + log : log;
}

// Nothing but the host's folder under the root, and nothing in it but the
// days' files.
void CheckFolders() {
  const std::set<std::string> top = Entries(scratch);
  Check(top == std::set<std::string>{"root"}, "something was made beside the root");
  const std::set<std::string> hosts = Entries(root);
  Check(hosts.empty() || hosts == std::set<std::string>{"h1"},
        "something was made in the root beside the host's folder");
  for (const std::string& name : Entries(folder)) {
    struct stat info {};
    Check(lstat(Path(name).c_str(), &info) == 0 && S_ISREG(info.st_mode),
          "not a regular file: " + Printable(name));
    std::string day = name;
    if (day.size() > 3 && day.compare(day.size() - 3, 3, ".gz") == 0) {
      day.resize(day.size() - 3);
    } else if (day.size() > 4 && day.compare(day.size() - 4, 4, ".cut") == 0) {
      day.resize(day.size() - 4);
    }
    const auto found = model.days.find(day);
    Check(found != model.days.end() && found->second.everTaken,
          "a file of no day taken: " + Printable(name));
  }
  for (const auto& [name, day] : model.days) {
    Check(Exists(Path(name) + ".cut") == day.cut, name + ".cut " + (day.cut ? "missing" : "made"));
  }
}

// What a daily log name of the host's may be: the part after the last '/'
// or '\', nothing a folder could be made of, nothing unprintable.
void CheckName(std::string_view path, const std::string& name) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  Check(name == last, "a name that is not the path's last part: " + Printable(name));
  Check(name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0 && name.front() != '.',
        "not a daily log name: " + Printable(name));
  for (unsigned char c : name) {
    Check(c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != ':',
          "an unsafe byte in a name: " + Printable(name));
  }
}

const char* Said(Outcome outcome) {
  switch (outcome) {
    case Outcome::kWritten: return "written";
    case Outcome::kDuplicate: return "duplicate";
    case Outcome::kRefused: return "refused";
    case Outcome::kFailed: return "failed";
  }
  return "?";
}

// What the rules give for a line at `offset` of a day, and the day after it.
Outcome Expected(const Day& day, std::uint64_t offset, std::string_view line, std::string* after,
                 bool* cut) {
  const std::string& bytes = day.bytes;
  *after = bytes;
  *cut = day.cut;
  const std::uint64_t size = bytes.size();
  if (offset < size) {
    if (day.continues && offset < day.gz.size()) return Outcome::kDuplicate;  // in the .gz
    if (line.size() + 1 > size - offset) return Outcome::kRefused;
    const std::string_view there = std::string_view(bytes).substr(offset, line.size() + 1);
    if (there.substr(0, line.size()) == line && there.back() == '\n') return Outcome::kDuplicate;
    // Only empty lines there, the first of them after an LF: the late line
    // takes their place.
    const bool empties = there.find_first_not_of('\n') == std::string_view::npos &&
                         (offset == 0 || bytes[offset - 1] == '\n');
    if (!empties || line.empty()) return Outcome::kRefused;
    // Never where a .gz beside the .log repeats it.
    if (day.hasGz && !day.continues && offset < day.gz.size()) return Outcome::kRefused;
    after->replace(offset, line.size(), line);
    return Outcome::kWritten;
  }
  if (line.size() >= model.longestLine) {
    *cut = true;
    return Outcome::kRefused;
  }
  const std::uint64_t gap = offset - size;
  if (gap > quillet::tools::kLongestEmptyRun || (gap > 0 && (size == 0 || day.cut))) {
    return Outcome::kRefused;
  }
  after->append(gap, '\n');
  after->append(line);
  after->push_back('\n');
  return Outcome::kWritten;
}

// Between `before` and `after`, only LFs of empty lines became a line.
void CheckOnlyEmptyLinesFilled(const std::string& name, const std::string& before,
                               const std::string& after) {
  Check(after.size() >= before.size(), name + ": the copy got shorter");
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    Check(before[i] == '\n' && (i == 0 || before[i - 1] == '\n'),
          name + ": a byte that was no empty line changed at " + std::to_string(i));
    std::size_t end = i;
    while (end < before.size() && before[end] != after[end]) {
      Check(before[end] == '\n' && after[end] != '\n',
            name + ": a line fused at " + std::to_string(end));
      ++end;
    }
    Check(end < before.size() && after[end] == '\n',
          name + ": a late line without its LF at " + std::to_string(end));
    i = end;
  }
}

void TakeParsed(std::string_view path, std::uint64_t offset, std::string_view line) {
  const std::string name = quillet::tools::SafeLogFileName(path);
  if (!name.empty()) CheckName(path, name);
  Day* day = nullptr;
  if (!name.empty()) {
    day = &model.days[name];
    // A .log made after its day was compressed whose first bytes are the
    // .gz's again cannot be told, once the store opens it afresh, from a
    // .log that the .gz is the start of (a compression stopped after its
    // rename): the day is left out, and counted.
    std::string log;
    if (day->continues && !day->gz.empty() && store.open.count(name) == 0 &&
        ReadFile(Path(name), &log) && log.compare(0, day->gz.size(), day->gz) == 0) {
      ++model.ambiguous;
      for (const char* suffix : {"", ".gz", ".cut"}) unlink((Path(name) + suffix).c_str());
      model.days.erase(name);
      return;
    }
  }
  std::string reason;
  dup2(quiet, STDERR_FILENO);
  const Outcome outcome = quillet::tools::TakeLine(&store, path, offset, line, &reason);
  dup2(loud, STDERR_FILENO);
  const std::string what = "line at " + std::to_string(offset) + " of " + Printable(path) + " (" +
                           Printable(line) + "): ";
  if (name.empty()) {
    Check(outcome == Outcome::kRefused, what + Said(outcome) + " for no daily log name");
    CheckFolders();
    return;
  }
  Check(outcome != Outcome::kFailed, what + "failed: " + reason);
  Check(store.open.size() <= store.mostOpen, "more copies open than the bound");
  day->everTaken = true;
  day->torn.clear();  // opened: cut off
  std::string after;
  bool cut = false;
  const Outcome expected = Expected(*day, offset, line, &after, &cut);
  Check(outcome == expected, what + Said(outcome) + ", where the rules say " + Said(expected));
  const std::string now = DayOnDisk(name, *day);
  if (now != after) {
    Fail(what + Said(outcome) + ", and the day is\n  " + Printable(now) +
         "\nwhere it should be\n  " + Printable(after));
  }
  CheckOnlyEmptyLinesFilled(name, day->bytes, now);
  if (outcome == Outcome::kWritten) {
    Check(now.compare(offset, line.size(), line) == 0 && now[offset + line.size()] == '\n',
          what + "not at its offset");
  }
  day->bytes = now;
  day->cut = cut;
  CheckFolders();
}

// A frame made of its parts, parsed, its line taken: a path with no TAB, a
// line with no LF and an offset of 1 to 19 digits make a frame that parses
// to exactly them; any other offset makes none.
void TakeFrame(const std::string& header, const std::string& path, std::uint64_t offset,
               const std::string& line) {
  const std::string digits = std::to_string(offset);
  const std::string frame = header + path + "\t" + digits + "\t" + line;
  quillet::tools::ShippedLine shipped;
  const bool parsed = quillet::tools::ParseFrame(frame, &shipped);
  const bool wellFormed = !path.empty() && path.find('\t') == std::string::npos &&
                          line.find('\n') == std::string::npos && digits.size() <= 19;
  // A message may start with a byte order mark, which is not the path's.
  const std::string bom = "\xEF\xBB\xBF";
  const bool bomTaken = header.compare(header.size() - 3, 3, bom) != 0 && path.rfind(bom, 0) == 0;
  if (wellFormed && !(bomTaken && path.size() == 3)) {
    Check(parsed, "a frame not parsed: " + Printable(frame));
    Check(shipped.path == std::string_view(path).substr(bomTaken ? 3 : 0) &&
              shipped.offset == offset && shipped.line == line,
          "a frame parsed to other parts: " + Printable(frame));
  } else if (digits.size() > 19 || line.find('\n') != std::string::npos || path.empty()) {
    Check(!parsed || path.find('\t') != std::string::npos,
          "a frame parsed that is none: " + Printable(frame));
  }
  if (parsed) {
    TakeParsed(shipped.path, shipped.offset, shipped.line);
  } else if (digits.size() > 19 && wellFormed == false && line.find('\n') == std::string::npos &&
             !path.empty() && path.find('\t') == std::string::npos) {
    TakeParsed(path, offset, line);  // an offset no frame carries, straight to the store
  }
}

// Any bytes as a frame: what parses is the frame's own parts.
void TakeRawFrame(const std::string& frame) {
  quillet::tools::ShippedLine shipped;
  if (!quillet::tools::ParseFrame(frame, &shipped)) return;
  const char* begin = frame.data();
  const char* end = begin + frame.size();
  Check(shipped.path.data() >= begin && shipped.line.data() + shipped.line.size() == end &&
            !shipped.path.empty() && shipped.path.find('\t') == std::string_view::npos &&
            shipped.line.find('\n') == std::string_view::npos,
        "a frame parsed to parts it does not hold: " + Printable(frame));
  TakeParsed(shipped.path, shipped.offset, shipped.line);
}

const char* const kHeaders[] = {
    "<14>1 - h1 quillet - - - ",
    "<14>1 2025-03-17T10:00:00Z h1 quillet - - - \xEF\xBB\xBF",
    "<134>1 - other.host quillet 12 id [x@1 a=\"\\]\"] ",
    "<0>1 - ../.. quillet - - [a][b] ",
};
constexpr std::size_t kHeaderCount = sizeof kHeaders / sizeof kHeaders[0];

// Paths a host may send, and paths a hostile one may.
const std::string kPaths[] = {
    "/srv/app/log/job_20250317.log",
    "C:\\app\\log\\job_20250317.log",
    "job_20250318.log",
    "/srv/app/log/web_20261231.log",
    "C:\\x\\..\\..\\web_20261231.log",
    "/x/../../job_20250317.log",
    "/",
    "\\",
    "..",
    "/x/..",
    "../../etc/passwd",
    "C:job_20250317.log",
    "/x/job_20250317.log/",
    "/x/job_20250317.log.gz",
    "/x/job_20250317.log.cut",
    "/x/.job_20250317.log",
    std::string("/x/job_20250317.log\0/../a", 26),
    std::string("/x/job\0_20250317.log", 20),
    "/x/j:b_20250317.log",
    "/x/\x1b[2J_20250317.log",
    "/x/job_20250399.log",
    "/x/_20250317.log",
    "/x/" + std::string(238, 'j') + "_20250317.log",  // room for ".cut" and ".gz" after it
    "/x/" + std::string(239, 'j') + "_20250317.log",
    "/x/" + std::string(242, 'j') + "_20250317.log",
};
constexpr std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

std::string PickPath(Reader& in) {
  const std::uint8_t pick = in.Byte();
  if (pick & 0x80) return in.Bytes(in.Byte() % 64);  // any bytes
  const std::string& path = kPaths[pick % kPathCount];
  if (pick & 0x40) return in.Bytes(in.Byte() % 16) + path;  // anything before it
  return path;
}

const Day* DayOf(const std::string& path) {
  const std::string name = quillet::tools::SafeLogFileName(path);
  const auto found = model.days.find(name);
  return found == model.days.end() ? nullptr : &found->second;
}

std::uint64_t PickOffset(Reader& in, const std::string& path) {
  const Day* day = DayOf(path);
  const std::uint64_t size = day != nullptr ? day->bytes.size() : 0;
  const std::uint8_t pick = in.Byte();
  switch (pick % 8) {
    case 0:
    case 1: return size;                    // the next line
    case 2: return size + in.Byte() % 8;    // after empty lines
    case 3: return size * in.Byte() / 256;  // somewhere in the day
    case 4: {                               // the start of one of the day's lines
      const std::uint8_t nth = in.Byte();
      std::uint64_t at = 0;
      for (int i = 0; i < nth % 16 && day != nullptr; ++i) {
        const std::size_t lf = day->bytes.find('\n', at);
        if (lf == std::string::npos) break;
        at = lf + 1;
      }
      return at;
    }
    case 5: return size + quillet::tools::kLongestEmptyRun - 2 + in.Byte() % 4;
    case 6: return size - (in.Byte() % 4);  // wraps around on an empty day: huge
    default: return in.Word();
  }
}

std::string PickLine(Reader& in) {
  const std::uint8_t pick = in.Byte();
  if (pick == 0xFF) {  // at the longest line's length, give or take one
    return std::string(model.longestLine - 1 + in.Byte() % 3, 'x');
  }
  if (pick >= 0xF0) return std::string(pick - 0xF0, 'L');
  return in.Bytes(pick % 48);
}

// A restart: every copy closed, its lock given back.
void CloseAll() {
  dup2(quiet, STDERR_FILENO);
  quillet::tools::CloseCopies(&store);
  dup2(loud, STDERR_FILENO);
  Check(store.open.empty(), "copies still open after the close");
  for (const auto& [name, day] : model.days) {
    Check(!Exists(Path(name)) || Lockable(Path(name)), name + " is still held after the close");
  }
}

// qlog-retain compresses a day whose .log it can lock: the .gz is made and
// then, unless the run stops after its rename, the .log removed.
void Compress(Reader& in) {
  const std::uint8_t pick = in.Byte();
  if (model.days.empty()) return;
  auto it = model.days.begin();
  std::advance(it, pick % model.days.size());
  const std::string& name = it->first;
  Day& day = it->second;
  if (day.hasGz || !day.torn.empty()) return;
  if (!Exists(Path(name))) return;
  if (!Lockable(Path(name))) {
    Check(store.open.count(name) == 1, name + " is held by no one and cannot be locked");
    return;
  }
  Check(store.open.count(name) == 0, name + " is open in the store and not locked");
  std::string log;
  Check(ReadFile(Path(name), &log), "cannot read " + name);
  Gzip(Path(name) + ".gz", log);
  day.gz = log;
  day.hasGz = true;
  day.continues = false;
  if (pick & 0x80) return;  // stopped after the rename: the .log alone is the day
  unlink(Path(name).c_str());
  day.continues = true;  // what comes now goes on from the .gz
}

// A kill in the middle of a write: part of a line at the end of a closed
// copy's .log.
void Tear(Reader& in) {
  const std::uint8_t pick = in.Byte();
  std::string torn = in.Bytes(1 + in.Byte() % 32);
  for (char& c : torn) {
    if (c == '\n') c = 'n';
  }
  // Longer than the block the store reads back in, give or take a byte.
  if (pick & 0x80) torn.insert(0, 64 * 1024 - 1 + torn.size() % 3, 't');
  if (model.days.empty()) return;
  auto it = model.days.begin();
  std::advance(it, pick % model.days.size());
  if (store.open.count(it->first) != 0 || !Exists(Path(it->first))) return;
  const int fd = open(Path(it->first).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  Check(fd >= 0, "cannot open " + it->first);
  Check(write(fd, torn.data(), torn.size()) == static_cast<ssize_t>(torn.size()), "cannot tear");
  close(fd);
  it->second.torn += torn;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/quillet-collect-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder");
  scratch = pattern;
  root = scratch + "/root";
  folder = root + "/h1";
  if (mkdir(root.c_str(), 0750) != 0) Fail("cannot make " + root);
  std::atexit([] {
    RemoveAll(scratch);
    rmdir(scratch.c_str());
  });
  loud = dup(STDERR_FILENO);
  quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (loud < 0 || quiet < 0) Fail("cannot set standard error aside");
  // A sanitizer's report of a fault inside the store is not to go where
  // the store's words go.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(loud)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t setup = in.Byte();
  store = CopyStore{};
  store.root = root;
  store.host = "h1";
  store.synced = (setup & 1) != 0;
  store.mostOpen = 1 + (setup >> 1 & 3);
  store.longestLine = 8 + 8 * (setup >> 3);
  model = Model{};
  model.longestLine = store.longestLine;
  for (int step = 0; step < kMaxSteps && !in.Empty(); ++step) {
    // Step: 0-3 a frame of a line, 4 any bytes as a frame, 5 a restart,
    // 6 a compression, 7 a torn line.
    switch (in.Byte() % 8) {
      case 4: {
        const std::size_t length = in.Byte() | (in.Byte() & 1) << 8;
        TakeRawFrame(in.Bytes(length));
        break;
      }
      case 5: CloseAll(); break;
      case 6: Compress(in); break;
      case 7:
        if (in.Byte() & 1) CloseAll();
        Tear(in);
        break;
      default: {
        const std::string& header = kHeaders[in.Byte() % kHeaderCount];
        const std::string path = PickPath(in);
        const std::uint64_t offset = PickOffset(in, path);
        TakeFrame(header, path, offset, PickLine(in));
        break;
      }
    }
  }
  CloseAll();
  for (const auto& [name, day] : model.days) {
    Check(DayOnDisk(name, day) == day.bytes, name + " changed at the close");
  }
  CheckFolders();
  RemoveAll(root);
  return 0;
}
