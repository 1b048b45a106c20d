// What qlog-read writes: one JSON object per record, or one line of plain
// text per record for people, gathered into large blocks before they go out.
#ifndef QUILLET_TOOLS_QLOG_READ_OUTPUT_H
#define QUILLET_TOOLS_QLOG_READ_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "qlog_read_charset.h"
#include "qlog_read_lines.h"

namespace quillet::reader {

enum class OutputMode { kJson, kText };

struct Output {
  OutputMode mode = OutputMode::kJson;
  std::FILE* to = nullptr;
  TextDecoder* decoder = nullptr;
  bool failed = false;  // a write to `to` failed
  rapidjson::StringBuffer block;
  rapidjson::Writer<rapidjson::StringBuffer> strings{block};  // escapes one string at a time
  std::string scratch1, scratch2;  // decodings of the texts that are no UTF-8
};

// What the records of one input share: its name and the header block the
// lines follow, already UTF-8.
struct SourceState {
  std::string file;
  bool hasHeader = false;
  std::string host;
  std::string ip;
  Dating dating;
};

void WriteMessage(Output* output, const SourceState& source, std::int64_t line,
                  const MessageLine& message, const CivilDate* date);
void WriteOpening(Output* output, const SourceState& source, std::int64_t line,
                  std::string_view path, const CivilDate& date);
void WriteOther(Output* output, const SourceState& source, std::int64_t line,
                std::string_view text);
// Writes out what is gathered; also done whenever a block is full.
void FlushOutput(Output* output);

}  // namespace quillet::reader

#endif  // QUILLET_TOOLS_QLOG_READ_OUTPUT_H
