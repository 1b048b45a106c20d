// SPDX-License-Identifier: MIT
// What qlog-retain asks of the operating system: holding a log file the way
// a second LogOpen would try to, writing a file that survives a crash, and
// replacing and removing files. One implementation per platform.
#ifndef QUILLET_TOOLS_QLOG_RETAIN_FILES_H
#define QUILLET_TOOLS_QLOG_RETAIN_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "log_format.h"

namespace quillet::tools {

// An open file: a descriptor on Linux, a HANDLE on Windows; -1 when closed.
struct FileHandle {
  std::intptr_t handle = -1;
};

// What a path named when it was opened.
enum class FileState {
  kHeld,        // we hold the file now: no log (nor another run) can open it until it is closed
  kInUse,       // a running log (or another run of ours) holds it
  kNotRegular,  // a symbolic link (never followed), a device, a pipe...: left alone
  kGone,        // nothing has the name (any more): another run compressed or deleted it
};

// Opens a log file for reading and takes the hold a log takes: an exclusive
// non-blocking flock on Linux; on Windows read and write access shared only
// for reading (and deleting, so that RemoveDurably works while we hold it).
// The hold is exclusive, so two runs never work on one file at once. A
// symbolic link is never followed, and only a regular file is opened.
//
// The file held is the one the path names once the hold is taken: another
// run may rename a joined file over the name, or remove it, between our
// open and our lock, and a file so replaced is nobody's log any more
// (working on it would join its lines a second time). So after the lock
// the path is looked up again and must name the same file (device and
// inode; on Windows volume and file id); if it does not, the file is let go
// and the name opened afresh, until it names what we hold or nothing.
//
// False when the file cannot be opened, `error` saying why; otherwise
// `state` says what the name is, and `file` holds it when that is kHeld.
// For kGone `error` says why too (the system's word for a missing file).
bool HoldLogFile(const std::string& path, FileHandle* file, FileState* state, std::string* error);

// Whether `path` still names the file held as `held` (no other program has
// renamed another file over it, nor removed it).
bool StillNamesHeldFile(const std::string& path, const FileHandle& held);

// Opens a regular file for reading only, never through a symbolic link,
// as HoldLogFile reports (kHeld here means opened; nothing is held; kGone
// that nothing has the name; never kInUse).
bool OpenForReading(const std::string& path, FileHandle* file, FileState* state,
                    std::string* error);

// Reads up to `capacity` bytes from where the last read ended; 0 at the end.
// False on an error.
bool ReadBytes(FileHandle* file, char* buffer, std::size_t capacity, std::size_t* got,
               std::string* error);

// Goes back to the start of the file, for reading it again.
bool Rewind(FileHandle* file, std::string* error);

// The file's modification time in seconds since 1970; 0 when unknown.
std::int64_t ModificationTime(const FileHandle& file);

// Removes what has the name, if anything does (a temporary left behind,
// a link: the link itself, never what it leads to).
bool RemoveIfPresent(const std::string& path, std::string* error);

// Creates a new file for writing, on Linux with the owner and the
// permissions of `model` (a compressed copy is readable by no one more than
// its original); on Windows it inherits the folder's permissions. It is
// made anew or not at all (O_CREAT | O_EXCL | O_NOFOLLOW; CREATE_NEW): where
// anything has the name (a link planted after RemoveIfPresent, say) it fails,
// so nothing is ever written through a link.
bool CreateFileForWriting(const std::string& path, const FileHandle& model, FileHandle* file,
                          std::string* error);
bool WriteAll(FileHandle* file, const char* data, std::size_t size, std::string* error);
// Gives the file the modification time, flushes it to the disk and closes it.
bool FinishWrittenFile(FileHandle* file, std::int64_t modificationTime, std::string* error);

void CloseFileHandle(FileHandle* file);

// Renames `from` to `to`, replacing `to`, and makes the rename durable (on
// Linux by syncing the folder; on Windows the move is written through).
bool RenameReplacing(const std::string& from, const std::string& to, std::string* error);
// Renames `from` over `to`, a file we hold as `held`, durably, and closes
// `held`. On Linux the hold lasts through the rename, so no log writes to
// the file being replaced; on Windows, where a file open elsewhere cannot be
// replaced, it is let go just before (a log opening it in between makes the
// rename fail, and nothing is lost). `from` may be held too (HoldLogFile):
// that hold then holds `to`.
bool ReplaceHeldFile(const std::string& from, const std::string& to, FileHandle* held,
                     std::string* error);
// Empties `path`, the file we hold as `held` (so that a reader of the day
// finds its lines in the .gz alone), durably.
bool EmptyHeldFile(const std::string& path, FileHandle* held, std::string* error);
// Removes a file, also one we hold (on Windows it goes when our handle is
// closed), and on Linux syncs the folder.
bool RemoveDurably(const std::string& path, std::string* error);

// Today by the local clock, as LogOpen names its files.
format::CivilDate Today();

// A deliberate abrupt end of the process, as if it were killed (the test
// build of qlog-retain stops at a named step this way).
[[noreturn]] void EndProcessAbruptly();

// A named step where the test build of qlog-retain (QLOG_RETAIN_STOP_POINTS)
// can end abruptly or pause while a test looks on (see run.cpp); in the
// shipped build it does nothing.
void StopPoint(const char* step);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_RETAIN_FILES_H
