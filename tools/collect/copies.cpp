// SPDX-License-Identifier: MIT
#include "copies.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_files.h"

namespace quillet::tools {
namespace {

// Beyond this many open copies all are closed; a collector of many hosts
// does not run out of descriptors.
constexpr std::size_t kMostOpenCopies = 256;

void Say(const std::string& text) {
  std::fprintf(stderr, "qlog-collect: %s\n", text.c_str());
  std::fflush(stderr);
}

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool WriteAll(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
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

void ReportDuplicates(const std::string& key, Copy& copy) {
  if (copy.duplicates == 0) return;
  Say(key + ": " + std::to_string(copy.duplicates) +
      " lines already in the copy dropped (offsets " + std::to_string(copy.duplicatesFirst) +
      " to " + std::to_string(copy.duplicatesLast) + ")");
  copy.duplicates = 0;
}

// Opens (or creates) a copy. A line cut short by a kill while it was being
// written ends without LF: the copy is cut back to its last whole line,
// which the shipper sends again.
bool OpenCopy(CopyStore& store, const std::string& host, const std::string& key, Copy* copy) {
  const std::string folder = store.root + "/" + host;
  if (mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    Say("cannot make " + folder + ": " + std::strerror(errno));
    return false;
  }
  const std::string path = store.root + "/" + key;
  // Not O_APPEND: a line that arrives late goes where LFs were put for it.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) {
    Say("cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Say(path + " is not a regular file");
    close(fd);
    return false;
  }
  auto size = static_cast<std::uint64_t>(info.st_size);
  // Looks back for the last LF, a block at a time.
  std::uint64_t whole = size;
  std::vector<char> block(64 * 1024);
  while (whole > 0) {
    const std::uint64_t start = whole > block.size() ? whole - block.size() : 0;
    const auto length = static_cast<std::size_t>(whole - start);
    if (pread(fd, block.data(), length, static_cast<off_t>(start)) !=
        static_cast<ssize_t>(length)) {
      Say("cannot read " + path + ": " + std::strerror(errno));
      close(fd);
      return false;
    }
    std::size_t i = length;
    while (i > 0 && block[i - 1] != '\n') --i;
    whole = start + i;
    if (i > 0 || start == 0) break;
  }
  if (whole != size) {
    if (ftruncate(fd, static_cast<off_t>(whole)) != 0) {
      Say("cannot repair " + path + ": " + std::strerror(errno));
      close(fd);
      return false;
    }
    Say(key + ": " + std::to_string(size - whole) +
        " bytes of a line cut short dropped at the end; the copy ends at " +
        std::to_string(whole));
    size = whole;
  }
  copy->fd = fd;
  copy->size = size;
  copy->cut = stat((path + ".cut").c_str(), &info) == 0;
  return true;
}

// A line at an offset the copy already covers: the same bytes are a line
// sent again. LFs where the line belongs were put there for empty lines
// when a later line came first (a queue that spilled to disk can reorder):
// the line takes its place (after a kill in the middle of that, part of it
// is there already). Anything else means the copy is not the host's file,
// which is said rather than kept quiet.
Outcome PlaceEarlierLine(const std::string& key, Copy& copy, std::uint64_t offset,
                         std::string_view line) {
  if (offset + line.size() + 1 > copy.size) {
    Say(key + ": the line at offset " + std::to_string(offset) +
        " overlaps the copy's end: the copy differs from the host's file there");
    return Outcome::kDuplicate;
  }
  std::string held(line.size() + 1, '\0');
  if (pread(copy.fd, held.data(), held.size(), static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(held.size())) {
    Say(key + ": cannot read: " + std::strerror(errno));
    return Outcome::kFailed;
  }
  if (held.compare(0, line.size(), line) == 0 && held.back() == '\n') {
    return Outcome::kDuplicate;
  }
  bool filled = held.back() == '\n';
  for (std::size_t i = 0; filled && i < line.size(); ++i) {
    filled = held[i] == line[i] || held[i] == '\n';
  }
  if (!filled) {
    Say(key + ": the line at offset " + std::to_string(offset) +
        " differs from the copy's bytes there");
    return Outcome::kDuplicate;
  }
  if (!WriteAll(copy.fd, line.data(), line.size(), offset)) {
    Say(key + ": cannot write: " + std::strerror(errno));
    return Outcome::kFailed;
  }
  Say(key + ": the line at offset " + std::to_string(offset) +
      " came late; written where empty lines had been assumed");
  return Outcome::kWritten;
}

// A copy closed before the flush that its lines wait for is flushed now:
// once closed, FlushCopies no longer knows it.
void CloseCopy(CopyStore& store, const std::string& key, Copy& copy) {
  if (copy.unflushed && fdatasync(copy.fd) != 0) {
    Say("cannot flush " + key + ": " + std::strerror(errno));
    store.flushFailed = true;
  }
  close(copy.fd);
}

bool IsCompressed(const CopyStore& store, const std::string& key) {
  struct stat info {};
  const std::string plain = store.root + "/" + key;
  return stat(plain.c_str(), &info) != 0 && stat((plain + ".gz").c_str(), &info) == 0;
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
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.size() > 255 || name.front() == '.') return "";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\') return "";
  }
  const auto parsed = ParseLogFileName(name);
  if (!parsed || parsed->compressed) return "";
  return std::string(name);
}

Outcome TakeLine(CopyStore& store, std::string_view host, std::string_view path,
                 std::uint64_t offset, std::string_view line) {
  OpenCopies::iterator found;
  if (store.haveLast && host == store.lastHost && path == store.lastPath) {
    found = store.last;
  } else {
    const std::string file = SafeLogFileName(path);
    if (!IsSafeHostName(host) || file.empty()) {
      ++store.refused;
      Say("refused a line for host \"" + Printable(host) + "\", file \"" + Printable(path) +
          "\": not a host name and a daily log file name");
      return Outcome::kRefused;
    }
    const std::string key = std::string(host) + "/" + file;
    found = store.open.find(key);
    if (found == store.open.end() && IsCompressed(store, key)) {
      // qlog-retain has compressed this day's copy: the day was complete,
      // so its lines are ones sent again.
      ++store.duplicates;
      return Outcome::kDuplicate;
    }
    if (found == store.open.end()) {
      if (store.open.size() >= kMostOpenCopies) CloseCopies(store);
      Copy copy;
      if (!OpenCopy(store, std::string(host), key, &copy)) return Outcome::kFailed;
      found = store.open.emplace(key, copy).first;
    }
    store.lastHost.assign(host);
    store.lastPath.assign(path);
    store.last = found;
    store.haveLast = true;
  }
  const std::string& key = found->first;
  Copy& copy = found->second;

  if (offset < copy.size) {
    const Outcome placed = PlaceEarlierLine(key, copy, offset, line);
    if (placed == Outcome::kWritten) {
      ++store.written;
      if (store.flush) copy.unflushed = true;
    }
    if (placed != Outcome::kDuplicate) return placed;
    if (copy.duplicates == 0) copy.duplicatesFirst = offset;
    copy.duplicatesLast = offset;
    ++copy.duplicates;
    ++store.duplicates;
    return Outcome::kDuplicate;
  }
  ReportDuplicates(key, copy);
  if (line.size() >= store.longestLine) {
    ++store.refused;
    if (!copy.cut) {
      const std::string mark = store.root + "/" + key + ".cut";
      const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
      if (fd < 0) {
        Say("cannot make " + mark + ": " + std::strerror(errno));
        return Outcome::kFailed;
      }
      const std::string text = std::to_string(offset) + "\n";
      WriteAll(fd, text.data(), text.size(), 0);
      close(fd);
      copy.cut = true;
    }
    Say(key + ": the line at offset " + std::to_string(offset) + " arrived with " +
        std::to_string(line.size()) + " bytes, more than the " +
        std::to_string(store.longestLine - 1) +
        " that the way carries: cut on the way; not written");
    return Outcome::kRefused;
  }

  // The shipper sends a file's lines in order and leaves out the empty
  // ones, so bytes missing before a line are those empty lines' LFs. A
  // file starts with its header's path line, never with an empty one.
  std::uint64_t gap = offset - copy.size;
  if (gap > kLongestEmptyRun || (gap > 0 && (copy.size == 0 || copy.cut))) {
    ++store.refused;
    Say(key + ": the line at offset " + std::to_string(offset) + " leaves " +
        std::to_string(gap) + " bytes missing after the copy's end at " +
        std::to_string(copy.size) + ": lines lost on the way; not written");
    return Outcome::kRefused;
  }
  // The line and its LF (and the LFs before it) in one write: a kill leaves
  // at most one line cut short, which the next start takes off.
  if (!WriteGapAndLine(copy.fd, gap, line, copy.size)) {
    Say(key + ": cannot write: " + std::strerror(errno));
    // Whatever part went in is taken off when the copy is opened again.
    CloseCopy(store, key, copy);
    store.open.erase(found);
    store.haveLast = false;
    return Outcome::kFailed;
  }
  copy.size += gap + line.size() + 1;
  if (store.flush) copy.unflushed = true;
  store.emptyLinesFilled += gap;
  ++store.written;
  return Outcome::kWritten;
}

bool FlushCopies(CopyStore& store) {
  bool ok = !store.flushFailed;
  store.flushFailed = false;
  for (auto& [key, copy] : store.open) {
    if (!copy.unflushed) continue;
    if (fdatasync(copy.fd) != 0) {
      Say("cannot flush " + key + ": " + std::strerror(errno));
      ok = false;
    }
    copy.unflushed = false;
  }
  return ok;
}

void CloseCopies(CopyStore& store) {
  for (auto& [key, copy] : store.open) {
    ReportDuplicates(key, copy);
    CloseCopy(store, key, copy);
  }
  store.open.clear();
  store.haveLast = false;
}

}  // namespace quillet::tools
