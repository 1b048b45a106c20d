// SPDX-License-Identifier: MIT
// What qlog-read writes: one JSON object per record, or one line of plain
// text per record for people, gathered into large blocks before they go out.
#ifndef QUILLET_TOOLS_QLOG_READ_OUTPUT_H
#define QUILLET_TOOLS_QLOG_READ_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "json.h"
#include "lines.h"

namespace quillet::tools {

enum class OutputMode { kJson, kText };

// The start of a dated message record, up to the level:
// {"type":"message","file":...,"line":N,"host":...,"ip":...,"date":"...",
// "time":"YYYY-MM-DDThh:mm:ss. Made again when the input, its header or the
// date changes, or the line number takes another count of digits; the
// digits and the time of day are written over in place.
struct MessageHead {
  unsigned sourceVersion = 0;
  CivilDate header;
  CivilDate date;
  std::int64_t line = -1;  // the line number it shows, -1: made again first
  int secondOfDay = -1;  // the time of day it shows
  std::size_t digitsAt = 0;
  std::size_t digitCount = 0;
  std::size_t timeAt = 0;
  std::size_t size = 0;
  std::vector<char> text;  // `size` bytes and spare ones, so copies may go by 64
};

// "YYYY-MM-DD hh:mm:ss  " that starts a dated message line of --text, kept
// while the date and the second stay, as they do for many lines on end.
struct TextStamp {
  CivilDate date;
  int secondOfDay = -1;  // -1: made again first
  char text[32] = {};
};

struct Output {
  OutputMode mode = OutputMode::kJson;
  std::FILE* to = nullptr;
  TextDecoder* decoder = nullptr;
  bool failed = false;  // a write to `to` failed
  Block block;
  std::string scratch1, scratch2;  // decodings of the texts that are no UTF-8
  // A text written in pieces: the bytes of a character that the end of the
  // last piece cut in two, and that with the next piece before it.
  std::string carry;
  std::string joined;
  MessageHead head;
  TextStamp stamp;
  unsigned sourceVersions = 0;  // counts the changes of every SourceState
};

// What the records of one input share: its name and the header block the
// lines follow, as UTF-8 and as the JSON strings every record repeats.
struct SourceState {
  std::string file;
  bool hasHeader = false;
  std::string host;
  std::string ip;
  Dating dating;
  std::string fileJson;  // "file":...
  std::string hostJson;  // "host":...,"ip":...
  std::string messagePrefix;  // {"type":"message","file":...,"line":
  unsigned version = 0;  // changes whenever the above do
};

// Sets the name of the input, or the host and address of a header block.
void SetSourceFile(Output* output, SourceState* source, std::string_view file);
void SetSourceHost(Output* output, SourceState* source, std::string_view host,
                   std::string_view ip);

// The texts of `message` are views into the input's line buffer, which
// holds at least kLineSlack bytes more after any line: copies of a text
// may read up to 15 bytes past its end (and what they write there is
// written over).
constexpr std::size_t kLineSlack = 16;
void WriteMessage(Output* output, const SourceState& source, std::int64_t line,
                  const MessageLine& message, const CivilDate* date);
void WriteOpening(Output* output, const SourceState& source, std::int64_t line,
                  std::string_view path, const CivilDate& date);
void WriteOther(Output* output, const SourceState& source, std::int64_t line,
                std::string_view text);
// A record whose line is longer than the buffer, written in pieces: the
// start of the record, up to and with the first piece of its last text
// (the message's text2 so far, or the other line so far); then the
// pieces that follow; then its end.
void StartLongMessage(Output* output, const SourceState& source, std::int64_t line,
                      const MessageLine& message, const CivilDate* date);
void StartLongOther(Output* output, const SourceState& source, std::int64_t line,
                    std::string_view firstPiece);
void AddPiece(Output* output, std::string_view piece, bool last);
void EndLongRecord(Output* output);
// Writes out what is gathered; also done whenever a block is full.
void FlushOutput(Output* output);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_OUTPUT_H
