// SPDX-License-Identifier: MIT
#include "copies.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log_files.h"
#include "log_format.h"
#include "printable_text.h"

namespace quillet::tools {
namespace {

using Copies = std::map<std::string, Copy>;

// How much of a refused path a message shows.
constexpr std::size_t kMostShown = 200;

void Say(const CopyStore& store, const std::string& name, const std::string& text) {
  const std::string line = "qlog-collect: " + store.host + "/" + name + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// pread and pwrite may move fewer bytes than asked; go on until all are.
template <typename Call, typename Byte>
bool WholeAt(Call call, int fd, Byte* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = call(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  return WholeAt(pwrite, fd, data, size, offset);
}

bool ReadAll(int fd, char* data, std::size_t size, std::uint64_t offset) {
  return WholeAt(pread, fd, data, size, offset);
}

// The LFs of a gap and the line with its LF, from where they are, in one
// write as far as the system takes it whole.
bool WriteGapAndLine(int fd, std::uint64_t gap, std::string_view line, std::uint64_t offset) {
  static const std::string emptyLines(kLongestEmptyRun, '\n');
  static const char lf = '\n';
  iovec parts[3] = {{const_cast<char*>(emptyLines.data()), static_cast<std::size_t>(gap)},
                    {const_cast<char*>(line.data()), line.size()},
                    {const_cast<char*>(&lf), 1}};
  iovec* next = parts;
  int count = 3;
  for (;;) {
    while (count > 0 && next->iov_len == 0) {
      ++next;
      --count;
    }
    if (count == 0) return true;
    const ssize_t n = pwritev(fd, next, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<std::uint64_t>(n);
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t part = left < next->iov_len ? left : next->iov_len;
      next->iov_base = static_cast<char*>(next->iov_base) + part;
      next->iov_len -= part;
      left -= part;
      if (next->iov_len == 0) {
        ++next;
        --count;
      }
    }
  }
}

// Reads a whole gzip file (of one or more members), handing on its bytes a
// block at a time until `take` says stop. False when it is no whole gzip
// file.
bool ReadGzip(const std::string& path, const std::function<bool(const char*, std::size_t)>& take,
              std::string* reason) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    *reason = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> block(256 * 1024);
  bool ok = true;
  for (;;) {
    const int n = gzread(file, block.data(), static_cast<unsigned>(block.size()));
    if (n < 0) {
      int code = 0;
      *reason = path + " is no whole gzip file: " + gzerror(file, &code);
      ok = false;
      break;
    }
    if (n > 0 && gzdirect(file) == 1) {  // zlib reads bytes that are no gzip data as they are
      *reason = path + " is no whole gzip file: it holds no gzip data";
      ok = false;
      break;
    }
    if (n == 0 || !take(block.data(), static_cast<std::size_t>(n))) break;
  }
  gzclose(file);
  return ok;
}

// What the day's .log.gz is to its .log: how many of the day's bytes come
// before the .log. 0 when all of the .gz is the start of the .log (a
// compression stopped after its rename, or a copy put back); the .gz's
// size when the .log goes on from it (lines that came after the day was
// compressed).
bool BytesBeforeLog(const std::string& gzPath, int logFd, std::uint64_t* before,
                    std::uint64_t* repeated, std::string* reason) {
  std::uint64_t total = 0;
  bool prefix = true;
  std::vector<char> held;
  const bool whole = ReadGzip(
      gzPath,
      [&](const char* data, std::size_t size) {
        if (prefix) {
          held.resize(size);
          prefix =
              ReadAll(logFd, held.data(), size, total) && std::memcmp(held.data(), data, size) == 0;
        }
        total += size;
        return true;
      },
      reason);
  if (!whole) {
    *reason +=
        "; it may hold lines the .log beside it does not, and no line is written "
        "until someone looks at both";
    return false;
  }
  *before = prefix ? 0 : total;
  *repeated = prefix ? total : 0;
  return true;
}

// The size of a torn line at the end of the .log: a kill in the middle of a
// write leaves one without its LF. Looks back for the last LF, a block at a
// time, however long the torn line is.
bool LastLineEnd(int fd, std::uint64_t size, std::uint64_t* end) {
  std::vector<char> block(64 * 1024);
  std::uint64_t whole = size;
  while (whole > 0) {
    const std::uint64_t start = whole > block.size() ? whole - block.size() : 0;
    const auto length = static_cast<std::size_t>(whole - start);
    if (!ReadAll(fd, block.data(), length, start)) return false;
    std::size_t i = length;
    while (i > 0 && block[i - 1] != '\n') --i;
    whole = start + i;
    if (i > 0) break;
  }
  *end = whole;
  return true;
}

// A file made, or a folder, is on the disk only once the folder that holds
// it is synced too: a synced copy's first lines need the name of its file.
bool SyncFolder(const std::string& folder, std::string* reason) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    *reason = "cannot flush " + folder + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Opens the .log and holds it the way a running log does (a non-blocking
// exclusive flock), so that qlog-retain leaves it alone while it is open
// here; and makes sure the file held is still the one under that name
// (qlog-retain may have compressed and removed it just before).
enum class Opened { kOpened, kMissing, kFailed };

Opened OpenAndHold(const std::string& path, bool create, int* fd, std::string* reason, int* error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    const int opened = open(path.c_str(), flags, 0640);
    if (opened < 0) {
      if (!create && errno == ENOENT) return Opened::kMissing;
      if (create && errno == EEXIST) continue;  // made meanwhile: opened as it is
      *error = errno;
      *reason = "cannot open " + path + ": " + std::strerror(errno);
      return Opened::kFailed;
    }
    struct stat held {
    }, named{};
    if (fstat(opened, &held) != 0 || !S_ISREG(held.st_mode)) {
      *error = 0;
      *reason = path + " is not a regular file";
      close(opened);
      return Opened::kFailed;
    }
    if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
      *error = errno;
      *reason = errno == EWOULDBLOCK
                    ? path + " is held by another program (qlog-retain at work on it?)"
                    : "cannot lock " + path + ": " + std::strerror(errno);
      close(opened);
      return Opened::kFailed;
    }
    if (lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
      *fd = opened;
      return Opened::kOpened;
    }
    close(opened);  // replaced or removed while it was being opened
    create = false;
  }
  *error = 0;
  *reason = path + " keeps changing while it is opened";
  return Opened::kFailed;
}

bool OpenCopy(const CopyStore& store, const std::string& name, Copy* copy, std::string* reason,
              int* error) {
  *error = 0;
  const std::string folder = store.root + "/" + store.host;
  if (mkdir(folder.c_str(), 0750) == 0) {
    if (store.synced && !SyncFolder(store.root, reason)) return false;
  } else if (errno != EEXIST) {
    *error = errno;
    *reason = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string path = folder + "/" + name;
  const std::string gzPath = path + format::kGzipSuffix;
  int fd = -1;
  Opened opened = OpenAndHold(path, false, &fd, reason, error);
  if (opened == Opened::kFailed) return false;
  std::uint64_t base = 0;
  if (opened == Opened::kMissing) {
    if (FileExists(gzPath)) {
      // qlog-retain compressed the day; what comes now goes into a fresh
      // .log beside it, made when its first line comes.
      if (!ReadGzip(
              gzPath, [&](const char*, std::size_t size) { return base += size, true; }, reason)) {
        return false;
      }
      copy->fd = -1;
      copy->base = copy->size = base;
      copy->cut = FileExists(path + ".cut");
      return true;
    }
    if (OpenAndHold(path, true, &fd, reason, error) != Opened::kOpened) return false;
    if (store.synced && !SyncFolder(folder, reason)) {
      close(fd);
      return false;
    }
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    *reason = "cannot read " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  std::uint64_t repeated = 0;
  if (FileExists(gzPath) && !BytesBeforeLog(gzPath, fd, &base, &repeated, reason)) {
    close(fd);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t whole = 0;
  if (!LastLineEnd(fd, size, &whole)) {
    *reason = "cannot read " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (whole != size) {
    if (ftruncate(fd, static_cast<off_t>(whole)) != 0) {
      *reason = "cannot cut the torn line off " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    Say(store, name,
        std::to_string(size - whole) +
            " bytes of a line cut short dropped at the end; the copy ends at " +
            std::to_string(base + whole));
  }
  copy->fd = fd;
  copy->base = base;
  copy->size = base + whole;
  copy->repeatedInGz = repeated;
  copy->cut = FileExists(path + ".cut");
  // What an earlier run wrote may not be on the disk yet: synced before
  // any line of it is acknowledged as a duplicate.
  copy->unsynced = store.synced;
  return true;
}

void ReportDuplicates(const CopyStore& store, const std::string& name, Copy* copy) {
  if (copy->duplicates == 0) return;
  Say(store, name,
      std::to_string(copy->duplicates) + " lines already in the copy dropped (offsets " +
          std::to_string(copy->duplicatesFirst) + " to " + std::to_string(copy->duplicatesLast) +
          ")");
  copy->duplicates = 0;
}

void CloseCopy(CopyStore* store, Copies::iterator found) {
  ReportDuplicates(*store, found->first, &found->second);
  if (found->second.fd >= 0) close(found->second.fd);
  if (store->haveLast && store->last == found) store->haveLast = false;
  store->open.erase(found);
}

void CloseLeastRecentlyUsed(CopyStore* store) {
  auto oldest = store->open.begin();
  for (auto it = store->open.begin(); it != store->open.end(); ++it) {
    if (it->second.lastLine < oldest->second.lastLine) oldest = it;
  }
  if (oldest != store->open.end()) CloseCopy(store, oldest);
}

// The day held only as .gz gets its .log when a line for it comes.
bool MakeContinuation(const CopyStore& store, const std::string& name, Copy* copy,
                      std::string* reason) {
  int error = 0;
  int fd = -1;
  const std::string path = store.root + "/" + store.host + "/" + name;
  if (OpenAndHold(path, true, &fd, reason, &error) != Opened::kOpened) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size != 0) {
    // Another program made it meanwhile: taken afresh when opened again.
    *reason = path + " appeared meanwhile";
    close(fd);
    return false;
  }
  if (store.synced && !SyncFolder(store.root + "/" + store.host, reason)) {
    close(fd);
    return false;
  }
  copy->fd = fd;
  copy->unsynced = store.synced;
  Say(store, name,
      "lines after the " + std::to_string(copy->base) + " bytes of " + name +
          ".gz go into a fresh " + name + " beside it");
  return true;
}

Outcome Synced(Copy* copy, bool synced, Outcome outcome, const std::string& path,
               std::string* reason) {
  if (!synced || !copy->unsynced || copy->fd < 0) return outcome;
  if (fdatasync(copy->fd) != 0) {
    *reason = "cannot flush " + path + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  copy->unsynced = false;
  return outcome;
}

// A line at an offset the copy already covers: the same bytes are a line
// sent again. Where LFs were put in for empty lines because a later line
// came first (a queue that spilled to disk can reorder), a line that fills
// exactly such LFs, its own LF included, and starts after an LF, takes
// their place. Anything else means the copy is not the host's file there,
// which is said and never written.
Outcome PlaceEarlierLine(CopyStore* store, const std::string& name, Copy* copy,
                         std::uint64_t offset, std::string_view line, std::string* reason) {
  if (offset < copy->base) return Outcome::kDuplicate;  // in the .gz: the day's start
  const std::uint64_t at = offset - copy->base;
  if (offset + line.size() + 1 > copy->size) {
    ++store->refused;
    Say(*store, name,
        "the line at offset " + std::to_string(offset) +
            " overlaps the copy's end: the copy differs from the host's file there; not written");
    return Outcome::kRefused;
  }
  const std::uint64_t from = at > 0 ? at - 1 : 0;
  std::string held(static_cast<std::size_t>(at - from) + line.size() + 1, '\0');
  if (copy->fd < 0 || !ReadAll(copy->fd, held.data(), held.size(), from)) {
    *reason = "cannot read " + store->host + "/" + name + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  const bool afterLf = at == from || held.front() == '\n';
  const std::string_view here = std::string_view(held).substr(at - from);
  if (here.substr(0, line.size()) == line && here.back() == '\n') return Outcome::kDuplicate;
  const bool onlyLfs = here.find_first_not_of('\n') == std::string_view::npos;
  if (!afterLf || !onlyLfs || line.empty()) {
    ++store->refused;
    Say(*store, name,
        "the line at offset " + std::to_string(offset) +
            " differs from the copy's bytes there; not written");
    return Outcome::kRefused;
  }
  if (at < copy->repeatedInGz) {
    ++store->refused;
    Say(*store, name,
        "the line at offset " + std::to_string(offset) + " came late, where " + name +
            ".gz beside the copy holds its empty lines too; not written");
    return Outcome::kRefused;
  }
  if (!WriteAll(copy->fd, line.data(), line.size(), at)) {
    *reason = "cannot write " + store->host + "/" + name + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  copy->unsynced = store->synced;
  Say(*store, name,
      "the line at offset " + std::to_string(offset) +
          " came late; written where empty lines had been assumed");
  return Outcome::kWritten;
}

Outcome CutLine(CopyStore* store, const std::string& name, Copy* copy, std::uint64_t offset,
                std::string_view line, std::string* reason) {
  ++store->refused;
  if (!copy->cut) {
    const std::string mark = store->root + "/" + store->host + "/" + name + ".cut";
    const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
      --store->refused;
      *reason = "cannot make " + mark + ": " + std::strerror(errno);
      return Outcome::kFailed;
    }
    const std::string text = std::to_string(offset) + "\n";
    WriteAll(fd, text.data(), text.size(), 0);
    // Synced, the mark is on the disk before the cut line is answered.
    bool kept = !store->synced || fdatasync(fd) == 0;
    if (!kept) *reason = "cannot flush " + mark + ": " + std::strerror(errno);
    close(fd);
    kept = kept && (!store->synced || SyncFolder(store->root + "/" + store->host, reason));
    if (!kept) {
      --store->refused;
      return Outcome::kFailed;
    }
    copy->cut = true;
  }
  Say(*store, name,
      "the line at offset " + std::to_string(offset) + " arrived with " +
          std::to_string(line.size()) + " bytes, more than the " +
          std::to_string(store->longestLine - 1) +
          " that the way carries: cut on the way; not written");
  return Outcome::kRefused;
}

}  // namespace

bool IsSafeHostName(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string SafeLogFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Room for the ".cut" mark and qlog-retain's ".gz" beside it: a copy
  // whose mark cannot be made would hold up its host's lane for good.
  if (name.empty() || name.size() > kLongestFileName - 4 || name.front() == '.') return "";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == ':') return "";
  }
  const auto parsed = ParseLogFileName(name);
  if (!parsed || parsed->compressed) return "";
  return std::string(name);
}

Outcome TakeLine(CopyStore* store, std::string_view path, std::uint64_t offset,
                 std::string_view line, std::string* reason) {
  Copies::iterator found;
  if (store->haveLast && path == store->lastPath) {
    found = store->last;
  } else {
    const std::string name = SafeLogFileName(path);
    if (name.empty()) {
      ++store->refused;
      const std::string said = "qlog-collect: " + store->host + ": refused a line for file \"" +
                               PrintableText(path, kMostShown) + "\": not a daily log file name\n";
      std::fwrite(said.data(), 1, said.size(), stderr);
      return Outcome::kRefused;
    }
    found = store->open.find(name);
    if (found == store->open.end()) {
      if (store->open.size() >= store->mostOpen) CloseLeastRecentlyUsed(store);
      Copy copy;
      int error = 0;
      bool opened = OpenCopy(*store, name, &copy, reason, &error);
      // Out of descriptors: the copies open here give theirs back first.
      while (!opened && (error == EMFILE || error == ENFILE) && !store->open.empty()) {
        CloseLeastRecentlyUsed(store);
        opened = OpenCopy(*store, name, &copy, reason, &error);
      }
      if (!opened) return Outcome::kFailed;
      found = store->open.emplace(name, copy).first;
    }
    store->lastPath.assign(path);
    store->last = found;
    store->haveLast = true;
  }
  const std::string& name = found->first;
  Copy& copy = found->second;
  copy.lastUse = store->now;
  copy.lastLine = ++store->lines;

  if (offset < copy.size) {
    const Outcome placed = PlaceEarlierLine(store, name, &copy, offset, line, reason);
    if (placed == Outcome::kWritten) ++store->written;
    if (placed == Outcome::kDuplicate) {
      if (copy.duplicates == 0) copy.duplicatesFirst = offset;
      copy.duplicatesLast = offset;
      ++copy.duplicates;
      ++store->duplicates;
    }
    return Synced(&copy, store->synced, placed, name, reason);
  }
  ReportDuplicates(*store, name, &copy);
  if (line.size() >= store->longestLine) return CutLine(store, name, &copy, offset, line, reason);

  // The shipper sends a file's lines in order and leaves out the empty
  // ones, so bytes missing before a line are those empty lines' LFs. A
  // file starts with its header's path line, never with an empty one.
  const std::uint64_t gap = offset - copy.size;
  if (gap > kLongestEmptyRun || (gap > 0 && (copy.size == 0 || copy.cut))) {
    ++store->refused;
    Say(*store, name,
        "the line at offset " + std::to_string(offset) + " leaves " + std::to_string(gap) +
            " bytes missing after the copy's end at " + std::to_string(copy.size) +
            ": lines lost on the way; not written");
    return Outcome::kRefused;
  }
  if (copy.fd < 0 && !MakeContinuation(*store, name, &copy, reason)) {
    CloseCopy(store, found);  // taken afresh from the folder next time
    return Outcome::kFailed;
  }
  // The line and its LF (and the LFs before it) in one write: a kill leaves
  // at most one line cut short, which the next opening takes off.
  if (!WriteGapAndLine(copy.fd, gap, line, copy.size - copy.base)) {
    *reason = "cannot write " + store->host + "/" + name + ": " + std::strerror(errno);
    // Whatever part went in is taken off when the copy is opened again.
    CloseCopy(store, found);
    return Outcome::kFailed;
  }
  copy.size += gap + line.size() + 1;
  copy.unsynced = store->synced;
  store->emptyLinesFilled += gap;
  ++store->written;
  return Synced(&copy, store->synced, Outcome::kWritten, name, reason);
}

void CloseCopies(CopyStore* store) {
  while (!store->open.empty()) CloseCopy(store, store->open.begin());
}

void CloseCopiesUnusedSince(CopyStore* store, std::int64_t before) {
  for (auto it = store->open.begin(); it != store->open.end();) {
    auto next = std::next(it);
    if (it->second.lastUse < before) CloseCopy(store, it);
    it = next;
  }
}

}  // namespace quillet::tools
