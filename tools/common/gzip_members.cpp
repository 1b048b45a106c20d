// SPDX-License-Identifier: MIT
#include "gzip_members.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

namespace quillet::tools {
namespace {

// Decompresses gzip input member after member with zlib, pulling compressed bytes through the
// caller's read function. StartGzipReader fills the buffer with the bytes already read and sets up
// the z_stream, ReadGzip is called until `end` is no longer kNotYet, and EndGzipReader frees the
// stream. Between calls the GzipReader carries the untaken input and the flags that tell whether a
// member or the whole input has ended.
constexpr std::size_t kMostAtOnce = 1u << 30;    // what one inflate call is given room for
constexpr int kGzipWindowBits = 16 + MAX_WBITS;  // a gzip wrapper, its header and check read

z_stream* StreamOf(GzipReader* reader) { return static_cast<z_stream*>(reader->stream); }

void Finish(GzipReader* reader, GzipEnd end, const std::string& problem) {
  // The first verdict stands; a later one cannot replace its reason.
  if (reader->end != GzipEnd::kNotYet) return;
  reader->end = end;
  reader->problem = problem;
}

// Where inflate stands in the input, counting bytes from 0.
std::uint64_t Offset(const GzipReader* reader, const z_stream* stream) {
  // With 262144 bytes before the buffer and inflate 10 bytes into it, this gives 262154.
  return reader->before + static_cast<std::uint64_t>(stream->next_in - reader->buffer.data());
}

// Reads on after the bytes inflate has not taken yet.
void Refill(GzipReader* reader, z_stream* stream) {
  const std::size_t kept = stream->avail_in;
  unsigned char* const buffer = reader->buffer.data();
  // memmove, because the kept bytes may overlap their new place.
  if (kept > 0 && stream->next_in != buffer) std::memmove(buffer, stream->next_in, kept);
  // Needs the old `filled`, so it comes before that is updated: with 262144 filled and 1 kept,
  // `before` grows by 262143, the position of the kept byte.
  reader->before += reader->filled - kept;
  std::string why;
  const long got =
      reader->input.read(reader->input.context, buffer + kept, reader->buffer.size() - kept, &why);
  if (got < 0) {
    Finish(reader, GzipEnd::kUnreadable, why);
    return;
  }
  if (got == 0) reader->inputEnded = true;
  reader->filled = kept + static_cast<std::size_t>(got);
  stream->next_in = buffer;
  stream->avail_in = static_cast<uInt>(reader->filled);
}

// zlib's reason for a damaged stream, in the tools' own words.
std::string DamageReason(const char* message) {
  // Matches zlib's message texts exactly; an unfamiliar or absent message falls through to the
  // general reason.
  const std::string_view text = message != nullptr ? message : "";
  if (text == "incorrect data check") return "checksum mismatch";
  if (text == "incorrect length check") return "length mismatch";
  if (text == "incorrect header check" || text == "unknown compression method" ||
      text == "unknown header flags set" || text == "header crc mismatch") {
    return "bad gzip header";
  }
  return "invalid compressed block";
}

}  // namespace

bool StartsLikeGzip(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

bool StartGzipReader(ByteInput input, const unsigned char* already, std::size_t alreadySize,
                     GzipReader* reader, std::string* error) {
  return StartGzipReader(input, already, alreadySize, kGzipPieceSize, reader, error);
}

// The reader must hold no live stream on entry, because the reset forgets the pointer without
// freeing it.
bool StartGzipReader(ByteInput input, const unsigned char* already, std::size_t alreadySize,
                     std::size_t pieceSize, GzipReader* reader, std::string* error) {
  *reader = GzipReader{};
  reader->input = input;
  reader->buffer.resize(alreadySize > pieceSize ? alreadySize : pieceSize);
  if (alreadySize > 0) std::memcpy(reader->buffer.data(), already, alreadySize);
  reader->filled = alreadySize;
  // Kept on the heap at one address, since zlib's inflate state points back to its z_stream.
  auto* stream = new z_stream();
  if (inflateInit2(stream, kGzipWindowBits) != Z_OK) {
    delete stream;
    *error = "out of memory while decompressing";
    return false;
  }
  stream->next_in = reader->buffer.data();
  stream->avail_in = static_cast<uInt>(alreadySize);
  reader->stream = stream;
  return true;
}

// Returns as soon as some output exists, so a count below `size` does not mean the end. The loop
// goes round again only while nothing has been written.
std::size_t ReadGzip(GzipReader* reader, char* to, std::size_t size) {
  if (reader->end != GzipEnd::kNotYet || size == 0) return 0;
  z_stream* const stream = StreamOf(reader);
  const uInt room = static_cast<uInt>(size < kMostAtOnce ? size : kMostAtOnce);
  stream->next_out = reinterpret_cast<Bytef*>(to);
  stream->avail_out = room;
  while (stream->avail_out == room && reader->end == GzipEnd::kNotYet) {
    if (stream->avail_in == 0 && !reader->inputEnded) {
      Refill(reader, stream);
      continue;
    }
    if (reader->memberEnded) {
      if (stream->avail_in == 0) {  // the input ends after a whole member
        Finish(reader, GzipEnd::kWhole, "");
        break;
      }
      // Another member follows only where the gzip magic starts it.
      if (stream->avail_in < 2 && !reader->inputEnded) {
        Refill(reader, stream);
        continue;
      }
      if (!StartsLikeGzip(stream->next_in, stream->avail_in)) {
        Finish(reader, GzipEnd::kDamaged,
               "unexpected bytes after the end of the compressed data at byte " +
                   std::to_string(Offset(reader, stream)));
        break;
      }
      // Readies inflate for a new member but leaves next_in and avail_in alone, so reading goes on
      // at the magic bytes.
      inflateReset(stream);
      reader->memberEnded = false;
    }
    // For an input without any bytes, inflate makes no progress and memberEnded is still false, so
    // the last branch below reports it as cut, not whole.
    const int status = inflate(stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      reader->memberEnded = true;
    } else if (status == Z_MEM_ERROR) {
      Finish(reader, GzipEnd::kUnreadable, "out of memory while decompressing");
    } else if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
      const std::string reason = DamageReason(stream->msg);
      std::uint64_t at = Offset(reader, stream);
      // A check is judged once its four bytes are read: the place to name
      // is where they start.
      if (reason == "checksum mismatch" || reason == "length mismatch") at -= 4;
      Finish(reader, GzipEnd::kDamaged,
             "the compressed data is damaged (" + reason + ") at byte " + std::to_string(at));
    } else if (stream->avail_in == 0 && stream->avail_out > 0 && reader->inputEnded) {
      // inflate took every byte and wants more, but the input has no more.
      Finish(reader, GzipEnd::kCut,
             "the compressed data ends early (the file is cut short) at byte " +
                 std::to_string(Offset(reader, stream)));
    }
  }
  // May be above 0 even when `end` was just set; the next call then returns 0.
  return room - stream->avail_out;
}

// May be called twice, as the pointer is cleared; `end` and `problem` stay readable.
void EndGzipReader(GzipReader* reader) {
  if (reader->stream != nullptr) {
    inflateEnd(StreamOf(reader));
    delete StreamOf(reader);
    reader->stream = nullptr;
  }
}

}  // namespace quillet::tools
