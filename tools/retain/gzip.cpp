// SPDX-License-Identifier: MIT
#include "gzip.h"

#include <zlib.h>

#include <vector>

namespace quillet::tools {
namespace {

// Size of the input and the output buffer alike, small enough that the casts to zlib's uInt lose
// nothing.
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kGzipWindowBits = 15 + 16;  // the largest window, in a gzip wrapper
constexpr int kMemoryLevel = 8;           // zlib's default

}  // namespace

// Reads from where `source` stands, so a file already read needs Rewind first. `target` stays open
// for FinishWrittenFile, and after a failure it may hold part of the output.
bool CompressToGzip(FileHandle& source, FileHandle& target, const std::string& originalName,
                    std::int64_t modificationTime, std::string& error) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    error = "zlib cannot start compressing";
    return false;
  }
  gz_header header{};
  // zlib keeps pointers to the header and the name, not copies, so both must outlive the deflate
  // calls that write them.
  std::vector<char> name(originalName.begin(), originalName.end());
  name.push_back('\0');
  header.name = reinterpret_cast<Bytef*>(name.data());
  // The header's field holds 32 bits; a time it cannot hold is left out.
  header.time = modificationTime > 0 && modificationTime <= 0xFFFFFFFFLL
                    ? static_cast<uLong>(modificationTime) : 0;
  deflateSetHeader(&stream, &header);

  std::vector<char> input(kChunk);
  std::vector<char> output(kChunk);
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    std::size_t got = 0;
    if (!ReadBytes(source, input.data(), input.size(), got, error)) {
      ok = false;
      break;
    }
    // Only an empty read marks the end, so the last pass has no input: it makes deflate write what
    // it still holds and the gzip trailer. An empty source takes just this pass.
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean more is waiting. With 600 KiB pending, the passes give 256,
    // 256 and 88 KiB, and the room left in the third ends the loop. If the output ended exactly at
    // a full buffer, the extra call may report Z_BUF_ERROR, which is harmless, so only
    // Z_STREAM_ERROR counts as failure.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      const int result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        error = "zlib failed while compressing";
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

// True does not mean whole: damaged or cut input also returns true and is told by `end`. If `take`
// returns false, reading stops with true and `end` unchanged.
bool DecompressGzip(FileHandle& source, const std::function<bool(const char*, std::size_t)>& take,
                    GzipEnd& end, std::string& error) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
    error = "zlib cannot start decompressing";
    return false;
  }
  std::vector<char> input(kChunk);
  std::vector<char> output(kChunk);
  bool membersEnded = false;  // at least one whole member read
  bool inMember = false;      // bytes read since the last member ended
  for (;;) {
    if (stream.avail_in == 0) {
      std::size_t got = 0;
      if (!ReadBytes(source, input.data(), input.size(), got, error)) {
        inflateEnd(&stream);
        return false;
      }
      if (got == 0) {
        // An empty file counts as cut, since no member has ended.
        end = membersEnded && !inMember ? GzipEnd::kWhole : GzipEnd::kCut;
        break;
      }
      stream.next_in = reinterpret_cast<Bytef*>(input.data());
      stream.avail_in = static_cast<uInt>(got);
      inMember = true;
    }
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = output.size() - stream.avail_out;
    // Handed over before `result` is judged, so bytes decoded ahead of damage still reach `take`.
    if (produced > 0 && !take(output.data(), produced)) break;
    if (result == Z_STREAM_END) {
      // Another member may follow, as gzip itself reads them: in order.
      membersEnded = true;
      inflateReset(&stream);
      // The reset keeps the unread input. Bytes left over must begin another member, and anything
      // else ends as kDamaged; with none left, an empty read next gives kWhole.
      inMember = stream.avail_in > 0;
    } else if (result == Z_MEM_ERROR) {
      error = "zlib ran out of memory while decompressing";
      inflateEnd(&stream);
      return false;
    } else if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_in == 0)) {
      end = GzipEnd::kDamaged;
      break;
    }
  }
  inflateEnd(&stream);
  return true;
}

}  // namespace quillet::tools
