// SPDX-License-Identifier: MIT
// Reading a gzip file as gzip itself reads it: any number of members one
// after another, each checked against its CRC-32 and length, and each after
// the first begun by the magic bytes 1F 8B. Every tool that reads a .log.gz
// reads it here, so that all of them judge a file alike: what it holds, and
// whether it is whole, cut short or damaged.
//
// The bytes come from a function the caller gives, so the same reading
// serves a descriptor, a Windows handle or memory; it reads in pieces of a
// fixed size (256 KiB unless the caller says less), whatever the size of
// the file.
#ifndef QUILLET_TOOLS_GZIP_MEMBERS_H
#define QUILLET_TOOLS_GZIP_MEMBERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::tools {

// Where bytes come from: `read` puts up to `size` bytes at `to` and returns
// how many, 0 at the end of the input, or -1 on an error with the reason in
// words in `*error` (as it is to be shown: "reading failed: Input/output
// error", say).
struct ByteInput {
  long (*read)(void* context, unsigned char* to, std::size_t size, std::string* error) = nullptr;
  void* context = nullptr;
};

// How a gzip input ended, once it has been read to its end.
enum class GzipEnd {
  kNotYet,      // still being read
  kWhole,       // one or more whole members, and nothing after them
  kCut,         // it ends inside a member (or holds no byte at all): the rest is missing
  kDamaged,     // bytes that are no gzip data, a member whose check fails, or bytes
                // after the last member that start no new one
  kUnreadable,  // the input could not be read (or zlib ran out of memory)
};

struct GzipReader {
  ByteInput input;
  void* stream = nullptr;             // zlib's z_stream
  std::vector<unsigned char> buffer;  // compressed bytes that inflate has not taken yet
  std::size_t filled = 0;             // bytes in `buffer`
  std::uint64_t before = 0;           // bytes of the input before `buffer`
  bool memberEnded = false;           // between two members
  bool inputEnded = false;            // `read` said the end
  GzipEnd end = GzipEnd::kNotYet;
  // For an input that is not whole, why, with the place in the compressed
  // input counted in bytes from 0 (for a check, where its four bytes start):
  //   "the compressed data is damaged (checksum mismatch) at byte N" (also
  //     "length mismatch", "bad gzip header", "invalid compressed block")
  //   "the compressed data ends early (the file is cut short) at byte N"
  //   "unexpected bytes after the end of the compressed data at byte N"
  //   the input's own reason, for kUnreadable
  std::string problem;
};

// Whether bytes begin as gzip data does (1F 8B).
bool StartsLikeGzip(const unsigned char* bytes, std::size_t size);

// Starts reading `input` from where it stands. `already` holds bytes the
// caller has read from it first (to tell gzip by them, say); they are read
// before the rest. `pieceSize` is how much of the input is held at once
// (a reader of many files at once asks for less). False (with the reason)
// when zlib cannot start.
constexpr std::size_t kGzipPieceSize = 1 << 18;
bool StartGzipReader(ByteInput input, const unsigned char* already, std::size_t alreadySize,
                     GzipReader* reader, std::string* error);
bool StartGzipReader(ByteInput input, const unsigned char* already, std::size_t alreadySize,
                     std::size_t pieceSize, GzipReader* reader, std::string* error);

// Up to `size` decompressed bytes at `to`; 0 once the input has been read to
// its end or as far as it can be, where `reader->end` says how it ended and
// `reader->problem` why it is not whole. Every byte that was decoded before
// a fault is handed out first, as gzip -dc writes it.
std::size_t ReadGzip(GzipReader* reader, char* to, std::size_t size);

void EndGzipReader(GzipReader* reader);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_GZIP_MEMBERS_H
