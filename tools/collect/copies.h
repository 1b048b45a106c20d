// SPDX-License-Identifier: MIT
// One host's copies of its log files at the collector: <root>/<host>/<file
// name>, each growing only by the line that starts where the copy ends, so
// that a line sent twice is written once and the copy stays byte for byte
// the host's file. Nothing before a copy's end ever changes, except LFs put
// in for empty lines, replaced by exactly a line and its LF when the line
// comes late. A store serves one host and is used by one thread at a time.
#ifndef QUILLET_TOOLS_COLLECT_COPIES_H
#define QUILLET_TOOLS_COLLECT_COPIES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quillet::tools {

// The longest run of empty lines that a gap before a line is taken for.
inline constexpr std::uint64_t kLongestEmptyRun = 64 * 1024;

// A shipper cuts a line at its maxMessageSize (2 MiB in the shipped
// configuration) and sends the cut part like a whole line; a line this long
// or longer is taken for a cut one.
inline constexpr std::uint64_t kDefaultLongestLine = 2 * 1024 * 1024 - 1024;

struct Copy {
  int fd = -1;  // the .log; -1 while a day held only as .gz has no .log yet
  // Bytes of the day before the .log: what the day's .log.gz holds when the
  // .log continues it (qlog-retain compressed the copy, then more came).
  std::uint64_t base = 0;
  std::uint64_t size = 0;  // the day's bytes so far: the offset of the next line
  // Bytes at the .log's start that the day's .gz repeats (a compression
  // stopped after its rename): a late line there would make the .log no
  // longer start with the .gz, and the .log be read as going on from it.
  std::uint64_t repeatedInGz = 0;
  // A line was cut on the way at the copy's end (the file <copy>.cut says
  // so across restarts): no gap after it is taken for empty lines.
  bool cut = false;
  bool unsynced = false;       // written since its last fdatasync
  std::int64_t lastUse = 0;    // the store's `now` at its last line
  std::uint64_t lastLine = 0;  // the store's count of lines at its last line
  std::uint64_t duplicates = 0;
  std::uint64_t duplicatesFirst = 0;  // offsets of the run being counted
  std::uint64_t duplicatesLast = 0;
};

struct CopyStore {
  std::string root;  // the copies' root
  std::string host;  // this store's host: its folder under the root
  std::uint64_t longestLine = kDefaultLongestLine;
  // Each copy is fdatasync'ed before TakeLine returns on a line of it; the
  // folder of a file or folder made for it is synced when it is made.
  bool synced = false;
  // Beyond this many open copies the least recently used is closed.
  std::size_t mostOpen = 64;
  std::map<std::string, Copy> open;  // by file name
  // The steady clock's milliseconds, as the caller last set it: the time
  // of the lines taken now, for CloseCopiesUnusedSince (0 for no clock).
  std::int64_t now = 0;
  std::uint64_t lines = 0;  // lines taken, for the least recently used
  // The copy of the line before, by its path as it came: a host sends a
  // file's lines one after another, so most lines need neither the name
  // checked again nor a lookup. Only set while `last` is in `open`.
  std::string lastPath;
  std::map<std::string, Copy>::iterator last;
  bool haveLast = false;
  std::uint64_t written = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t emptyLinesFilled = 0;
  std::uint64_t refused = 0;
};

enum class Outcome {
  kWritten,
  kDuplicate,  // already in the copy: dropped
  kRefused,    // a name or an offset that cannot be taken: dropped, said
  kFailed,     // the copy cannot be written now: `reason` says why; try again
};

// A host name as a folder name: letters, digits, '.', '-', '_', not
// starting with '.', at most 253 bytes.
bool IsSafeHostName(std::string_view host);

// The longest file name a folder takes (NAME_MAX on Linux).
inline constexpr std::size_t kLongestFileName = 255;

// The file name part of a shipped path (after the last '/' or '\'), when it
// is a daily log name (<name>_YYYYMMDD.log) that is safe as a file name,
// with room for ".cut" after it; empty otherwise.
std::string SafeLogFileName(std::string_view path);

// Takes one line (without its LF) that starts at `offset` in the host's
// file `path`. What was refused, repaired or filled is said on standard
// error; `reason` says why a line could not be written (kFailed).
Outcome TakeLine(CopyStore* store, std::string_view path, std::uint64_t offset,
                 std::string_view line, std::string* reason);

// Closes every copy; runs of duplicates still being counted are said first.
void CloseCopies(CopyStore* store);

// Closes the copies that no line used since the steady clock's `before`
// (in milliseconds), so that qlog-retain may take a day no longer written.
void CloseCopiesUnusedSince(CopyStore* store, std::int64_t before);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_COLLECT_COPIES_H
