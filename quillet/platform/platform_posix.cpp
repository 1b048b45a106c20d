// SPDX-License-Identifier: MIT
// POSIX stand-ins for the Win32 and Windows Sockets services that quillet
// was built around, each with the effect the log relies on.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillet::os {

namespace {

// The local time of the last second converted. A zone's offset changes only
// at whole seconds, so every reading within the same second of the clock
// has the same broken-down time, and localtime_r (a lock, the zone's rules,
// a calendar conversion) runs at most once a second. Read and written only
// under the call lock, like everything else the entry points share.
struct ConvertedSecond {
  bool valid = false;
  time_t second = 0;
  LocalTime time = {};
};
ConvertedSecond lastConverted;

}  // namespace

void ReadLocalTime(LocalTime* time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!lastConverted.valid || lastConverted.second != now.tv_sec) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    LocalTime& converted = lastConverted.time;
    converted.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    converted.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    converted.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    converted.wDay = static_cast<std::uint16_t>(local.tm_mday);
    converted.wHour = static_cast<std::uint16_t>(local.tm_hour);
    converted.wMinute = static_cast<std::uint16_t>(local.tm_min);
    converted.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    lastConverted.second = now.tv_sec;
    lastConverted.valid = true;
  }
  *time = lastConverted.time;
  time->wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

bool ReadWorkingDirectory(char* buffer, std::size_t capacity) {
  return getcwd(buffer, capacity) != nullptr;
}

void MakeFolder(const char* path) { mkdir(path, 0777); }

namespace {

int CloseKeepingErrno(int file, int error) {
  close(file);
  errno = error;
  return -1;
}

// Only a regular file is a log. O_NONBLOCK keeps a FIFO or a device from
// blocking the open (and O_NOCTTY a terminal from becoming ours); a regular
// file ignores both, and the flag is taken off again all the same.
int OpenRegularFile(const char* path) {
  const int file =
      open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (file < 0) return -1;
  struct stat info {};
  if (fstat(file, &info) != 0) return CloseKeepingErrno(file, errno);
  if (!S_ISREG(info.st_mode)) return CloseKeepingErrno(file, EINVAL);
  const int flags = fcntl(file, F_GETFL);
  if (flags == -1 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return CloseKeepingErrno(file, errno);
  }
  return file;
}

// A host that closed stdin, stdout or stderr (as daemons do) would get the
// log on that number, and its own output, and the echo, inside the file.
int AboveStandardDescriptors(int file) {
  if (file > STDERR_FILENO) return file;
  const int moved = fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return CloseKeepingErrno(file, errno);
  close(file);
  return moved;
}

}  // namespace

FileHandle OpenLogFile(const char* path) {
  // O_CLOEXEC: like a Win32 handle opened without inheritable attributes,
  // the descriptor (and with it the lock) must not outlive us in children.
  int file = OpenRegularFile(path);
  if (file >= 0) file = AboveStandardDescriptors(file);
  if (file < 0) return kInvalidFile;
  // The exclusive lock plays the part of a share mode that admits readers
  // only: a second opener through quillet fails as on a sharing violation.
  if (flock(file, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(file);
    errno = error;
    return kInvalidFile;
  }
  return file;
}

// The log never sits on 0, 1 or 2 (AboveStandardDescriptors).
void EchoToConsole(FileHandle /*log*/, const char* data, std::size_t size) {
  std::fwrite(data, 1, size, stdout);
}

bool EndsMidLine(FileHandle file) {
  struct stat info {};
  if (fstat(file, &info) != 0 || info.st_size <= 0) return false;
  char last = '\n';
  if (pread(file, &last, 1, info.st_size - 1) != 1) return false;
  return last != '\n';
}

void AppendToFile(FileHandle file, const char* data, std::size_t size) {
  // O_APPEND makes every write land at the end of the file.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = write(file, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done != 0 && done < size) {
    // The file is full or over its size limit: take the torn fragment back
    // so that the log holds whole lines only.
    const int error = errno;
    const off_t end = lseek(file, 0, SEEK_END);
    if (end >= static_cast<off_t>(done)) {
      if (ftruncate(file, end - static_cast<off_t>(done)) != 0) {
        // Nothing more can be done; the caller is not told of write failures.
      }
    }
    errno = error;
  }
}

void CloseLogFile(FileHandle file) { close(file); }

long LastErrorCode() { return errno; }

// POSIX needs no start-up for name lookups.
bool StartSockets() { return true; }
void StopSockets() {}

bool ReadHostName(char* buffer, std::size_t capacity) {
  if (gethostname(buffer, capacity) != 0) return false;
  buffer[capacity - 1] = '\0';
  return true;
}

// What Windows's lookup of its own name gives, without the name service:
// on a stock system the resolver answers the host's name with 127.0.1.1
// from /etc/hosts, and a resolver that does not answer stalls every open.
bool ReadFirstIPv4(const char* /*host*/, char* buffer, std::size_t capacity) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  const sockaddr_in* chosen = nullptr;
  const sockaddr_in* loopback = nullptr;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if ((entry->ifa_flags & IFF_LOOPBACK) == 0) {
      chosen = address;
      break;
    }
    if (loopback == nullptr) loopback = address;
  }
  if (chosen == nullptr) chosen = loopback;
  const bool ok = chosen != nullptr && inet_ntop(AF_INET, &chosen->sin_addr, buffer,
                                                 static_cast<socklen_t>(capacity)) != nullptr;
  freeifaddrs(interfaces);
  return ok;
}

// ---- the call lock across fork() ----------------------------------------

namespace {

pthread_mutex_t call_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;
// Set under the call lock, read under it: by the fork handlers (which hold
// it across the fork) and at an unload.
LifecycleHooks hooks = {};

// "/proc/self/fd/<file>", built by hand: a child forked from a threaded
// process may call only async-signal-safe functions.
void FormatDescriptorLink(char (&link)[32], int file) {
  static const char prefix[] = "/proc/self/fd/";
  std::memcpy(link, prefix, sizeof prefix - 1);
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + file % 10);
    file /= 10;
  } while (file > 0);
  char* out = link + sizeof prefix - 1;
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

}  // namespace

// The child shares the parent's open file description, and with it the
// exclusive hold, which would outlive the parent's LogClose for as long as
// the child runs. The child opens the same file afresh (also when it has
// been renamed or removed) on the same descriptor: its lines still land
// whole at the end of the file, and the hold stays the parent's alone.
// When the file cannot be opened again (no /proc, or its mode has changed
// since), the description stays shared, and the hold with it.
void ReopenInForkedChild(FileHandle file) {
  char link[32];
  FormatDescriptorLink(link, file);
  const int fresh = open(link, O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (fresh < 0) return;
  dup3(fresh, file, O_CLOEXEC);
  close(fresh);
}

namespace {

// Written to by no one: the child closes its end once it has its own file,
// and the parent waits for that, so that a LogClose and LogOpen of the
// parent right after fork() never meet the hold still shared.
int fork_handshake[2] = {-1, -1};

// No thread is inside a call while the process forks, so the child never
// starts with the lock taken by a thread it does not have.
void LockBeforeFork() {
  pthread_mutex_lock(&call_lock);
  const bool handOff = hooks.beforeFork != nullptr && hooks.beforeFork();
  if (handOff && pipe2(fork_handshake, O_CLOEXEC) != 0) {
    fork_handshake[0] = fork_handshake[1] = -1;
  }
}

void UnlockInParent() {
  if (fork_handshake[0] >= 0) {
    const int error = errno;
    close(fork_handshake[1]);
    char byte;
    while (read(fork_handshake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(fork_handshake[0]);
    fork_handshake[0] = fork_handshake[1] = -1;
    errno = error;
  }
  pthread_mutex_unlock(&call_lock);
}

void UnlockInChild() {
  const int error = errno;
  if (hooks.inForkedChild != nullptr) hooks.inForkedChild();
  if (fork_handshake[0] >= 0) {
    close(fork_handshake[0]);
    close(fork_handshake[1]);
    fork_handshake[0] = fork_handshake[1] = -1;
  }
  errno = error;
  pthread_mutex_unlock(&call_lock);
}

// Installed at the first call of any entry point, before it takes the lock.
std::atomic<bool> fork_handlers_installed{false};

void InstallForkHandlers() {
  pthread_atfork(LockBeforeFork, UnlockInParent, UnlockInChild);
  fork_handlers_installed.store(true, std::memory_order_release);
}

}  // namespace

void LockCalls() {
  // The flag spares every later call the function call of pthread_once.
  if (!fork_handlers_installed.load(std::memory_order_acquire)) {
    pthread_once(&fork_handlers_once, InstallForkHandlers);
  }
  pthread_mutex_lock(&call_lock);
}
void UnlockCalls() { pthread_mutex_unlock(&call_lock); }

// ---- unloading ----------------------------------------------------------

extern "C" {
extern void* __dso_handle;  // this library, from the C runtime's start files
int __cxa_atexit(void (*handler)(void*), void* argument, void* library);
}

// A destructor of the library runs both when dlclose() unloads it and when
// the process exits. At exit, threads may still be logging and must keep
// getting their lines in, so nothing may change then; at an unload, the
// open log must end, or its descriptor and hold stay behind for the rest of
// the process. The two are told apart by an atexit handler registered once
// the log is in use (after start-up): exit() runs it before any library's
// destructor, while dlclose() runs the library's destructors first and its
// atexit handlers last (from __cxa_finalize).
namespace {

bool exit_handler_registered = false;
bool process_exiting = false;

void NoteProcessExit(void*) { process_exiting = true; }

[[gnu::destructor]] void EndLogAtUnload() {
  if (process_exiting) return;
  LockCalls();
  if (hooks.atUnload != nullptr) hooks.atUnload();
  UnlockCalls();
}

}  // namespace

void SetLifecycleHooks(const LifecycleHooks& lifecycle) {
  hooks = lifecycle;
  if (exit_handler_registered) return;
  // Registered for this library by name (what atexit does in a library),
  // so that an unload removes it; a sanitizer's atexit may not.
  exit_handler_registered = __cxa_atexit(NoteProcessExit, nullptr, &__dso_handle) == 0;
}

}  // namespace quillet::os
