// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "files.h"

namespace quillet::tools {

// Writes *missing and *error only on failure, so a caller that reads them after success needs its
// own starting values.
bool OpenSharedFile(const std::string& path, SharedFile* file, bool* missing, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  file->handle = fd;
  return true;
}

// pread takes the offset with each call, so no file position is shared between reads. A read
// interrupted by a signal is tried again, and a short count is returned as it is.
long long ReadSharedFile(SharedFile* file, std::uint64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got =
        pread(static_cast<int>(file->handle), buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

void CloseSharedFile(SharedFile* file) {
  if (file->handle >= 0) close(static_cast<int>(file->handle));
  // Back to -1, so that a second close cannot hit a descriptor number the system has since given
  // to another file.
  file->handle = -1;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string* error) {
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    // write may take only a part: of 10 bytes, 4 taken leave done at 4, and the next pass offers
    // the other 6.
    const ssize_t wrote = write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *error = temporary + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The contents must be on the disk before the rename, or a crash could leave `path` naming a
  // file that lacks them.
  if (fsync(fd) != 0) {
    *error = temporary + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  close(fd);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // The rename itself lasts once the folder is on the disk too.
  const std::size_t slash = path.find_last_of('/');
  // The slash is kept: "a/b" gives "a/", and "/b" gives "/" rather than an empty name.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

char PathSeparator() { return '/'; }

}  // namespace quillet::tools
