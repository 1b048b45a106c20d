// SPDX-License-Identifier: MIT
// The bytes of one input of qlog-read: a file or standard input, plain or
// gzip (any number of members one after another, as gzip itself writes on
// appending, read as every tool reads it), through fixed buffers with
// read(2), so memory stays the same for any size of input and a file that
// grows is read on.
#ifndef QUILLET_TOOLS_QLOG_READ_BYTES_H
#define QUILLET_TOOLS_QLOG_READ_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "gzip_members.h"

namespace quillet::tools {

struct ByteSource {
  int fd = -1;
  bool gzip = false;
  GzipReader gzipReader;  // for gzip input: every member, as every tool reads it
  // Plain input: the bytes read to tell the kind, handed out first.
  unsigned char start[2] = {};
  std::size_t startSize = 0;
  bool fileEnded = false;  // read(2) said end of file
  bool failed = false;     // `error` is set; nothing more is read
  std::string error;
  // OpenByteSource failed for want of a descriptor (OpenForReading).
  bool noDescriptorLeft = false;
};

// Where the shared gzip reading takes the bytes of descriptor `fd` from.
ByteInput InputOfFd(int fd);

// Opens a file for reading ("-": standard input) with other writers and
// readers allowed, never changing or locking it; false with the reason in
// `error`.
bool OpenByteSource(const std::string& path, ByteSource* source, std::string* error);
void CloseByteSource(ByteSource* source);

// Reads past the first `count` bytes of a source just opened (decompressed
// ones for gzip): a seek for a plain file, for gzip by inflating them.
// False, with the reason in `error`, when the input holds fewer.
bool SkipBytes(ByteSource* source, std::uint64_t count, std::string* error);

// Up to `size` bytes of the input (decompressed) at `to`; 0 at its end or
// on an error, which `source->error` then tells in plain words. Every
// byte decoded before an error is handed out first.
std::size_t ReadBytes(ByteSource* source, char* to, std::size_t size);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_BYTES_H
