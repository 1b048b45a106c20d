// SPDX-License-Identifier: MIT
// What --follow needs from the system: waiting, without using the
// processor, until files in a few folders change or the user asks to stop;
// and telling whether a path still names the file that was open. On Linux
// inotify tells which file changed (watch_posix.cpp); on Windows the
// folders' change notifications end a wait early, and every wait ends after
// at most kPollMilliseconds in any case, as a change notification does not
// come for every write to a file held open (watch_win32.cpp).
#ifndef QUILLET_TOOLS_QLOG_READ_WATCH_H
#define QUILLET_TOOLS_QLOG_READ_WATCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::tools {

constexpr int kPollMilliseconds = 1000;  // Windows only

// A write to a pipe whose reader has gone fails (EPIPE) instead of
// killing the process with SIGPIPE.
void IgnoreBrokenPipes();
// From here on Ctrl-C (SIGINT) and SIGTERM ask for a stop, which the next
// wait returns, instead of ending the process.
void CatchStopRequests();
bool StopRequested();

struct FolderChange {
  std::size_t folder = 0;  // in the order AddWatchedFolder took them
  std::string name;        // the file that changed; empty: any of them may have
};

// The platform's handles: inotify's descriptor and one watch per folder,
// or one change notification per folder.
struct Watch {
  std::intptr_t handle = -1;
  std::vector<std::intptr_t> folders;
};

bool OpenWatch(Watch* watch, std::string* error);
// Watches the files directly in `folder`: written to, made, renamed,
// removed. The folder keeps its place in the order when this fails.
bool AddWatchedFolder(Watch* watch, const std::string& folder, std::string* error);
void CloseWatch(Watch* watch);

enum class WaitEnd { kChanges, kStop, kReaderGone, kFailed };

// Waits until something changed in a watched folder (kChanges, with what
// in `changes`), a stop is requested, or the reader of standard output
// has gone (a closed pipe, where the system can tell). kFailed with the
// reason in `error`.
WaitEnd WaitForChanges(Watch* watch, std::vector<FolderChange>* changes, std::string* error);

// Whether the files followed may stay open while waiting. Not on Windows,
// where a file held open cannot be renamed over, as qlog-retain's join of
// a day's two parts does: there every file is parked before a wait.
bool FilesStayOpenWhileWaiting();

// Whether standard output is a pipe whose reader has closed it.
bool ReaderGone();

// A file as the system tells it apart from any other.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
bool IdentityOfOpenFile(int fd, FileIdentity* identity);
// False when `path` names no regular file (removed, say); else its size too.
bool IdentityOfPath(const std::string& path, FileIdentity* identity, std::uint64_t* size);
// Whether `path` still names the file `identity` at `size`, for a look at
// every followed file after a poll. On Windows only the size is compared:
// learning the identity takes opening the file, and a file open at that
// moment stands in the way of a rename over it (qlog-retain's join).
bool UnchangedAt(const std::string& path, const FileIdentity& identity, std::uint64_t size);
// How far an open file has been read.
std::uint64_t PositionOfOpenFile(int fd);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_WATCH_H
