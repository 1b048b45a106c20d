// SPDX-License-Identifier: MIT
// One input of qlog-read (a log file, plain or gzip, or standard input)
// taken apart into records, one at a time, without changing or locking the
// file. Lines are read into one buffer of fixed size; a line longer than
// it comes in pieces, so memory stays the same whatever the input holds.
#ifndef QUILLET_TOOLS_QLOG_READ_INPUT_H
#define QUILLET_TOOLS_QLOG_READ_INPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "lines.h"
#include "output.h"

namespace quillet::tools {

// Lines up to this many bytes (with their line end) are held whole; a
// longer one is read in pieces of about this size.
#ifdef QUILLET_READ_LINE_BUFFER_SIZE
constexpr std::size_t kLineBufferSize = QUILLET_READ_LINE_BUFFER_SIZE;  // a test build's
#else
constexpr std::size_t kLineBufferSize = std::size_t{1} << 20;
#endif

// Which messages to write. With any of these set, only the messages that
// pass are written; header blocks and other lines are left out.
struct Filter {
  bool messagesOnly = false;
  bool hasThreshold = false;
  int threshold = 0;  // messages above it, as the library's threshold
  bool hasFrom = false;
  std::int64_t from = 0;  // seconds since 1970-01-01 in local time, inclusive
  bool hasTo = false;
  std::int64_t to = 0;  // exclusive
};

enum class RecordKind { kMessage, kOpening, kOther };

// One record, its texts views into the input's buffers: valid until the
// next call for the same input.
struct Record {
  RecordKind kind = RecordKind::kOther;
  std::int64_t line = 0;
  MessageLine message;  // a message
  bool dated = false;
  CivilDate date;  // a message's date, an opening's
  std::string_view text;  // an other line, or the path of an opening
  // A line longer than the buffer: `text` or the message's text2 is its
  // first piece, and NextPiece hands out the rest.
  bool more = false;
  // Where the record stands in time, seconds since 1970-01-01 in local
  // time: a message's own; a record without a date takes the time of the
  // one before it in its file.
  std::int64_t time = 0;
};

// The lines of a header block seen so far (path, HOST, IP, DATE), held
// until the block is whole; if it breaks off, they are other records.
struct HeldLines {
  std::string lines[4];
  std::int64_t firstLine = 0;
  int count = 0;
  int released = -1;  // while they go out as other records: the next one
  CivilDate date;
};

struct LineBuffer {
  std::vector<char> bytes;
  std::size_t begin = 0;  // the next line starts here
  std::size_t end = 0;  // bytes read so far
  std::size_t scanned = 0;  // no LF in begin..scanned
  bool atEnd = false;  // the input gave its last byte
  bool inPieces = false;  // a long line is being handed out
};

struct InputReading {
  ByteSource bytes;
  LineBuffer buffer;
  SourceState source;
  const Filter* filter = nullptr;
  Output* output = nullptr;  // makes the JSON that records of a header repeat
  bool showAll = true;  // no filter: header blocks and other lines too
  HeldLines held;
  std::int64_t lineCount = 0;
  // A line that broke a header block, taken once the block's lines are out.
  bool waiting = false;
  std::string_view waitingText;
  bool waitingEnded = false;
  bool waitingLong = false;
  LastClock clock;  // of the last message line
  std::int64_t lastTime = INT64_MIN;
  CivilDate timeDate;  // the date whose days since 1970 are `timeDays`
  std::int64_t timeDays = 0;
};

// Opens `path` ("-": standard input). `day` is the date its file name
// carries, used before the first header block. False with the reason in
// `error`.
bool OpenInputReading(const std::string& path, const std::optional<CivilDate>& day,
                      const Filter& filter, Output* output, InputReading* reading,
                      std::string* error);
// The next record that passes the filter; false at the end of the input
// (or on a read error: see InputError).
bool NextRecord(InputReading* reading, Record* record);
// The next piece of a record with `more`; `last` is set on its last piece.
std::string_view NextPiece(InputReading* reading, bool* last);
// Why reading stopped short, or empty.
const std::string& InputError(const InputReading& reading);
void CloseInputReading(InputReading* reading);

// Writes `record` and, when it has more, the rest of it.
void CopyRecord(InputReading* reading, const Record& record, Output* output);

// Writes every record of the input that is left, as NextRecord and
// CopyRecord one after the other would, until the end of the input or a
// failed write.
void CopyAllRecords(InputReading* reading, Output* output);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_INPUT_H
