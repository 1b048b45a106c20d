// SPDX-License-Identifier: MIT
// qlog-retain's file operations on Linux.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "files.h"

namespace quillet::tools {
namespace {

int Descriptor(const FileHandle& file) { return static_cast<int>(file.handle); }

bool Failed(std::string* error) {
  *error = std::strerror(errno);
  return false;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename or removal reaches the disk with the folder's own data.
bool SyncFolderOf(const std::string& path, std::string* error) {
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Failed(error);
  const bool synced = fsync(folder) == 0 || errno == EINVAL;  // some file systems cannot
  if (!synced) Failed(error);
  close(folder);
  return synced;
}

// Never through a link, and without waiting on a pipe: only a regular file
// is kept open.
bool OpenRegular(const std::string& path, FileHandle* file, FileState* state, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) {
      *state = FileState::kNotRegular;
      return true;
    }
    const bool gone = errno == ENOENT;
    Failed(error);
    *state = FileState::kGone;
    return gone;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    Failed(error);
    close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    *state = FileState::kNotRegular;
    return true;
  }
  // Reads block as on any regular file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file->handle = fd;
  *state = FileState::kHeld;
  return true;
}

// Whether `path` names the file open as `file` (not one renamed over it
// since, nor nothing).
bool StillNamed(const std::string& path, const FileHandle& file) {
  struct stat held;
  struct stat named;
  return fstat(Descriptor(file), &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Each turn means another run replaced the file in the meantime, which it
// does at most twice a day; a name that keeps changing is no log's.
constexpr int kMostTurns = 100;

}  // namespace

bool HoldLogFile(const std::string& path, FileHandle* file, FileState* state, std::string* error) {
  for (int turn = 0; turn < kMostTurns; ++turn) {
    if (!OpenRegular(path, file, state, error)) return false;
    if (*state != FileState::kHeld) return true;
    // Where another run can replace the file before the lock is taken.
    StopPoint("opened-for-hold");
    // Exclusive, as a log's own: a shared lock would let a second run work
    // on the file at the same time and remove the first one's temporary.
    if (flock(Descriptor(*file), LOCK_EX | LOCK_NB) != 0) {
      const int lockError = errno;
      CloseFileHandle(file);
      if (lockError == EWOULDBLOCK) {
        *state = FileState::kInUse;
        return true;
      }
      *error = std::strerror(lockError);
      return false;
    }
    if (StillNamed(path, *file)) return true;
    CloseFileHandle(file);
  }
  *error = "it is replaced again and again while it is opened";
  return false;
}

bool StillNamesHeldFile(const std::string& path, const FileHandle& held) {
  return StillNamed(path, held);
}

bool OpenForReading(const std::string& path, FileHandle* file, FileState* state,
                    std::string* error) {
  return OpenRegular(path, file, state, error);
}

bool ReadBytes(FileHandle* file, char* buffer, std::size_t capacity, std::size_t* got,
               std::string* error) {
  for (;;) {
    const ssize_t n = read(Descriptor(*file), buffer, capacity);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) return Failed(error);
  }
}

bool Rewind(FileHandle* file, std::string* error) {
  return lseek(Descriptor(*file), 0, SEEK_SET) == 0 || Failed(error);
}

std::int64_t ModificationTime(const FileHandle& file) {
  struct stat status;
  return fstat(Descriptor(file), &status) == 0 ? status.st_mtime : 0;
}

bool CreateFileForWriting(const std::string& path, const FileHandle& model, FileHandle* file,
                          std::string* error) {
  struct stat status;
  if (fstat(Descriptor(model), &status) != 0) return Failed(error);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed(error);
  file->handle = fd;
  // Only root can give the file away (EPERM for anyone else, who keeps it
  // as their own).
  const bool owned = fchown(fd, status.st_uid, status.st_gid) == 0 || errno == EPERM;
  if (!owned || fchmod(fd, status.st_mode & 0777) != 0) {
    Failed(error);
    CloseFileHandle(file);
    unlink(path.c_str());
    return false;
  }
  return true;
}

bool RemoveIfPresent(const std::string& path, std::string* error) {
  return unlink(path.c_str()) == 0 || errno == ENOENT || Failed(error);
}

bool WriteAll(FileHandle* file, const char* data, std::size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t n = write(Descriptor(*file), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(error);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FinishWrittenFile(FileHandle* file, std::int64_t modificationTime, std::string* error) {
  bool done = true;
  if (modificationTime > 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modificationTime), 0}};
    futimens(Descriptor(*file), times);  // a time not set is no reason to fail
  }
  if (fsync(Descriptor(*file)) != 0) done = Failed(error);
  if (close(Descriptor(*file)) != 0 && done) done = Failed(error);
  file->handle = -1;
  return done;
}

void CloseFileHandle(FileHandle* file) {
  if (file->handle >= 0) close(Descriptor(*file));
  file->handle = -1;
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (rename(from.c_str(), to.c_str()) != 0) return Failed(error);
  return SyncFolderOf(to, error);
}

bool ReplaceHeldFile(const std::string& from, const std::string& to, FileHandle* held,
                     std::string* error) {
  const bool replaced = RenameReplacing(from, to, error);
  CloseFileHandle(held);
  return replaced;
}

bool EmptyHeldFile(const std::string& path, FileHandle* held, std::string* error) {
  // The hold is a read-only descriptor; the name is the file we hold, which
  // no other run can replace while we hold it.
  if (truncate(path.c_str(), 0) != 0) return Failed(error);
  return fsync(Descriptor(*held)) == 0 || Failed(error);
}

bool RemoveDurably(const std::string& path, std::string* error) {
  if (unlink(path.c_str()) != 0) return Failed(error);
  return SyncFolderOf(path, error);
}

format::CivilDate Today() {
  const std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void EndProcessAbruptly() {
  raise(SIGKILL);
  _exit(137);
}

}  // namespace quillet::tools
