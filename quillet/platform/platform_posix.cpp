// POSIX stand-ins for the Win32 and Windows Sockets services that quillet
// was built around, each with the effect the log relies on.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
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

FileHandle OpenLogFile(const char* path) {
  // O_CLOEXEC: like a Win32 handle opened without inheritable attributes,
  // the descriptor (and with it the lock) must not outlive us in children.
  const int file = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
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

bool ReadFirstIPv4(const char* host, char* buffer, std::size_t capacity) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
  bool ok = false;
  if (found != nullptr && found->ai_addr != nullptr && found->ai_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ok = inet_ntop(AF_INET, &address->sin_addr, buffer, static_cast<socklen_t>(capacity)) !=
         nullptr;
  }
  freeaddrinfo(found);
  return ok;
}

namespace {
pthread_mutex_t call_lock = PTHREAD_MUTEX_INITIALIZER;
}

void LockCalls() { pthread_mutex_lock(&call_lock); }
void UnlockCalls() { pthread_mutex_unlock(&call_lock); }

}  // namespace quillet::os
