// SPDX-License-Identifier: MIT
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace quillet::tools {

int OpenForReading(const std::string& path, std::string* error, bool* noDescriptorLeft) {
  bool noneLeft = false;
  if (noDescriptorLeft == nullptr) noDescriptorLeft = &noneLeft;
  if (path == "-") {
    _setmode(_fileno(stdin), _O_BINARY);
    const int fd = _dup(_fileno(stdin));
    if (fd < 0) {
      *error = std::strerror(errno);
      *noDescriptorLeft = errno == EMFILE;
    }
    return fd;
  }
  // The live log holds write access, so reading must share writing; and
  // sharing deletion lets the file be renamed or compressed meanwhile.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Wine's word for a Unix descriptor limit met, in the program or in
    // Wine's server; on Windows, handles run out only with memory.
    *noDescriptorLeft = code == ERROR_TOO_MANY_OPEN_FILES;
    *error = std::system_category().message(static_cast<int>(code));
    while (!error->empty() && (error->back() == '\n' || error->back() == '\r' ||
                               error->back() == '.' || error->back() == ' ')) {
      error->pop_back();
    }
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    // The C library's table of descriptors full.
    *noDescriptorLeft = errno == EMFILE;
    CloseHandle(file);
    *error = std::strerror(errno);
  }
  return fd;
}

long ReadFd(int fd, void* to, std::size_t size) {
  for (;;) {
    const long got = _read(fd, to, static_cast<unsigned>(size));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool SeekFd(int fd, std::uint64_t offset) {
  return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) == static_cast<__int64>(offset);
}

void CloseFd(int fd) { _close(fd); }

void SetBinaryOutput() {
  // Records end in LF alone, on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace quillet::tools
