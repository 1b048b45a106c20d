// SPDX-License-Identifier: MIT
// A plain log file read through windows of it mapped one at a time (POSIX).
// Reading the bytes where the page cache holds them spares the copy that
// read(2) makes of every byte; one window of fixed size is mapped at a
// time, so the pages resident for the file stay as few for any size of log.
#ifndef QUILLET_TOOLS_QLOG_READ_MAPPED_H
#define QUILLET_TOOLS_QLOG_READ_MAPPED_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet::reader {

struct MappedFile {
  int fd = -1;
  std::uint64_t offset = 0;  // where the next window starts
  void* window = nullptr;
  std::size_t windowSize = 0;
};

// Takes `fd` when it is a regular file that is not gzip; false leaves it
// to the caller (pipes, terminals, gzip files and anything that will not map).
bool MapPlainFile(int fd, MappedFile* file);

// Maps the window after the last one, in place of it. A file that grew
// meanwhile is read on, as a stream would be. False at the end of the file,
// with the reason in `error` if mapping failed.
bool NextWindow(MappedFile* file, const char** data, std::size_t* size, std::string* error);

// Unmaps the window and closes the file.
void CloseMappedFile(MappedFile* file);

}  // namespace quillet::reader

#endif  // QUILLET_TOOLS_QLOG_READ_MAPPED_H
