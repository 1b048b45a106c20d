// SPDX-License-Identifier: MIT
#include "file_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quillet::tools {

int OpenForReading(const std::string& path, std::string* error, bool* noDescriptorLeft) {
  // A duplicate, so CloseFd on the result leaves standard input itself open.
  const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since strerror may change errno.
    const int why = errno;
    *error = std::strerror(why);
    // Set only on failure: EMFILE is the process's limit, ENFILE the system's.
    if (noDescriptorLeft != nullptr) *noDescriptorLeft = why == EMFILE || why == ENFILE;
  }
  return fd;
}

long ReadFd(int fd, void* to, std::size_t size) {
  for (;;) {
    const long got = static_cast<long>(read(fd, to, size));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool SeekFd(int fd, std::uint64_t offset) {
  // On a pipe lseek gives -1, not the offset asked for.
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

void CloseFd(int fd) { close(fd); }

// POSIX streams have no text mode to switch off.
void SetBinaryOutput() {}

}  // namespace quillet::tools
