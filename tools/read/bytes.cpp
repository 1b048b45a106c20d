// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <zlib.h>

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

// Fills `compressed` with the next bytes of the file, after what inflate
// has not taken yet. False at the end of the file or on an error.
bool ReadCompressed(ByteSource* source, z_stream* stream) {
  const std::size_t kept = stream->avail_in;
  std::uint8_t* const buffer = source->compressed.data();
  if (kept > 0 && stream->next_in != buffer) std::memmove(buffer, stream->next_in, kept);
  source->compressedBefore += source->compressedSize - kept;
  const long got = ReadFd(source->fd, buffer + kept, source->compressed.size() - kept);
  if (got < 0) {
    Fail(source, std::string("reading failed: ") + std::strerror(errno));
    return false;
  }
  if (got == 0) source->fileEnded = true;
  source->compressedSize = kept + static_cast<std::size_t>(got);
  stream->next_in = buffer;
  stream->avail_in = static_cast<uInt>(source->compressedSize);
  return got > 0;
}

// Where inflate stands in the file, counting bytes from 0.
std::uint64_t CompressedOffset(const ByteSource* source, const z_stream* stream) {
  return source->compressedBefore + (stream->next_in - source->compressed.data());
}

// zlib's reason for a damaged stream, in the tool's own words.
std::string DamageReason(const char* message) {
  const std::string_view text = message != nullptr ? message : "";
  if (text == "incorrect data check") return "checksum mismatch";
  if (text == "incorrect length check") return "length mismatch";
  if (text == "incorrect header check" || text == "unknown compression method" ||
      text == "unknown header flags set" || text == "header crc mismatch") {
    return "bad gzip header";
  }
  return "invalid compressed block";
}

std::size_t Inflate(ByteSource* source, char* to, std::size_t size) {
  z_stream* const stream = static_cast<z_stream*>(source->stream);
  stream->next_out = reinterpret_cast<Bytef*>(to);
  stream->avail_out = static_cast<uInt>(size);
  while (stream->avail_out == size && !source->failed) {
    if (stream->avail_in == 0 && !source->fileEnded) {
      ReadCompressed(source, stream);
      continue;
    }
    if (source->memberEnded) {
      if (stream->avail_in == 0) break;  // the file ends after a whole member
      // Another member follows only where the gzip magic starts it.
      if (stream->avail_in < 2 && !source->fileEnded) {
        ReadCompressed(source, stream);
        continue;
      }
      if (stream->avail_in < 2 || stream->next_in[0] != 0x1F || stream->next_in[1] != 0x8B) {
        Fail(source, "unexpected bytes after the end of the compressed data at byte " +
                         std::to_string(CompressedOffset(source, stream)));
        break;
      }
      inflateReset(stream);
      source->memberEnded = false;
    }
    const int status = inflate(stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      source->memberEnded = true;
    } else if (status == Z_MEM_ERROR) {
      Fail(source, "out of memory while decompressing");
    } else if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
      const std::string reason = DamageReason(stream->msg);
      std::uint64_t at = CompressedOffset(source, stream);
      // A checksum or length is judged once its four bytes are read: the
      // place to name is where they start.
      if (reason == "checksum mismatch" || reason == "length mismatch") at -= 4;
      Fail(source, "the compressed data is damaged (" + reason + ") at byte " + std::to_string(at));
    } else if (stream->avail_in == 0 && stream->avail_out > 0 && source->fileEnded) {
      // inflate took every byte and wants more, but the file has no more.
      Fail(source, "the compressed data ends early (the file is cut short) at byte " +
                       std::to_string(CompressedOffset(source, stream)));
    }
  }
  return size - stream->avail_out;
}

}  // namespace

bool OpenByteSource(const std::string& path, ByteSource* source, std::string* error) {
  source->noDescriptorLeft = false;
  const int fd = OpenForReading(path, error, &source->noDescriptorLeft);
  if (fd < 0) return false;
  source->fd = fd;
  // The first bytes tell gzip from plain text; a plain input hands them
  // out first and is then read straight into the caller's buffer.
  source->compressed.resize(kCompressedSize);
  while (source->compressedSize < 2 && !source->fileEnded) {
    const long got = ReadFd(fd, source->compressed.data() + source->compressedSize,
                            source->compressed.size() - source->compressedSize);
    if (got < 0) {
      *error = std::string("reading failed: ") + std::strerror(errno);
      CloseByteSource(source);
      return false;
    }
    if (got == 0) source->fileEnded = true;
    source->compressedSize += static_cast<std::size_t>(got);
  }
  source->gzip =
      source->compressedSize >= 2 && source->compressed[0] == 0x1F && source->compressed[1] == 0x8B;
  if (!source->gzip) return true;
  auto* stream = new z_stream();
  // 16 + the largest window: a gzip member, its header and checksum checked.
  if (inflateInit2(stream, 16 + MAX_WBITS) != Z_OK) {
    delete stream;
    *error = "out of memory while decompressing";
    CloseByteSource(source);
    return false;
  }
  stream->next_in = source->compressed.data();
  stream->avail_in = static_cast<uInt>(source->compressedSize);
  source->stream = stream;
  return true;
}

void CloseByteSource(ByteSource* source) {
  if (source->stream != nullptr) {
    auto* stream = static_cast<z_stream*>(source->stream);
    inflateEnd(stream);
    delete stream;
    source->stream = nullptr;
  }
  if (source->fd >= 0) CloseFd(source->fd);
  source->fd = -1;
}

bool SkipBytes(ByteSource* source, std::uint64_t count, std::string* error) {
  if (!source->gzip) {
    // What was read to tell the kind first, then a seek past the rest.
    if (count <= source->compressedSize) {
      const std::size_t left = source->compressedSize - static_cast<std::size_t>(count);
      std::memmove(source->compressed.data(), source->compressed.data() + count, left);
      source->compressedSize = left;
      return true;
    }
    if (!SeekFd(source->fd, count)) {
      *error = std::string("seeking failed: ") + std::strerror(errno);
      return false;
    }
    source->compressedSize = 0;
    std::vector<unsigned char>().swap(source->compressed);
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
  if (source->gzip) return Inflate(source, to, size);
  if (source->failed || size == 0) return 0;
  // Plain: first what was read to tell the kind, then straight from the file.
  if (source->compressedSize > 0) {
    const std::size_t count = size < source->compressedSize ? size : source->compressedSize;
    std::memcpy(to, source->compressed.data(), count);
    source->compressedSize -= count;
    std::memmove(source->compressed.data(), source->compressed.data() + count,
                 source->compressedSize);
    if (source->compressedSize == 0) {
      source->compressed.clear();
      source->compressed.shrink_to_fit();
    }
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
