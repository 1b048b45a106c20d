// SPDX-License-Identifier: MIT
// The few calls on files qlog-read makes that differ between the systems:
// file_io_posix.cpp and file_io_win32.cpp.
#ifndef QUILLET_TOOLS_QLOG_READ_FILE_IO_H
#define QUILLET_TOOLS_QLOG_READ_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet::tools {

// A descriptor reading `path` ("-": a duplicate of standard input, in
// binary) with other writers and readers allowed and nothing locked; -1
// with the reason in `error`, and `noDescriptorLeft` set when the reason
// is that the process (or under Wine, Wine's server) has no descriptor to
// spare: closing another file would let it open.
int OpenForReading(const std::string& path, std::string* error, bool* noDescriptorLeft = nullptr);
// read(2) that goes on after a signal: bytes read, 0 at the end, -1 (errno).
long ReadFd(int fd, void* to, std::size_t size);
// Moves the descriptor to `offset` from the start; false where it cannot.
bool SeekFd(int fd, std::uint64_t offset);
void CloseFd(int fd);
// Standard output and error written as bytes, with no CR before an LF.
void SetBinaryOutput();

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_FILE_IO_H
