// SPDX-License-Identifier: MIT
#include "input.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <zlib.h>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace quillet::reader {

namespace {

constexpr unsigned kReadSize = 1 << 17;

// Splits the input into lines at LF. A line is a view into the bytes at
// hand (the read buffer or the mapped window), or into `carry` when it
// spans two of them; both are reused.
struct LineReader {
  gzFile in = nullptr;
  MappedFile* mapped = nullptr;  // when set, read instead of `in`
  std::vector<char> buffer;
  const char* data = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool atEnd = false;
  std::string carry;
  bool carryHandedOut = false;
  std::string error;
};

// The next bytes of the input in `data`; false at the end or on an error.
bool Refill(LineReader* reader) {
  if (reader->mapped != nullptr) {
    std::size_t size = 0;
    if (NextWindow(reader->mapped, &reader->data, &size, &reader->error)) {
      reader->end = size;
      return true;
    }
    reader->atEnd = true;
    return false;
  }
  if (reader->buffer.empty()) reader->buffer.resize(kReadSize);
  reader->data = reader->buffer.data();
  const int got = gzread(reader->in, reader->buffer.data(), kReadSize);
  if (got > 0) {
    reader->end = static_cast<std::size_t>(got);
    return true;
  }
  int code = 0;
  const char* message = gzerror(reader->in, &code);
  if (got < 0) {
    reader->error = code == Z_ERRNO ? std::strerror(errno) : message;
  } else if (code != Z_OK) {
    // A gzip file cut short ends like any other, with the error kept.
    reader->error = message;
  }
  reader->atEnd = true;
  return false;
}

// The next line without its LF; `ended` is false for a last line that has
// no LF. False at the end of the input or on a read error.
bool NextLine(LineReader* reader, std::string_view* line, bool* ended) {
  if (reader->carryHandedOut) {
    reader->carry.clear();
    reader->carryHandedOut = false;
  }
  for (;;) {
    const char* from = reader->data + reader->begin;
    const std::size_t left = reader->end - reader->begin;
    const void* lf = left > 0 ? std::memchr(from, '\n', left) : nullptr;
    if (lf != nullptr) {
      const std::size_t length = static_cast<const char*>(lf) - from;
      reader->begin += length + 1;
      *ended = true;
      if (reader->carry.empty()) {
        *line = std::string_view(from, length);
      } else {
        reader->carry.append(from, length);
        reader->carryHandedOut = true;
        *line = reader->carry;
      }
      return true;
    }
    if (left > 0) reader->carry.append(from, left);
    reader->begin = reader->end = 0;
    if (!reader->atEnd && Refill(reader)) continue;
    if (reader->carry.empty()) return false;
    *ended = false;
    reader->carryHandedOut = true;
    *line = reader->carry;
    return true;
  }
}

bool Passes(const Filter& filter, const MessageLine& message, const CivilDate* date) {
  if (filter.hasThreshold && message.levelNumber <= filter.threshold) return false;
  if (!filter.hasFrom && !filter.hasTo) return true;
  if (date == nullptr) return false;
  const std::int64_t time = DaysSinceEpoch(*date) * 86400 + message.secondOfDay;
  return (!filter.hasFrom || time >= filter.from) && (!filter.hasTo || time < filter.to);
}

bool Filters(const Filter& filter) {
  return filter.messagesOnly || filter.hasThreshold || filter.hasFrom || filter.hasTo;
}

// The lines of a header block seen so far (path, HOST, IP, DATE), held
// until the block is whole; if it breaks off, they are other lines.
struct HeldLines {
  std::string lines[4];
  std::int64_t firstLine = 0;
  int count = 0;
  std::string_view host, ip;
  CivilDate date;
};

struct Reading {
  SourceState* source;
  const Filter* filter;
  Output* output;
  bool showAll;
  HeldLines held;
};

void Other(Reading* reading, std::int64_t line, std::string_view text) {
  if (reading->showAll) WriteOther(reading->output, *reading->source, line, text);
}

void ReleaseHeld(Reading* reading) {
  HeldLines& held = reading->held;
  for (int i = 0; i < held.count; ++i) Other(reading, held.firstLine + i, held.lines[i]);
  held.count = 0;
}

void Hold(HeldLines* held, std::int64_t line, std::string_view text) {
  if (held->count == 0) held->firstLine = line;
  held->lines[held->count++].assign(text.data(), text.size());
}

void CompleteHeader(Reading* reading) {
  HeldLines& held = reading->held;
  SourceState& source = *reading->source;
  std::string_view host, ip;
  ParseHostLine(held.lines[1], &host);
  ParseIpLine(held.lines[2], &ip);
  SetSourceHost(reading->output, &source, host, ip);
  StartDating(&source.dating, held.date);
  if (reading->showAll) {
    WriteOpening(reading->output, source, held.firstLine, held.lines[0], held.date);
  }
  held.count = 0;
}

// One line, `ended` by an LF or not (a last line cut short), as the text
// before its line end.
void TakeLine(Reading* reading, std::int64_t number, std::string_view text, bool ended) {
  HeldLines& held = reading->held;
  std::string_view field;
  switch (ended ? held.count : -1) {
    case 1:
      if (ParseHostLine(text, &field)) return Hold(&held, number, text);
      break;
    case 2:
      if (ParseIpLine(text, &field)) return Hold(&held, number, text);
      break;
    case 3:
      if (ParseDateLine(text, &held.date)) return Hold(&held, number, text);
      break;
    case 4:
      if (text.empty()) return CompleteHeader(reading);
      break;
  }
  ReleaseHeld(reading);
  MessageLine message;
  if (ended && ParseMessageLine(text, &message)) {
    CivilDate date;
    const bool dated = DateMessage(&reading->source->dating, message.secondOfDay, &date);
    if (Passes(*reading->filter, message, dated ? &date : nullptr)) {
      WriteMessage(reading->output, *reading->source, number, message, dated ? &date : nullptr);
    }
    return;
  }
  // Any other whole line may be the path that starts a header block.
  if (ended && !text.empty()) return Hold(&held, number, text);
  Other(reading, number, text);
}

}  // namespace

bool OpenInput(const std::string& path, Input* input, std::string* error) {
  int fd = -1;
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    fd = _dup(_fileno(stdin));
#else
    fd = dup(STDIN_FILENO);
#endif
  } else {
#if defined(_WIN32)
    // The live log holds write access, so reading must share writing; and
    // sharing deletion lets the file be renamed or compressed meanwhile.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *error = std::system_category().message(static_cast<int>(GetLastError()));
      while (!error->empty() && (error->back() == '\n' || error->back() == '\r' ||
                                 error->back() == '.' || error->back() == ' ')) {
        error->pop_back();
      }
      return false;
    }
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
#else
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  }
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // Standard input is read from where it stands, as a stream.
  if (path != "-" && MapPlainFile(fd, &input->mapped)) return true;
  const gzFile in = gzdopen(fd, "rb");
  if (in == nullptr) {
    *error = "cannot start reading";
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    return false;
  }
  gzbuffer(in, kReadSize);
  input->handle = in;
  return true;
}

void CloseInput(Input* input) {
  if (input->handle != nullptr) gzclose_r(static_cast<gzFile>(input->handle));
  input->handle = nullptr;
  CloseMappedFile(&input->mapped);
}

bool ReadRecords(Input& input, SourceState* source, const Filter& filter, Output* output,
                 std::string* error) {
  LineReader reader;
  reader.in = static_cast<gzFile>(input.handle);
  if (reader.in == nullptr) reader.mapped = &input.mapped;
  Reading reading{source, &filter, output, !Filters(filter), {}};
  std::string_view line;
  bool ended = false;
  std::int64_t number = 0;
  while (NextLine(&reader, &line, &ended)) {
    // The library ends its lines in CR LF; an LF alone ends a line too.
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    TakeLine(&reading, ++number, line, ended);
  }
  ReleaseHeld(&reading);
  if (!reader.error.empty()) {
    *error = reader.error;
    return false;
  }
  return true;
}

}  // namespace quillet::reader
