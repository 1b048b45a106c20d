// SPDX-License-Identifier: MIT
#include "mapped.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::reader {

namespace {

// Large enough that mapping costs little per byte, small enough to hold the
// resident pages to one MiB (ru_maxrss counts the mapped pages of a file).
constexpr std::size_t kWindowSize = std::size_t{1} << 20;

// A file can get shorter while a window of it is mapped: the library takes
// a torn last line back when the disk is full. Touching a page past the new
// end raises SIGBUS; the handler puts zero pages in place of the rest of the
// window so that reading goes on, and the input is then reported as cut.
struct BusErrorGuard {
  bool installed = false;
  char* volatile windowStart = nullptr;
  volatile std::size_t windowLength = 0;
  volatile sig_atomic_t cut = 0;
  struct sigaction previous {};
};
BusErrorGuard guard;

void OnBusError(int signal, siginfo_t* info, void* context) {
  char* const start = guard.windowStart;
  const std::size_t length = guard.windowLength;
  char* const address = static_cast<char*>(info->si_addr);
  if (start != nullptr && address >= start && address < start + length) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    char* const from = start + (address - start) / page * page;
    if (mmap(from, static_cast<std::size_t>(start + length - from), PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      guard.cut = 1;
      return;
    }
  }
  // Not a page of the window: as if the handler were not there.
  if (guard.previous.sa_flags & SA_SIGINFO) {
    guard.previous.sa_sigaction(signal, info, context);
    return;
  }
  sigaction(SIGBUS, &guard.previous, nullptr);
  raise(SIGBUS);
}

void InstallGuard() {
  if (guard.installed) return;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  guard.installed = sigaction(SIGBUS, &action, &guard.previous) == 0;
}

void Unmap(MappedFile* file) {
  guard.windowStart = nullptr;
  guard.windowLength = 0;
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
  InstallGuard();
  if (!guard.installed) return false;
  file->fd = fd;
  return true;
}

bool NextWindow(MappedFile* file, const char** data, std::size_t* size, std::string* error) {
  Unmap(file);
  if (guard.cut) {
    guard.cut = 0;
    *error = "the file got shorter while it was read";
    return false;
  }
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
  guard.windowStart = static_cast<char*>(window);
  guard.windowLength = length;
  file->offset = start + length;
  *data = static_cast<const char*>(window) + skip;
  *size = length - skip;
  return true;
}

void CloseMappedFile(MappedFile* file) {
  Unmap(file);
  guard.cut = 0;
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}

}  // namespace quillet::reader
