// SPDX-License-Identifier: MIT
// Drives LogOpen, Log2Print and LogClose with fuzzed thresholds, levels,
// base names and texts in a scratch folder, and checks after every call
// that the bytes it appended to the log file, and the bytes it put on
// stdout, are exactly what a model of the log predicts. The model is
// written here from the format alone and shares no code with the library.
//
// An input is read front to back as a list of calls (at most kMaxCalls):
//   call byte % 4:  0 open, 1 and 2 print, 3 close
//   open:   INT threshold, NAME
//   print:  INT level, TEXT text1, TEXT text2
// INT:  a byte below 0xF0 picks kInterestingInts[byte % 16]; from 0xF0 on,
//       the next 4 bytes are the value, little-endian.
// TEXT: a length byte n below 0xFF and n bytes; 0xFF is a long text: 3
//       bytes c (little-endian), a fill byte and a short text (length byte
//       and bytes), giving a run of fill bytes followed by the short text.
//       The run is 1 MiB - (c & 0xFFFF) long when the top byte of c is
//       0xFF, else (c & 0xFFFF) % 8193.
// NAME: a byte picking one of kNamePrefixes, then a TEXT in which every
//       '/' becomes '_', so that the prefix alone decides the folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "log_format.h"
#include "quillet/quillet.h"
#include "shown_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxCalls = 48;
constexpr std::size_t kMebibyte = 1024 * 1024;
constexpr std::size_t kMaxLongBytesPerInput = 3 * kMebibyte;

constexpr int kInterestingInts[16] = {-1, 0, 1,  2,       3,       4,           5,           6,
                                      7,  8, -2, INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, 100};

// Base-name prefixes and the folder each leads to, relative to the scratch
// folder; nullptr where the folder does not exist.
struct NamePrefix {
  const char* text;
  const char* folder;
};
constexpr NamePrefix kNamePrefixes[] = {
    {"", "log"}, {"sub/", "log/sub"}, {"nosuch/", nullptr},
    {"../", ""}, {"sub/../", "log"},  {"sub/deeper/", "log/sub/deeper"},
};
constexpr std::size_t kNamePrefixCount = sizeof kNamePrefixes / sizeof kNamePrefixes[0];

// The format's parts the model is built from; how they are put together
// is the model's own.
namespace format = quillet::format;
constexpr const char* kGap = format::kGap;
constexpr const char* kCrLf = format::kLineEnd;
const char kOpenFailedText[] =
    "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE\xCE\xC4\xBC\xFE!\n";

// ---- the environment ----------------------------------------------------

std::string scratch;  // the working directory of every input, made at start-up
std::string home;     // the working directory outside the inputs, where
                      // libFuzzer reads its corpus and writes its findings
int echoFd = -1;      // stdout goes here
std::string hostName;
std::string hostAddress;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "\nlog_fuzzer: %s\n", what.c_str());
  // Back home, so that libFuzzer writes the finding where it was told to.
  if (!home.empty() && chdir(home.c_str()) != 0) std::fprintf(stderr, "log_fuzzer: no way home\n");
  std::abort();
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

std::string Printable(std::string_view bytes) { return ShownBytes(bytes, 200); }

// `actual` is the pieces one after another, compared in place: a piece can
// be a mebibyte long.
void CheckBytes(std::string_view actual, std::initializer_list<std::string_view> pieces,
                const std::string& what) {
  std::size_t at = 0;
  bool same = true;
  for (std::string_view piece : pieces) {
    same = same && actual.substr(at, piece.size()) == piece;
    at += piece.size();
  }
  if (same && at == actual.size()) return;
  std::string expected;
  for (std::string_view piece : pieces) expected += piece;
  Fail(what + "\n  got:      " + Printable(std::string(actual)) +
       "\n  expected: " + Printable(expected));
}

// The header's address: the first interface up and not loopback, in the
// system's order, else the first loopback one.
void LookUpHost() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return;
  hostName = name;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  std::string loopback;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    if ((entry->ifa_flags & IFF_LOOPBACK) == 0) {
      hostAddress = text;
      break;
    }
    if (loopback.empty()) loopback = text;
  }
  if (hostAddress.empty()) hostAddress = loopback;
  freeifaddrs(list);
}

void RemoveScratch() {
  std::error_code error;
  if (!scratch.empty()) fs::remove_all(scratch, error);
}

// Everything the calls printed since the last look. The view lasts until
// the next look.
std::string_view TakeEcho() {
  static std::string bytes;  // kept, so that long echoes need no fresh pages
  std::fflush(stdout);
  struct stat info {};
  fstat(echoFd, &info);
  bytes.resize(static_cast<std::size_t>(info.st_size));
  const ssize_t got = pread(echoFd, bytes.data(), bytes.size(), 0);
  Check(got == info.st_size, "cannot read the echo back");
  Check(ftruncate(echoFd, 0) == 0, "cannot empty the echo file");
  return bytes;
}

// The bytes of the file `fd` from `offset` on; the view lasts until the
// next call.
std::string_view ReadFrom(int fd, std::size_t offset) {
  static std::string bytes;
  bytes.clear();
  struct stat info {};
  fstat(fd, &info);
  if (static_cast<std::size_t>(info.st_size) > offset) {
    bytes.resize(static_cast<std::size_t>(info.st_size) - offset);
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  return bytes;
}

// ---- the clock ----------------------------------------------------------

struct Moment {
  int year, month, day;
  int second;  // of the day
};

// From the precise clock: time() may read a coarse one that lags it by a
// tick, and a call's time stamp would seem to come from after the call.
Moment Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec};
}

bool SameDay(const Moment& a, const Moment& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string Digits(int value, int width, char pad) {
  std::string text;
  for (int v = value; v > 0 || text.empty(); v /= 10) text.insert(text.begin(), char('0' + v % 10));
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), pad);
  return text;
}

// ---- the input ----------------------------------------------------------

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t longBytes = 0;  // long texts made so far in this input

  bool Empty() const { return size == 0; }
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  int Int() {
    const std::uint8_t pick = Byte();
    if (pick < 0xF0) return kInterestingInts[pick % 16];
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t{Byte()} << shift;
    int result;
    std::memcpy(&result, &value, sizeof result);
    return result;
  }
  std::string Short(std::size_t length) {
    const std::size_t taken = length < size ? length : size;
    std::string text(reinterpret_cast<const char*>(data), taken);
    data += taken;
    size -= taken;
    return text;
  }
  std::string Text() {
    const std::uint8_t length = Byte();
    if (length != 0xFF) return Short(length);
    std::uint32_t count = 0;
    for (int shift = 0; shift < 24; shift += 8) count |= std::uint32_t{Byte()} << shift;
    // Mostly a few kilobytes, past the fixed buffers; now and then close to
    // a mebibyte, which costs milliseconds.
    count = (count >> 16) == 0xFF ? kMebibyte - (count & 0xFFFF) : (count & 0xFFFF) % 8193;
    if (longBytes + count > kMaxLongBytesPerInput) count = 0;
    longBytes += count;
    const char fill = static_cast<char>(Byte());
    std::string text;
    text.reserve(count + 255);
    text.append(count, fill);
    return text += Short(Byte());
  }
};

// ---- the model ----------------------------------------------------------

// The text as the library reads it: up to its first NUL.
std::string_view UpToNul(const std::string& text) {
  return std::string_view(text).substr(0, text.find('\0'));
}

std::string LevelText(int level) {
  if (level >= 0 && level < format::kLevelCount) return format::kLevelNames[level];
  return std::to_string(level);
}

struct KnownFile {
  std::size_t size = 0;  // what it must hold by now
  int fd = -1;           // open for reading, from its first header on
};

struct Model {
  bool open = false;     // a log record exists
  bool hasFile = false;  // ... and its file is open
  int threshold = 0;
  std::string file;  // the open file, relative to the scratch folder
  // Every file made during this input.
  std::map<std::string, KnownFile> files;
  // Midnight passed during a call, so the date the model would use is in
  // doubt: the calls go on, unchecked.
  bool abandoned = false;
};

Model model;

// A call that appends nothing has left the open file as it was. Other
// files cannot change while they are closed; EndInput checks them all.
void CheckNothingAppended(const std::string& call) {
  if (!model.hasFile) return;
  const KnownFile& known = model.files[model.file];
  const std::string_view extra = ReadFrom(known.fd, known.size);
  Check(extra.empty(), call + " appended to " + model.file + ": " + Printable(std::string(extra)));
}

bool Abandon(const Moment& before, const Moment& after) {
  if (!SameDay(before, after)) model.abandoned = true;
  return model.abandoned;
}

void DoOpen(int threshold, const std::string& name, std::size_t prefix) {
  const Moment before = Now();
  const int result = LogOpen(threshold, name);
  const Moment after = Now();
  const std::string_view echo = TakeEcho();
  if (Abandon(before, after)) return;

  // An open log is closed first; then the new record is current.
  model.open = true;
  model.hasFile = false;
  model.threshold = threshold;

  // The prefixes hold no NUL, so the name as read keeps its whole prefix.
  const std::string_view seen = UpToNul(name);
  const char* folder = kNamePrefixes[prefix].folder;
  const std::string date =
      Digits(after.year, 4, '0') + Digits(after.month, 2, '0') + Digits(after.day, 2, '0');
  const std::string suffix = format::kDateSeparator + date + format::kPlainSuffix;
  const std::size_t formedLength = scratch.size() + 5 + seen.size() + suffix.size();
  const std::size_t fileNameLength =
      seen.size() - std::strlen(kNamePrefixes[prefix].text) + suffix.size();
  const bool opens =
      formedLength <= format::kLongestPath && folder != nullptr && fileNameLength <= 255;

  if (!opens) {
    Check(result == 1, "LogOpen of '" + Printable(name) + "' returned " + std::to_string(result) +
                           ", expected 1");
    CheckBytes(echo, {kOpenFailedText}, "echo of the failed open of '" + Printable(name) + "'");
    // The earlier file, if any, was closed first and is checked at the end.
    return;
  }
  Check(result == 0,
        "LogOpen of '" + Printable(name) + "' returned " + std::to_string(result) + ", expected 0");
  CheckBytes(echo, {}, "echo of LogOpen");
  model.hasFile = true;
  const std::string fileName =
      std::string(seen.substr(std::strlen(kNamePrefixes[prefix].text))) + suffix;
  model.file = *folder != '\0' ? std::string(folder) + "/" + fileName : fileName;

  const std::string formedPath = scratch + "/log/" + std::string(seen) + suffix;
  const std::string header = formedPath + kCrLf + format::kHostPrefix + hostName + kCrLf +
                             format::kAddressPrefix + hostAddress + kCrLf + format::kDatePrefix +
                             Digits(after.year, 4, ' ') + "/" + Digits(after.month, 2, '0') + "/" +
                             Digits(after.day, 2, '0') + kCrLf + kCrLf;
  KnownFile& known = model.files[model.file];
  if (known.fd < 0) known.fd = open(model.file.c_str(), O_RDONLY | O_CLOEXEC);
  Check(known.fd >= 0, "no file " + model.file + " after LogOpen returned 0");
  CheckBytes(ReadFrom(known.fd, known.size), {header}, "header appended to " + model.file);
  known.size += header.size();
}

void DoPrint(int level, const std::string& text1, const std::string& text2) {
  const Moment before = Now();
  Log2Print(level, text1, text2);
  const Moment after = Now();
  const std::string_view echo = TakeEcho();
  if (Abandon(before, after)) return;

  if (!model.open || level <= model.threshold) {
    CheckBytes(echo, {}, "echo of a message not recorded (level " + std::to_string(level) + ")");
    CheckNothingAppended("a message not recorded");
    return;
  }
  const std::string_view first = UpToNul(text1), second = UpToNul(text2);
  CheckBytes(echo, {first, kGap, second, kCrLf}, "echo of level " + std::to_string(level));
  if (!model.hasFile) {
    // No file is open: EndInput sees that no file changed.
    return;
  }

  KnownFile& known = model.files[model.file];
  const std::string_view appended = ReadFrom(known.fd, known.size);
  // The time of day is the only part the model cannot know beforehand: it
  // must read hh:mm:ss and fall within the call.
  Check(appended.size() >= 8, "line of " + std::to_string(appended.size()) + " bytes");
  const std::string stamp(appended.substr(0, 8));
  bool wellFormed = stamp[2] == ':' && stamp[5] == ':';
  for (int k : {0, 1, 3, 4, 6, 7}) wellFormed = wellFormed && stamp[k] >= '0' && stamp[k] <= '9';
  Check(wellFormed, "time stamp '" + Printable(stamp) + "'");
  const int secondOfDay = ((stamp[0] - '0') * 10 + (stamp[1] - '0')) * 3600 +
                          ((stamp[3] - '0') * 10 + (stamp[4] - '0')) * 60 + (stamp[6] - '0') * 10 +
                          (stamp[7] - '0');
  Check(before.second <= secondOfDay && secondOfDay <= after.second,
        "time stamp " + stamp + " outside the call");
  CheckBytes(appended, {stamp, kGap, LevelText(level), kGap, first, kGap, second, kCrLf},
             "line appended to " + model.file);
  known.size += appended.size();
}

void DoClose() {
  LogClose();
  const std::string_view echo = TakeEcho();
  if (model.abandoned) return;
  if (!model.open) {
    // "LastErr:" and the last error code, in decimal.
    bool wellFormed = echo.size() > 9 && echo.substr(0, 8) == "LastErr:" && echo.back() == '\n';
    for (std::size_t k = 8; wellFormed && k + 1 < echo.size(); ++k) {
      wellFormed = (echo[k] >= '0' && echo[k] <= '9') || (k == 8 && echo[k] == '-');
    }
    Check(wellFormed, "echo of a close without a log: '" + Printable(std::string(echo)) + "'");
  } else {
    CheckBytes(echo, {}, "echo of LogClose");
  }
  CheckNothingAppended("LogClose");
  model.open = model.hasFile = false;
}

// The scratch folder holds the model's files and nothing else, each of the
// size the model says; they are removed for the next input. Nothing of the model's memory is left
// either: libFuzzer looks for leaks in every input that allocates more
// than it frees.
void EndInput() {
  std::vector<fs::path> made;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(scratch, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory() || it->path().filename() == "echo.out") continue;
    const std::string path = it->path().string().substr(scratch.size() + 1);
    Check(model.abandoned || model.files.count(path) == 1,
          "a file the model does not know: " + Printable(path));
    made.push_back(it->path());
  }
  for (const auto& [path, known] : model.files) {
    struct stat info {};
    const bool there = known.fd >= 0 && fstat(known.fd, &info) == 0;
    Check(model.abandoned || (there && static_cast<std::size_t>(info.st_size) == known.size),
          path + " has " + (there ? std::to_string(info.st_size) : "no") + " bytes, expected " +
              std::to_string(known.size));
    if (known.fd >= 0) close(known.fd);
  }
  for (const auto& path : made) fs::remove(path, error);
  model = Model{};
  TakeEcho();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Always 24 characters: the seeds with names that just fit, or just do
  // not, count on it.
  char pattern[] = "/tmp/quillet-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("cannot make a scratch folder");
  scratch = pattern;
  std::atexit(RemoveScratch);
  home = fs::current_path().string();
  fs::create_directories(scratch + "/log/sub/deeper");
  echoFd = open((scratch + "/echo.out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                0600);
  if (echoFd < 0) Fail("cannot make the echo file");
  std::fflush(stdout);
  dup2(echoFd, STDOUT_FILENO);
  LookUpHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (chdir(scratch.c_str()) != 0) Fail("cannot enter the scratch folder");
  Reader in{data, size};
  for (int call = 0; call < kMaxCalls && !in.Empty(); ++call) {
    switch (in.Byte() % 4) {
      case 0: {
        const int threshold = in.Int();
        const std::size_t prefix = in.Byte() % kNamePrefixCount;
        std::string tail = in.Text();
        // memchr rather than a loop of our own: the fuzzer traces every
        // comparison in this file, and a tail can be a mebibyte long.
        char* const end = tail.data() + tail.size();
        for (char* p = tail.data(); (p = static_cast<char*>(std::memchr(p, '/', end - p)));) {
          *p = '_';
        }
        DoOpen(threshold, kNamePrefixes[prefix].text + tail, prefix);
        break;
      }
      case 1:
      case 2: {
        const int level = in.Int();
        const std::string text1 = in.Text();
        const std::string text2 = in.Text();
        DoPrint(level, text1, text2);
        break;
      }
      default: DoClose(); break;
    }
  }
  if (model.open) DoClose();
  EndInput();
  if (chdir(home.c_str()) != 0) Fail("cannot go back to " + home);
  return 0;
}
