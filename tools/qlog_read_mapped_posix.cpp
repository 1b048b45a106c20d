#include "qlog_read_mapped.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::reader {

namespace {

// Large enough that mapping costs little per byte, small enough to hold the
// resident pages to one MiB (ru_maxrss counts the mapped pages of a file).
constexpr std::size_t kWindowSize = std::size_t{1} << 20;

void Unmap(MappedFile* file) {
  if (file->window != nullptr) munmap(file->window, file->windowSize);
  file->window = nullptr;
  file->windowSize = 0;
}

}  // namespace

bool MapPlainFile(int fd, MappedFile* file) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // zlib decides the same way: a file that starts with gzip's magic is gzip.
  unsigned char magic[2];
  if (pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
    return false;
  }
  file->fd = fd;
  return true;
}

bool NextWindow(MappedFile* file, const char** data, std::size_t* size, std::string* error) {
  Unmap(file);
  struct stat info {};
  if (fstat(file->fd, &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
  if (fileSize <= file->offset) return false;
  // A window starts on a page; after a last window that ended inside one
  // (the file has grown since), the new one starts with the bytes already read.
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t start = file->offset / page * page;
  const std::size_t skip = static_cast<std::size_t>(file->offset - start);
  const std::uint64_t left = fileSize - start;
  const std::size_t length = left < kWindowSize ? static_cast<std::size_t>(left) : kWindowSize;
  // MAP_POPULATE sets up the window's pages in one call instead of a fault
  // per few pages.
  void* window = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file->fd,
                      static_cast<off_t>(start));
  if (window == MAP_FAILED) {
    *error = std::strerror(errno);
    return false;
  }
  file->window = window;
  file->windowSize = length;
  file->offset = start + length;
  *data = static_cast<const char*>(window) + skip;
  *size = length - skip;
  return true;
}

void CloseMappedFile(MappedFile* file) {
  Unmap(file);
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}

}  // namespace quillet::reader
