/*
 * Turns records of a log into output bytes, either one JSON object or one line of plain text each,
 * gathered in a shared block that goes out in large writes. A record is built by appending pieces
 * in order: fixed JSON syntax is copied raw, while strings and numbers pass through RapidJSON's
 * writer into the same block. Ending a record closes it and may flush, so a flush from there never
 * splits a record. What remains below the block size stays in memory until the caller flushes
 * after the last record.
 */
#include "qlog_read_output.h"

#include <cstring>

namespace quillet::reader {

namespace {

// A threshold for flushing, not a capacity: it is checked after a whole record, so the block can
// grow past it by up to that record's length.
constexpr std::size_t kBlockSize = 1 << 20;

void Raw(Output* output, std::string_view bytes) {
  char* at = output->block.Push(bytes.size());
  std::memcpy(at, bytes.data(), bytes.size());
}

// A JSON string, escaped by RapidJSON's writer.
void JsonString(Output* output, std::string_view utf8) {
  // The writer takes a single root value per document. Resetting it before each value lets many
  // separate values go into one block, with the punctuation between them added by Raw.
  output->strings.Reset(output->block);
  output->strings.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void JsonNumber(Output* output, std::int64_t number) {
  output->strings.Reset(output->block);
  output->strings.Int64(number);
}

// Holds for values from 0 to 99 only; 7 gives "07".
void TwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DD" at `at` (ten bytes).
void DateText(char* at, const CivilDate& date) {
  // The year goes out as two pairs: 2024 gives 20 and 24.
  TwoDigits(at, date.year / 100 % 100);
  TwoDigits(at + 2, date.year % 100);
  at[4] = '-';
  TwoDigits(at + 5, date.month);
  at[7] = '-';
  TwoDigits(at + 8, date.day);
}

// "hh:mm:ss" at `at` (eight bytes).
void TimeText(char* at, int secondOfDay) {
  // For example, 3725 gives 1, 62 % 60 = 2 and 5, so "01:02:05".
  TwoDigits(at, secondOfDay / 3600);
  at[2] = ':';
  TwoDigits(at + 3, secondOfDay / 60 % 60);
  at[5] = ':';
  TwoDigits(at + 6, secondOfDay % 60);
}

void JsonDate(Output* output, const CivilDate* date) {
  if (date == nullptr) {
    Raw(output, "null");
    return;
  }
  // Ten date bytes between two quotes, with no NUL, so the full array size is the length to write.
  char text[12] = {'"'};
  DateText(text + 1, *date);
  text[11] = '"';
  Raw(output, std::string_view(text, sizeof text));
}

// Without a date the whole value is null, and the time of day is dropped with it; the plain text
// form still shows the time.
void JsonDateTime(Output* output, const CivilDate* date, int secondOfDay) {
  if (date == nullptr) {
    Raw(output, "null");
    return;
  }
  char text[21] = {'"'};
  DateText(text + 1, *date);
  text[11] = 'T';
  TimeText(text + 12, secondOfDay);
  text[20] = '"';
  Raw(output, std::string_view(text, sizeof text));
}

// Leaves the object open for further fields; EndRecord adds the closing brace. The type is copied
// unescaped, so it must need no escaping.
void JsonStart(Output* output, std::string_view type, const SourceState& source,
               std::int64_t line) {
  Raw(output, "{\"type\":\"");
  Raw(output, type);
  Raw(output, "\",\"file\":");
  JsonString(output, source.file);
  Raw(output, ",\"line\":");
  JsonNumber(output, line);
}

void JsonHost(Output* output, const SourceState& source) {
  if (!source.hasHeader) {
    Raw(output, ",\"host\":null,\"ip\":null");
    return;
  }
  Raw(output, ",\"host\":");
  JsonString(output, source.host);
  Raw(output, ",\"ip\":");
  JsonString(output, source.ip);
}

// Plain text keeps one record on one line: a CR inside a text shows as \r.
void PlainText(Output* output, std::string_view utf8) {
  std::size_t from = 0;
  for (std::size_t cr = utf8.find('\r'); cr != std::string_view::npos;
       cr = utf8.find('\r', from)) {
    Raw(output, utf8.substr(from, cr - from));
    Raw(output, "\\r");
    from = cr + 1;
  }
  Raw(output, utf8.substr(from));
}

void EndRecord(Output* output) {
  if (output->mode == OutputMode::kJson) Raw(output, "}");
  Raw(output, "\n");
  if (output->block.GetSize() >= kBlockSize) FlushOutput(output);
}

}  // namespace

void WriteMessage(Output* output, const SourceState& source, std::int64_t line,
                  const MessageLine& message, const CivilDate* date) {
  // Both views are in use until the record is written, so each text has its own scratch string to
  // be decoded into.
  const std::string_view text1 = AsUtf8(*output->decoder, message.text1, &output->scratch1);
  const std::string_view text2 = AsUtf8(*output->decoder, message.text2, &output->scratch2);
  if (output->mode == OutputMode::kText) {
    char stamp[21];
    if (date != nullptr) {
      DateText(stamp, *date);
    } else {
      std::memcpy(stamp, "\?\?\?\?-\?\?-\?\?", 10);
    }
    stamp[10] = ' ';
    TimeText(stamp + 11, message.secondOfDay);
    stamp[19] = ' ';
    stamp[20] = ' ';
    Raw(output, std::string_view(stamp, sizeof stamp));
    Raw(output, message.level);
    Raw(output, "  ");
    PlainText(output, text1);
    Raw(output, "   ");
    PlainText(output, text2);
    EndRecord(output);
    return;
  }
  JsonStart(output, "message", source, line);
  JsonHost(output, source);
  Raw(output, ",\"date\":");
  // This is the date of the header, while "time" below carries the date passed in for this
  // message; the two can differ.
  JsonDate(output, source.dating.known ? &source.dating.headerDate : nullptr);
  Raw(output, ",\"time\":");
  JsonDateTime(output, date, message.secondOfDay);
  Raw(output, ",\"level\":");
  JsonString(output, message.level);
  Raw(output, ",\"level_number\":");
  JsonNumber(output, message.levelNumber);
  Raw(output, ",\"text1\":");
  JsonString(output, text1);
  Raw(output, ",\"text2\":");
  JsonString(output, text2);
  EndRecord(output);
}

void WriteOpening(Output* output, const SourceState& source, std::int64_t line,
                  std::string_view path, const CivilDate& date) {
  const std::string_view utf8Path = AsUtf8(*output->decoder, path, &output->scratch1);
  if (output->mode == OutputMode::kText) {
    char day[10];
    DateText(day, date);
    Raw(output, "-- opened ");
    PlainText(output, utf8Path);
    Raw(output, " on ");
    Raw(output, std::string_view(day, sizeof day));
    Raw(output, ", host ");
    PlainText(output, source.host);
    Raw(output, ", ip ");
    PlainText(output, source.ip);
    EndRecord(output);
    return;
  }
  JsonStart(output, "opening", source, line);
  Raw(output, ",\"path\":");
  JsonString(output, utf8Path);
  JsonHost(output, source);
  Raw(output, ",\"date\":");
  JsonDate(output, &date);
  EndRecord(output);
}

void WriteOther(Output* output, const SourceState& source, std::int64_t line,
                std::string_view text) {
  const std::string_view utf8 = AsUtf8(*output->decoder, text, &output->scratch1);
  if (output->mode == OutputMode::kText) {
    PlainText(output, utf8);
    EndRecord(output);
    return;
  }
  JsonStart(output, "other", source, line);
  Raw(output, ",\"text\":");
  JsonString(output, utf8);
  EndRecord(output);
}

// The block is cleared even when the write falls short, so those bytes are not retried; the failed
// flag stays set for the caller to check.
void FlushOutput(Output* output) {
  const std::size_t size = output->block.GetSize();
  if (size > 0 && std::fwrite(output->block.GetString(), 1, size, output->to) != size) {
    output->failed = true;
  }
  output->block.Clear();
}

}  // namespace quillet::reader
