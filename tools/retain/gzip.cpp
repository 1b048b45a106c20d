// SPDX-License-Identifier: MIT
#include "gzip.h"

#include <zlib.h>

#include <vector>

namespace quillet::tools {
namespace {

// Streams a source through zlib into an open file as one gzip member, with one input and one
// output buffer however long the log is. Flushing and closing the target stay with the caller, as
// does discarding the partial output after a false return.
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kGzipWindowBits = 15 + 16;  // the largest window, in a gzip wrapper
constexpr int kMemoryLevel = 8;           // zlib's default

}  // namespace

bool CompressToGzip(ByteInput source, const std::string& originalName,
                    std::int64_t modificationTime, FileHandle* target, std::string* error) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    *error = "zlib cannot start compressing";
    return false;
  }
  gz_header header{};
  // zlib keeps pointers to the header and this name and reads them during deflate, so both must
  // outlive the loop below.
  std::vector<char> name(originalName.begin(), originalName.end());
  name.push_back('\0');
  header.name = reinterpret_cast<Bytef*>(name.data());
  // The header's field holds 32 bits; a time it cannot hold is left out.
  header.time = modificationTime > 0 && modificationTime <= 0xFFFFFFFFLL
                    ? static_cast<uLong>(modificationTime)
                    : 0;
  deflateSetHeader(&stream, &header);

  std::vector<char> input(kChunk);
  std::vector<char> output(kChunk);
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    const long read = source.read(source.context, reinterpret_cast<unsigned char*>(input.data()),
                                  input.size(), error);
    if (read < 0) {
      ok = false;
      break;
    }
    const std::size_t got = static_cast<std::size_t>(read);
    // Only an empty read ends the input: 600 KiB read in full chunks takes rounds of 256, 256, 88
    // and 0 KiB, the last writing the trailer.
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean more is pending, so deflate runs again; if nothing was, it
    // returns Z_BUF_ERROR, which is harmless here.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      const int result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        *error = "zlib failed while compressing";
        ok = false;
        break;
      }
      const std::size_t produced = output.size() - stream.avail_out;
      if (produced > 0 && !WriteAll(target, output.data(), produced, error)) {
        ok = false;
        break;
      }
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return ok;
}

// Borrows `file`, which must outlive the input, and reads from its current position, so a second
// pass needs Rewind first.
ByteInput InputOf(FileHandle* file) {
  ByteInput input;
  input.context = file;
  input.read = [](void* context, unsigned char* to, std::size_t size, std::string* error) -> long {
    std::size_t got = 0;
    if (!ReadBytes(static_cast<FileHandle*>(context), reinterpret_cast<char*>(to), size, &got,
                   error)) {
      return -1;
    }
    return static_cast<long>(got);
  };
  return input;
}

}  // namespace quillet::tools
