// SPDX-License-Identifier: MIT
// Following the log folders: every daily file <name>_YYYYMMDD.log in them,
// read from the offset up to which the collector has it, a whole line at a
// time. A day that qlog-retain compressed before it was all sent is read on
// from its .gz at the same offset; the frames name it by its .log path, the
// name of the collector's copy.
#ifndef QUILLET_TOOLS_SHIP_FOLLOW_H
#define QUILLET_TOOLS_SHIP_FOLLOW_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "state.h"

namespace quillet::tools {

struct FollowedFile {
  std::string path;          // <folder><separator><name>_YYYYMMDD.log
  std::string gzipPath;      // the same with .gz
  FileState acknowledged;    // what the collector has
  std::uint64_t readAt = 0;  // where the next line to send starts
  bool seen = true;          // found at the last look at the folders
  // The open file, .log or .gz, and the bytes read from it at readAt on.
  SharedFile log;
  void* gzip = nullptr;  // a gzFile
  std::string buffer;
  std::size_t scanned = 0;    // bytes of `buffer` known to hold no LF
  std::size_t consumed = 0;   // bytes of `buffer` given out as the last line
  bool cutting = false;       // inside a line too long to send whole
  std::uint64_t skipped = 0;  // bytes of that line not kept
  bool ended = false;         // nothing more will come (a .gz read to its end)
  bool logListed = false;     // the .log is in its folder
  bool gzipListed = false;    // the .gz is in its folder
};

struct Follower {
  std::vector<std::string> folders;
  std::uint64_t longestLine = 0;
  std::map<std::string, std::unique_ptr<FollowedFile>> files;  // by path
  std::vector<std::string> problems;                           // to be said, taken by the caller
  std::vector<std::string> said;                               // each said once only
};

// Looks at the folders again: new files, days now compressed, files gone.
void RefreshFollower(Follower* follower);

struct Line {
  std::uint64_t offset = 0;  // where it starts in its file
  std::uint64_t end = 0;     // just after its LF
  std::string_view bytes;    // without the LF; valid until the next call
};

// The next whole line of `file` at file->readAt, moving readAt past it.
// False when there is none yet. A line longer than the longest line is
// given cut to that length (the collector takes it as cut and says so);
// its rest is skipped.
bool NextLine(Follower* follower, FollowedFile* file, Line* line);

// The session broke: each file is read again from what was acknowledged.
void RewindFollower(Follower* follower);

// The state as acknowledged, files gone from every folder left out.
ShipState FollowerState(const Follower& follower);

// Files of `state` become followed files (their offsets), before the first look.
void StartFollower(Follower* follower, const ShipState& state);

void CloseFollower(Follower* follower);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_FOLLOW_H
