// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file_io.h"

namespace quillet::tools {

namespace {

// Compressed bytes are read 64 KiB at a time: inflate's pace, and small
// enough to keep one for each of the files a timeline holds open.
constexpr std::size_t kCompressedSize = 1 << 16;

void Fail(ByteSource* source, const std::string& reason) {
  if (source->failed) return;
  source->failed = true;
  source->error = reason;
}

// The descriptor is the context itself, so that a source may move.
long ReadFromFd(void* context, unsigned char* to, std::size_t size, std::string* error) {
  const long got = ReadFd(static_cast<int>(reinterpret_cast<std::intptr_t>(context)), to, size);
  if (got < 0) *error = std::string("reading failed: ") + std::strerror(errno);
  return got;
}

std::size_t Inflate(ByteSource* source, char* to, std::size_t size) {
  const std::size_t got = ReadGzip(&source->gzipReader, to, size);
  // The bytes decoded before a fault go out with the fault already known,
  // so that nothing after it is asked for.
  const GzipEnd end = source->gzipReader.end;
  if (end != GzipEnd::kNotYet && end != GzipEnd::kWhole) Fail(source, source->gzipReader.problem);
  return got;
}

}  // namespace

ByteInput InputOfFd(int fd) {
  return {ReadFromFd, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd))};
}

bool OpenByteSource(const std::string& path, ByteSource* source, std::string* error) {
  source->noDescriptorLeft = false;
  const int fd = OpenForReading(path, error, &source->noDescriptorLeft);
  if (fd < 0) return false;
  source->fd = fd;
  // The first bytes tell gzip from plain text; a plain input hands them
  // out first and is then read straight into the caller's buffer.
  unsigned char first[2];
  std::size_t firstSize = 0;
  while (firstSize < sizeof first && !source->fileEnded) {
    const long got = ReadFd(fd, first + firstSize, sizeof first - firstSize);
    if (got < 0) {
      *error = std::string("reading failed: ") + std::strerror(errno);
      CloseByteSource(source);
      return false;
    }
    if (got == 0) source->fileEnded = true;
    firstSize += static_cast<std::size_t>(got);
  }
  source->gzip = StartsLikeGzip(first, firstSize);
  if (!source->gzip) {
    std::memcpy(source->start, first, firstSize);
    source->startSize = firstSize;
    return true;
  }
  if (!StartGzipReader(InputOfFd(fd), first, firstSize, kCompressedSize, &source->gzipReader,
                       error)) {
    CloseByteSource(source);
    return false;
  }
  return true;
}

void CloseByteSource(ByteSource* source) {
  EndGzipReader(&source->gzipReader);
  if (source->fd >= 0) CloseFd(source->fd);
  source->fd = -1;
}

bool SkipBytes(ByteSource* source, std::uint64_t count, std::string* error) {
  if (!source->gzip) {
    // What was read to tell the kind first, then a seek past the rest.
    if (count <= source->startSize) {
      const std::size_t left = source->startSize - static_cast<std::size_t>(count);
      std::memmove(source->start, source->start + count, left);
      source->startSize = left;
      return true;
    }
    if (!SeekFd(source->fd, count)) {
      *error = std::string("seeking failed: ") + std::strerror(errno);
      return false;
    }
    source->startSize = 0;
    source->fileEnded = false;
    return true;
  }
  std::vector<char> discard(1 << 16);
  while (count > 0) {
    const std::size_t want =
        count < discard.size() ? static_cast<std::size_t>(count) : discard.size();
    const std::size_t got = ReadBytes(source, discard.data(), want);
    if (got == 0) {
      *error = source->failed ? source->error : "the file is shorter than when it was read";
      return false;
    }
    count -= got;
  }
  return true;
}

std::size_t ReadBytes(ByteSource* source, char* to, std::size_t size) {
  if (source->failed || size == 0) return 0;
  if (source->gzip) return Inflate(source, to, size);
  // Plain: first what was read to tell the kind, then straight from the file.
  if (source->startSize > 0) {
    const std::size_t count = size < source->startSize ? size : source->startSize;
    std::memcpy(to, source->start, count);
    source->startSize -= count;
    std::memmove(source->start, source->start + count, source->startSize);
    return count;
  }
  if (source->fileEnded) return 0;
  const long got = ReadFd(source->fd, to, size);
  if (got < 0) {
    Fail(source, std::string("reading failed: ") + std::strerror(errno));
    return 0;
  }
  // A file that grows is read on: the end is where read(2) finds it now.
  if (got == 0) source->fileEnded = true;
  return static_cast<std::size_t>(got);
}

}  // namespace quillet::tools
