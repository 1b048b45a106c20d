// SPDX-License-Identifier: MIT
// The writer, the last step of the reader's pipeline: every way a record
// is written is here, one JSON object per record or one line of plain text
// per record for people, gathered into large blocks before they go out.
// It takes records from input.h and nothing goes back the other way.
#ifndef QUILLET_TOOLS_QLOG_READ_OUTPUT_H
#define QUILLET_TOOLS_QLOG_READ_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "block.h"
#include "charset.h"
#include "input.h"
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
  int secondOfDay = -1;    // the time of day it shows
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

// What a writer makes once of an input's SourceState and repeats in its
// records, as UTF-8 and as JSON strings; made again when the state's
// version changes. A few are kept at once, by version, so that a timeline
// going from one input to another does not make them again each time.
struct SourceJson {
  unsigned version = 0;  // of the SourceState it was made of; 0: none
  std::string host;      // UTF-8
  std::string ip;
  std::string fileJson;       // "file":...
  std::string hostJson;       // ,"host":...,"ip":...
  std::string messagePrefix;  // {"type":"message","file":...,"line":
  MessageHead head;           // of its last message, while another input's is in Output::head
};
// More than a timeline holds open at once (timeline.h), so that each of
// those keeps its own.
constexpr std::size_t kSourceJsonKept = 256;

struct Output {
  OutputMode mode = OutputMode::kJson;
  std::FILE* to = nullptr;
  TextDecoder* decoder = nullptr;  // of the texts being written
  // A timeline's decoders, by DailyFile::decoder (empty: `decoder` alone).
  std::vector<TextDecoder*> decoders;
  bool failed = false;  // a write to `to` failed
  Block block;
  std::string scratch1, scratch2;  // decodings of the texts that are no UTF-8
  // A text written in pieces: the bytes of a character that the end of the
  // last piece cut in two, and that with the next piece before it.
  std::string carry;
  std::string joined;
  MessageHead head;  // of the input whose message was written last
  TextStamp stamp;
  SourceJson sources[kSourceJsonKept];  // by version, modulo their count
};

// The texts of `message` are views into the input's line buffer, with
// kLineSlack bytes to read past them.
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
// Writes `record` and, when it has more, the rest of it.
void CopyRecord(InputReading* reading, const Record& record, Output* output);

// Writes every record of the input that is left, as NextRecord and
// CopyRecord one after the other would, until the end of the input or a
// failed write.
void CopyAllRecords(InputReading* reading, Output* output);

// Writes out what is gathered; also done whenever a block is full.
void FlushOutput(Output* output);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_OUTPUT_H
