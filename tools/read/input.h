// SPDX-License-Identifier: MIT
// One input of qlog-read (a log file, plain or gzip, or standard input)
// taken apart into records, one at a time, without changing or locking the
// file: the first step of the reader's pipeline, which knows lines and
// records and nothing of how they are written (output.h). Lines are read
// into one buffer of fixed size; a line longer than it comes in pieces, so
// memory stays the same whatever the input holds.
#ifndef QUILLET_TOOLS_QLOG_READ_INPUT_H
#define QUILLET_TOOLS_QLOG_READ_INPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "lines.h"
#include "scan.h"

namespace quillet::tools {

// Lines up to this many bytes (with their line end) are held whole; a
// longer one is read in pieces of about this size.
#ifdef QUILLET_READ_LINE_BUFFER_SIZE
constexpr std::size_t kLineBufferSize = QUILLET_READ_LINE_BUFFER_SIZE;  // a test build's
#else
constexpr std::size_t kLineBufferSize = std::size_t{1} << 20;
#endif

// The texts of a message are views into the input's line buffer, which
// holds at least kLineSlack bytes more after any line: copies of a text
// may read up to 15 bytes past its end (and what they write there is
// written over).
constexpr std::size_t kLineSlack = 16;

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
  CivilDate date;         // a message's date, an opening's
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
  std::vector<char> bytes;        // its capacity and kLineSlack bytes more
  std::uint64_t startOffset = 0;  // where bytes[0] stands in the input
  std::size_t begin = 0;          // the next line starts here
  std::size_t end = 0;            // bytes read so far
  std::size_t scanned = 0;        // no LF in begin..scanned
  bool atEnd = false;             // the input gave its last byte
  bool inPieces = false;          // a long line is being handed out
};

// What the records of one input share: its name and the header block the
// lines follow, as the bytes the log holds. `version` changes whenever
// they do, for whatever a writer makes of them once and repeats.
struct SourceState {
  std::string file;
  bool hasHeader = false;
  std::string host;
  std::string ip;
  Dating dating;
  unsigned version = 0;
};

struct InputReading {
  ByteSource bytes;
  LineBuffer buffer;
  // The size the line buffer starts at and goes back to after a longer
  // line (at most kLineBufferSize); set before OpenInputReading.
  std::size_t bufferBase = kLineBufferSize;
  SourceState source;
  const Filter* filter = nullptr;
  bool parked = false;  // its file closed, its buffers given back (ParkInput)
  // A file read to its end when parked: what it had left, kept instead of
  // opening it again (ParkInput).
  std::string tail;
  bool hasTail = false;
  bool rereadWaiting = false;  // the waiting line is read again on resuming
  bool showAll = true;         // no filter: header blocks and other lines too
  // For a plain file still being written (--follow): at its end a last
  // line without its LF is left unread, and a header block not yet whole
  // is held, until more bytes come.
  bool holdTornEnd = false;
  HeldLines held;
  std::int64_t lineCount = 0;
  // A line that broke a header block, taken once the block's lines are out.
  bool waiting = false;
  std::string_view waitingText;
  std::uint64_t waitingOffset = 0;  // where it starts in the input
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
                      const Filter& filter, InputReading* reading, std::string* error);
// The next record that passes the filter; false at the end of the input
// (or on a read error: see InputError).
bool NextRecord(InputReading* reading, Record* record);
// The next piece of a record with `more`; `last` is set on its last piece.
std::string_view NextPiece(InputReading* reading, bool* last);
// Why reading stopped short, or empty.
const std::string& InputError(const InputReading& reading);
void CloseInputReading(InputReading* reading);
// For a file still being written: the end met is only where it stopped;
// the next NextRecord reads on from there, past what it had.
void ReadOnPastEnd(InputReading* reading);
// Moves an open reading to `to`; `from` is left with nothing to close.
void MoveInputReading(InputReading* from, InputReading* to);

// Where an input stands before a record, taken before NextRecord: enough
// to close the input's file and, once it is opened again, read that record
// again as it was. Small (a header block's lines are copied only while
// one is held), so that a timeline can keep one for every input while
// only a few files are open.
struct InputMark {
  std::uint64_t offset = 0;  // of the next line in the input's bytes (decompressed)
  std::int64_t lineCount = 0;
  Dating dating;
  LastClock clock;
  std::int64_t lastTime = 0;
  CivilDate timeDate;
  std::int64_t timeDays = 0;
  bool holding = false;  // the lines of a header block held: in `held`
  HeldLines held;
  bool waiting = false;
  std::uint64_t waitingOffset = 0;
  bool waitingEnded = false;
  bool waitingLong = false;
};
void MarkInput(const InputReading& reading, InputMark* mark);

// Closes the input's file and gives back its buffers, the reading set back
// to `mark`: the record read after the mark is read again after ResumeInput.
// A file already read to its end keeps what it has left from the mark on,
// when that is small (up to 8 KiB, and 8 MiB for all inputs at once), and
// is then never opened again: many small files cost one opening each.
void ParkInput(InputReading* reading, const InputMark& mark);

// Whether the line buffer holds more than its base size: a long line.
inline bool HoldsALongLine(const InputReading& reading) {
  return reading.buffer.bytes.size() > reading.bufferBase + kLineSlack;
}

// Opens a parked input's file again where its mark stood: a plain file by
// a seek, a gzip file by inflating it again from its start up to there
// (zlib's state of a stream is some 40 KiB, too much to keep for every
// input). False with the reason in `error`.
bool ResumeInput(InputReading* reading, std::string* error);

// Whether the next lines may be taken as a run of messages (NextRunMessage):
// nothing held back or waiting, no long line under way, and a date known
// for them.
inline bool CanTakeRun(const InputReading& reading) {
  return reading.held.count == 0 && reading.held.released < 0 && !reading.waiting &&
         !reading.buffer.inPieces && reading.source.dating.known;
}

// Whether a message passes the filter; `time` is the message's, when it is `dated`.
inline bool Passes(const Filter& filter, const MessageLine& message, bool dated,
                   std::int64_t time) {
  if (filter.hasThreshold && message.levelNumber <= filter.threshold) return false;
  if (!filter.hasFrom && !filter.hasTo) return true;
  if (!dated) return false;
  return (!filter.hasFrom || time >= filter.from) && (!filter.hasTo || time < filter.to);
}

enum class RunStep { kMessage, kFilteredOut, kEnd };

// The next line of a run of message lines, straight from the buffer, while
// CanTakeRun: kMessage with `message` and its `date` (the line number is
// `reading->lineCount`), kFilteredOut for a message the filter leaves out,
// kEnd at the first line that is anything else, or not yet whole in the
// buffer, which is left for NextRecord. Each line goes exactly the way
// NextRecord would take it; only the steps that cannot apply are left out.
// Inline: it is the step of nearly every line of a log.
inline RunStep NextRunMessage(InputReading* reading, MessageLine* message, CivilDate* date) {
  LineBuffer& buffer = reading->buffer;
  const char* const data = buffer.bytes.data();
  // The bytes past the buffer's end are there to read (kLineSlack).
  const std::size_t lf = FindLf(data + buffer.scanned, buffer.end - buffer.scanned);
  if (lf == std::string_view::npos) {
    buffer.scanned = buffer.end;
    return RunStep::kEnd;
  }
  const std::size_t at = buffer.scanned + lf;
  std::size_t length = at - buffer.begin;
  if (length > 0 && data[at - 1] == '\r') --length;
  if (!ParseMessageLine(std::string_view(data + buffer.begin, length), message, &reading->clock)) {
    buffer.scanned = at;  // no LF before it, which spares NextRecord the search
    return RunStep::kEnd;
  }
  buffer.begin = buffer.scanned = at + 1;
  ++reading->lineCount;
  DateMessage(&reading->source.dating, message->secondOfDay, date);
  if (!SameDate(*date, reading->timeDate)) {
    reading->timeDate = *date;
    reading->timeDays = DaysSinceEpoch(*date);
  }
  reading->lastTime = reading->timeDays * 86400 + message->secondOfDay;
  return Passes(*reading->filter, *message, true, reading->lastTime) ? RunStep::kMessage
                                                                     : RunStep::kFilteredOut;
}

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_INPUT_H
