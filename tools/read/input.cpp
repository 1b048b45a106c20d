// SPDX-License-Identifier: MIT
#include "input.h"

#include <cstring>
#include <utility>

#include "scan.h"

namespace quillet::tools {

namespace {

// Counts every change of every input's SourceState, so that no two states
// ever share a version.
unsigned NewSourceVersion() {
  static unsigned versions = 0;
  return ++versions;
}

// ---- lines ---------------------------------------------------------------

enum class Got { kEnd, kLine, kFirstPiece };

// Line buffers of the base size a timeline gives its inputs, kept once
// freed for the next input that opens: a buffer freed and taken again for
// every file makes the allocator give memory back and fault it in again.
std::vector<std::vector<char>>& FreeBuffers() {
  static std::vector<std::vector<char>> buffers;
  return buffers;
}
constexpr std::size_t kFreeBuffersKept = 16;
constexpr std::size_t kPooledBufferSize = std::size_t{1} << 16;

std::vector<char> TakeBuffer(std::size_t size) {
  std::vector<std::vector<char>>& free = FreeBuffers();
  for (std::size_t i = free.size(); i-- > 0;) {
    if (free[i].size() != size) continue;
    std::vector<char> buffer = std::move(free[i]);
    free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
    return buffer;
  }
  return std::vector<char>(size);
}

void GiveBack(std::vector<char>* buffer) {
  std::vector<std::vector<char>>& free = FreeBuffers();
  // Buffers of a base size only: one grown for a long line is not kept.
  if (free.size() < kFreeBuffersKept && !buffer->empty() &&
      buffer->size() <= kPooledBufferSize + kLineSlack) {
    free.push_back(std::move(*buffer));
  }
  std::vector<char>().swap(*buffer);
}

// The tails parked inputs keep (ParkInput), and their bytes all together.
constexpr std::uint64_t kMostKeptTail = 8 << 10;
constexpr std::uint64_t kMostKeptTails = 8 << 20;
std::uint64_t& KeptTails() {
  static std::uint64_t bytes = 0;
  return bytes;
}

std::size_t Capacity(const LineBuffer& buffer) { return buffer.bytes.size() - kLineSlack; }

// Moves the unread bytes to the front of the buffer and reads more after
// them; marks the end when the input gives no more. A buffer grown for a
// long line goes back to its base size once what it holds fits there.
void Fill(InputReading* reading) {
  LineBuffer& buffer = reading->buffer;
  const std::size_t kept = buffer.end - buffer.begin;
  buffer.startOffset += buffer.begin;
  if (Capacity(buffer) > reading->bufferBase && kept <= reading->bufferBase / 2 &&
      !buffer.inPieces) {
    std::vector<char> smaller = TakeBuffer(reading->bufferBase + kLineSlack);
    if (kept > 0) std::memcpy(smaller.data(), buffer.bytes.data() + buffer.begin, kept);
    buffer.bytes.swap(smaller);
  } else if (buffer.begin > 0 && kept > 0) {
    std::memmove(buffer.bytes.data(), buffer.bytes.data() + buffer.begin, kept);
  }
  buffer.scanned -= buffer.begin;
  buffer.begin = 0;
  buffer.end = kept;
  const std::size_t got =
      ReadBytes(&reading->bytes, buffer.bytes.data() + kept, Capacity(buffer) - kept);
  if (got == 0) buffer.atEnd = true;
  buffer.end += got;
}

// Whether the buffer is full with no line end in it: a line that does not
// fit. It grows, up to kLineBufferSize, for such a line: true when it did.
bool FullOfOneLine(const LineBuffer& buffer) {
  return buffer.begin == 0 && buffer.end == Capacity(buffer);
}
bool Grow(LineBuffer* buffer) {
  const std::size_t capacity = Capacity(*buffer);
  if (capacity >= kLineBufferSize) return false;
  const std::size_t grown = capacity * 2 < kLineBufferSize ? capacity * 2 : kLineBufferSize;
  buffer->bytes.resize(grown + kLineSlack);
  return true;
}

// The bytes before the next LF: true with `begin` past the LF.
bool TakeUpToLf(LineBuffer* buffer, std::string_view* text) {
  const char* const data = buffer->bytes.data();
  const void* lf = std::memchr(data + buffer->scanned, '\n', buffer->end - buffer->scanned);
  if (lf == nullptr) {
    buffer->scanned = buffer->end;
    return false;
  }
  const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
  std::size_t length = at - buffer->begin;
  // The library ends its lines in CR LF; an LF alone ends a line too.
  if (length > 0 && data[at - 1] == '\r') --length;
  *text = std::string_view(data + buffer->begin, length);
  buffer->begin = buffer->scanned = at + 1;
  return true;
}

// All the bytes at hand as one piece of a long line, but a CR at their
// end: it may be the CR of the line's CR LF, which the next bytes tell.
std::string_view TakeAll(LineBuffer* buffer) {
  const char* const data = buffer->bytes.data();
  std::size_t end = buffer->end;
  if (!buffer->atEnd && end - buffer->begin > 1 && data[end - 1] == '\r') --end;
  const std::string_view piece(data + buffer->begin, end - buffer->begin);
  buffer->begin = buffer->scanned = end;
  return piece;
}

// The next line without its line end, `ended` false for a last line with
// no LF; or the first piece of a line that does not fit the buffer.
Got NextLine(InputReading* reading, std::string_view* text, bool* ended) {
  LineBuffer& buffer = reading->buffer;
  for (;;) {
    if (TakeUpToLf(&buffer, text)) {
      *ended = true;
      return Got::kLine;
    }
    if (buffer.atEnd) {
      if (buffer.begin == buffer.end) return Got::kEnd;
      if (reading->holdTornEnd && !reading->bytes.gzip) return Got::kEnd;
      *text = TakeAll(&buffer);
      *ended = false;
      return Got::kLine;
    }
    if (FullOfOneLine(buffer) && !Grow(&buffer)) {
      *text = TakeAll(&buffer);
      *ended = false;
      buffer.inPieces = true;
      return Got::kFirstPiece;
    }
    Fill(reading);
  }
}

std::string_view NextLinePiece(InputReading* reading, bool* last) {
  LineBuffer& buffer = reading->buffer;
  *last = true;
  if (!buffer.inPieces) return {};
  std::string_view piece;
  for (;;) {
    if (TakeUpToLf(&buffer, &piece)) break;
    if (buffer.atEnd || (FullOfOneLine(buffer) && !Grow(&buffer))) {
      piece = TakeAll(&buffer);
      *last = buffer.atEnd && buffer.begin == buffer.end;
      if (*last) break;
      return piece;
    }
    Fill(reading);
  }
  buffer.inPieces = false;
  return piece;
}

// ---- records -------------------------------------------------------------

bool Filters(const Filter& filter) {
  return filter.messagesOnly || filter.hasThreshold || filter.hasFrom || filter.hasTo;
}

void Hold(HeldLines* held, std::int64_t line, std::string_view text) {
  if (held->count == 0) held->firstLine = line;
  held->lines[held->count++].assign(text.data(), text.size());
}

// Whether a line carries the header block on: true when it was taken.
bool ContinueHeader(InputReading* reading, std::string_view text, Record* record, bool* complete) {
  HeldLines& held = reading->held;
  std::string_view field;
  *complete = false;
  switch (held.count) {
    case 1:
      if (!ParseHostLine(text, &field)) return false;
      break;
    case 2:
      if (!ParseIpLine(text, &field)) return false;
      break;
    case 3:
      if (!ParseDateLine(text, &held.date)) return false;
      break;
    default:
      if (!text.empty()) return false;
      std::string_view host, ip;
      ParseHostLine(held.lines[1], &host);
      ParseIpLine(held.lines[2], &ip);
      SourceState& source = reading->source;
      source.host.assign(host.data(), host.size());
      source.ip.assign(ip.data(), ip.size());
      source.hasHeader = true;
      source.version = NewSourceVersion();
      StartDating(&reading->source.dating, held.date);
      record->kind = RecordKind::kOpening;
      record->line = held.firstLine;
      record->text = held.lines[0];
      record->date = held.date;
      record->dated = true;
      record->more = false;
      held.count = 0;
      *complete = true;
      return true;
  }
  Hold(&held, reading->lineCount, text);
  return true;
}

// Drops the rest of a long line that is not written.
void SkipPieces(InputReading* reading) {
  bool last = false;
  while (!last) NextLinePiece(reading, &last);
}

// A line as a record: a message, else other; or held, as it may be the
// path that starts a header block. False when it makes no record now.
bool TakeLine(InputReading* reading, std::string_view text, bool ended, bool isLong,
              Record* record) {
  record->line = reading->lineCount;
  record->text = text;
  record->more = isLong;
  record->dated = false;
  // A long line is a message when its first piece shows the time, the
  // level and both gaps; the rest of it is then text2.
  if ((ended || isLong) && ParseMessageLine(text, &record->message, &reading->clock)) {
    record->kind = RecordKind::kMessage;
    record->dated =
        DateMessage(&reading->source.dating, record->message.secondOfDay, &record->date);
    if (record->dated) {
      // The days of a date once per date, not once per line.
      if (!SameDate(record->date, reading->timeDate)) {
        reading->timeDate = record->date;
        reading->timeDays = DaysSinceEpoch(record->date);
      }
      reading->lastTime = reading->timeDays * 86400 + record->message.secondOfDay;
    }
    if (Passes(*reading->filter, record->message, record->dated, reading->lastTime)) {
      return true;
    }
  } else if (ended && !text.empty()) {
    Hold(&reading->held, reading->lineCount, text);
    return false;
  } else {
    record->kind = RecordKind::kOther;
    if (reading->showAll) return true;
  }
  if (isLong) SkipPieces(reading);
  return false;
}

}  // namespace

bool OpenInputReading(const std::string& path, const std::optional<CivilDate>& day,
                      const Filter& filter, InputReading* reading, std::string* error) {
  if (!OpenByteSource(path, &reading->bytes, error)) return false;
  // Bytes past the lines, which the LF search and copies of a text may read over.
  if (reading->bufferBase > kLineBufferSize) reading->bufferBase = kLineBufferSize;
  reading->buffer.bytes = TakeBuffer(reading->bufferBase + kLineSlack);
  reading->filter = &filter;
  reading->showAll = !Filters(filter);
  reading->source.file = path;
  reading->source.version = NewSourceVersion();
  if (day) {
    StartDating(&reading->source.dating, *day);
    reading->lastTime = DaysSinceEpoch(*day) * 86400;
  }
  return true;
}

bool NextRecord(InputReading* reading, Record* record) {
  HeldLines& held = reading->held;
  for (;;) {
    if (held.released >= 0) {
      // The lines of a header block that broke off, each an other record.
      const int i = held.released++;
      if (held.released == held.count) held.released = -1, held.count = 0;
      if (!reading->showAll) continue;
      record->kind = RecordKind::kOther;
      record->line = held.firstLine + i;
      record->text = held.lines[i];
      record->more = false;
      record->dated = false;
      record->time = reading->lastTime;
      return true;
    }
    std::string_view text;
    bool ended = false;
    bool isLong = false;
    if (reading->waiting) {
      reading->waiting = false;
      text = reading->waitingText;
      ended = reading->waitingEnded;
      isLong = reading->waitingLong;
    } else {
      const Got got = NextLine(reading, &text, &ended);
      if (got == Got::kEnd) {
        if (held.count == 0 || (reading->holdTornEnd && !reading->bytes.gzip)) return false;
        held.released = 0;
        continue;
      }
      isLong = got == Got::kFirstPiece;
      ++reading->lineCount;
      if (held.count > 0) {
        bool complete = false;
        if (ended && ContinueHeader(reading, text, record, &complete)) {
          if (!complete || !reading->showAll) continue;
          record->time = reading->lastTime;
          return true;
        }
        // The block broke off: its lines go out first, then this one.
        reading->waiting = true;
        reading->waitingText = text;
        reading->waitingOffset =
            reading->buffer.startOffset +
            static_cast<std::uint64_t>(text.data() - reading->buffer.bytes.data());
        reading->waitingEnded = ended;
        reading->waitingLong = isLong;
        held.released = 0;
        continue;
      }
    }
    if (!TakeLine(reading, text, ended, isLong, record)) continue;
    record->time = reading->lastTime;
    return true;
  }
}

std::string_view NextPiece(InputReading* reading, bool* last) {
  return NextLinePiece(reading, last);
}

const std::string& InputError(const InputReading& reading) { return reading.bytes.error; }

void CloseInputReading(InputReading* reading) {
  CloseByteSource(&reading->bytes);
  GiveBack(&reading->buffer.bytes);
  if (reading->hasTail) KeptTails() -= reading->tail.size();
  std::string().swap(reading->tail);
  reading->hasTail = false;
}

void MarkInput(const InputReading& reading, InputMark* mark) {
  const LineBuffer& buffer = reading.buffer;
  mark->offset = buffer.startOffset + buffer.begin;
  mark->lineCount = reading.lineCount;
  mark->dating = reading.source.dating;
  mark->clock = reading.clock;
  mark->lastTime = reading.lastTime;
  mark->timeDate = reading.timeDate;
  mark->timeDays = reading.timeDays;
  mark->holding = reading.held.count > 0 || reading.held.released >= 0;
  if (mark->holding) mark->held = reading.held;
  mark->waiting = reading.waiting;
  mark->waitingOffset = reading.waitingOffset;
  mark->waitingEnded = reading.waitingEnded;
  mark->waitingLong = reading.waitingLong;
}

void ParkInput(InputReading* reading, const InputMark& mark) {
  // What a file read to its end has left from where reading resumes.
  LineBuffer& before = reading->buffer;
  const std::uint64_t from = mark.waiting ? mark.waitingOffset : mark.offset;
  const auto left = [&] { return before.startOffset + before.end - from; };
  // A small file is mostly in the buffer whole, its end not yet seen: one
  // read more tells, and spares it an opening each time its turn comes.
  while (!before.atEnd && from >= before.startOffset && left() <= kMostKeptTail &&
         before.end < Capacity(before)) {
    const std::size_t got =
        ReadBytes(&reading->bytes, before.bytes.data() + before.end, Capacity(before) - before.end);
    if (got == 0) before.atEnd = true;
    before.end += got;
  }
  const std::uint64_t kept = left();
  // At most the base size, so that it reads from the buffer as from the file.
  // None for a file still being written: its end is only where it stops now.
  if (!reading->holdTornEnd && before.atEnd && from >= before.startOffset &&
      kept <= kMostKeptTail && kept <= reading->bufferBase &&
      KeptTails() + kept <= kMostKeptTails) {
    reading->tail.assign(before.bytes.data() + (from - before.startOffset), kept);
    reading->hasTail = true;
    KeptTails() += kept;
  }
  // Its reason, should it have ended on an error, stays.
  ByteSource ended;
  ended.failed = reading->bytes.failed;
  ended.error = reading->bytes.error;
  ended.fileEnded = true;
  CloseByteSource(&reading->bytes);
  reading->bytes = std::move(ended);
  GiveBack(&reading->buffer.bytes);
  reading->buffer = LineBuffer();
  reading->buffer.startOffset = mark.offset;
  reading->lineCount = mark.lineCount;
  reading->source.dating = mark.dating;
  reading->clock = mark.clock;
  reading->lastTime = mark.lastTime;
  reading->timeDate = mark.timeDate;
  reading->timeDays = mark.timeDays;
  if (mark.holding) {
    reading->held = mark.held;
  } else {
    reading->held.count = 0;
    reading->held.released = -1;
  }
  reading->waiting = mark.waiting;
  reading->rereadWaiting = mark.waiting;
  reading->waitingText = {};
  reading->waitingOffset = mark.waitingOffset;
  reading->waitingEnded = mark.waitingEnded;
  reading->waitingLong = mark.waitingLong;
  reading->parked = true;
}

bool ResumeInput(InputReading* reading, std::string* error) {
  LineBuffer& buffer = reading->buffer;
  const std::uint64_t at = reading->rereadWaiting ? reading->waitingOffset : buffer.startOffset;
  if (reading->hasTail) {
    // All it has left is here: the buffer holds it, and the input is at its end.
    buffer.bytes = TakeBuffer(reading->bufferBase + kLineSlack);
    std::memcpy(buffer.bytes.data(), reading->tail.data(), reading->tail.size());
    buffer.end = reading->tail.size();
    buffer.atEnd = true;
    KeptTails() -= reading->tail.size();
    std::string().swap(reading->tail);
    reading->hasTail = false;
  } else {
    reading->bytes = ByteSource();
    if (!OpenByteSource(reading->source.file, &reading->bytes, error)) return false;
    if (!SkipBytes(&reading->bytes, at, error)) {
      CloseByteSource(&reading->bytes);
      return false;
    }
    buffer.bytes = TakeBuffer(reading->bufferBase + kLineSlack);
  }
  buffer.startOffset = at;
  reading->parked = false;
  if (reading->rereadWaiting) {
    reading->rereadWaiting = false;
    std::string_view text;
    bool ended = false;
    const Got got = NextLine(reading, &text, &ended);
    if (got == Got::kEnd || ended != reading->waitingEnded ||
        (got == Got::kFirstPiece) != reading->waitingLong) {
      *error = "the file changed while it was closed";
      CloseInputReading(reading);
      return false;
    }
    reading->waitingText = text;
  }
  return true;
}

void ReadOnPastEnd(InputReading* reading) {
  reading->buffer.atEnd = false;
  reading->bytes.fileEnded = false;
}

void MoveInputReading(InputReading* from, InputReading* to) {
  *to = std::move(*from);
  from->bytes.fd = -1;
  from->bytes.gzipReader.stream = nullptr;
}

}  // namespace quillet::tools
