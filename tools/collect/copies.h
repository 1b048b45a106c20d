// SPDX-License-Identifier: MIT
// The collector's copies of the hosts' log files: <root>/<host>/<file name>,
// each growing only by the line that starts where the copy ends, so that a
// line sent twice is written once and the copy stays byte for byte the
// host's file.
#ifndef QUILLET_TOOLS_COLLECT_COPIES_H
#define QUILLET_TOOLS_COLLECT_COPIES_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quillet::tools {

// The longest run of empty lines that a gap before a line is taken for.
inline constexpr std::uint64_t kLongestEmptyRun = 64 * 1024;

// rsyslog cuts a line at its maxMessageSize (2 MiB in the shipped
// configurations) and sends the cut part like a whole line; a line this
// long or longer is taken for a cut one.
inline constexpr std::uint64_t kDefaultLongestLine = 2 * 1024 * 1024 - 1024;

struct Copy {
  int fd = -1;
  std::uint64_t size = 0;  // the offset of the next line
  // A line was cut on the way at the copy's end (the file <copy>.cut says
  // so across restarts): no gap after it is taken for empty lines.
  bool cut = false;
  bool unflushed = false;  // written since its last flush (CopyStore::flush)
  std::uint64_t duplicates = 0;
  std::uint64_t duplicatesFirst = 0;  // offsets of the run being counted
  std::uint64_t duplicatesLast = 0;
};

using OpenCopies = std::map<std::string, Copy>;  // by "<host>/<file name>"

struct CopyStore {
  std::string root;
  std::uint64_t longestLine = kDefaultLongestLine;
  // Each copy written is flushed by FlushCopies before its lines are
  // confirmed, and by CloseCopies when it is closed before that.
  bool flush = false;
  bool flushFailed = false;  // a copy closed unflushed since the last FlushCopies
  OpenCopies open;
  // The copy of the line before, by its host and path as they came: a host
  // sends a file's lines one after another, so most lines need neither the
  // names checked again nor a lookup. Only set while `last` is in `open`.
  std::string lastHost;
  std::string lastPath;
  OpenCopies::iterator last;
  bool haveLast = false;
  std::uint64_t written = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t emptyLinesFilled = 0;
  std::uint64_t refused = 0;
};

enum class Outcome {
  kWritten,
  kDuplicate,  // already in the copy: dropped
  kRefused,    // a name or an offset that cannot be taken: dropped, reported
  kFailed,     // the copy cannot be written now: to be tried again
};

// A host name as a folder name: letters, digits, '.', '-', '_', not
// starting with '.', at most 253 bytes.
bool IsSafeHostName(std::string_view host);

// The file name part of a shipped path, when it is a daily log name
// (<name>_YYYYMMDD.log) that is safe as a file name; empty otherwise.
std::string SafeLogFileName(std::string_view path);

// Takes one line (without its LF) that starts at `offset` in the host's
// file `path`. Messages about what was refused, repaired or filled go to
// standard error. A line written went into the copy `store.last` names.
Outcome TakeLine(CopyStore& store, std::string_view host, std::string_view path,
                 std::uint64_t offset, std::string_view line);

// Flushes the copies written since the last flush to the disk (fdatasync).
// False when one of them, or one closed meanwhile, could not be flushed.
bool FlushCopies(CopyStore& store);

// Reports the runs of duplicates still being counted, and closes the copies.
void CloseCopies(CopyStore& store);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_COLLECT_COPIES_H
