// SPDX-License-Identifier: MIT
// Every operating-system service quillet uses, behind one small set of free
// functions. platform_win32.cpp makes the Win32 and Winsock calls themselves;
// platform_posix.cpp provides stand-ins with the same effects.
#ifndef QUILLET_PLATFORM_PLATFORM_H
#define QUILLET_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace quillet::os {

#if defined(_WIN32)
using LocalTime = SYSTEMTIME;
using FileHandle = HANDLE;
inline const FileHandle kInvalidFile = INVALID_HANDLE_VALUE;
inline constexpr char kLogFolderSuffix[] = "\\log\\";
#else
// The local time as Win32's SYSTEMTIME carries it, field for field.
struct LocalTime {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;
inline constexpr char kLogFolderSuffix[] = "/log/";
#endif

// Clock and file system.
void ReadLocalTime(LocalTime* time);
// Copies the working directory into `buffer`; false when it cannot be read
// or does not fit in `capacity` bytes with its NUL.
bool ReadWorkingDirectory(char* buffer, std::size_t capacity);
// Creates a folder; an existing folder or any failure is left for the open
// of the file to reveal.
void MakeFolder(const char* path);
// Opens (or creates) a log file for appending, held exclusively against
// other writers while readers may still read it. kInvalidFile on failure,
// also when the path names anything but a regular file (a FIFO, a device,
// a socket), which is refused without waiting on it.
FileHandle OpenLogFile(const char* path);
// Writes the message echo on stdout through the C runtime. On Windows the
// log is opened on no handle value that GetStdHandle or the runtime's
// descriptors 0 to 2 name, and the echo is left out when stdout's handle is
// the log's.
void EchoToConsole(FileHandle log, const char* data, std::size_t size);
// True when the file is not empty and its last byte is not a line feed.
bool EndsMidLine(FileHandle file);
// Appends `size` bytes at the end of the file with one write. Failures are
// not reported, and a write that cannot complete leaves no partial line.
void AppendToFile(FileHandle file, const char* data, std::size_t size);
void CloseLogFile(FileHandle file);
long LastErrorCode();

// Host identity.
bool StartSockets();
void StopSockets();
// The computer's host name into a buffer of `capacity` bytes.
bool ReadHostName(char* buffer, std::size_t capacity);
// The computer's first IPv4 address as dotted text; false (and `buffer`
// untouched) when it has none. Windows asks the sockets layer for the
// addresses of `host`, its own name; POSIX reads the interfaces instead
// (the first one up and not loopback, in the system's order; loopback only
// when there is no other) and never asks a name service, which may be
// slow or not answer at all.
bool ReadFirstIPv4(const char* host, char* buffer, std::size_t capacity);

// The process's lifecycle as the platform sees it. The core says what to do
// (lifecycle.cpp); the platform calls these hooks at the events and knows
// nothing else of the log. Every hook runs with the call lock held.
struct LifecycleHooks {
  // The library is unloaded while the process goes on; never at its exit,
  // when threads may still be logging and must keep getting lines in.
  void (*atUnload)();
  // Just before fork(): true when the child needs ReopenInForkedChild, and
  // the parent then waits until the child has done so.
  bool (*beforeFork)();
  // In the child, before anything else runs there: async-signal-safe only.
  void (*inForkedChild)();
};
// Called under the call lock, by LogOpen: from then on the platform calls
// the hooks at the events, and does whatever it needs so that an unload
// ends the log while the process's exit does not.
void SetLifecycleHooks(const LifecycleHooks& hooks);

// In a child of fork() (async-signal-safe): the child opens `file`'s file
// afresh on the same handle value, so that the parent's hold is its own.
// POSIX only; Windows has no fork.
void ReopenInForkedChild(FileHandle file);

// The one process-wide lock that serialises the entry points. On POSIX a
// fork() never copies it into the child in the locked state.
void LockCalls();
void UnlockCalls();

struct CallLock {
  CallLock() { LockCalls(); }
  ~CallLock() { UnlockCalls(); }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
};

}  // namespace quillet::os

#endif  // QUILLET_PLATFORM_PLATFORM_H
