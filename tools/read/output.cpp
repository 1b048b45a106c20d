// SPDX-License-Identifier: MIT
#include "output.h"

#include <cstring>
#include <utility>
#include <vector>

#include "date_text.h"
#include "json.h"
#include "level_text.h"
#include "scan.h"

namespace quillet::tools {

namespace {

constexpr std::size_t kBlockSize = 1 << 18;

void Raw(Output* output, std::string_view bytes) { Append(&output->block, bytes); }

void JsonString(Output* output, std::string_view utf8) {
  const std::size_t room = utf8.size() * kMaxEscapedSize + 2;
  char* const start = Extend(&output->block, room);
  char* at = start;
  *at++ = '"';
  at = PutEscaped(at, utf8);
  *at++ = '"';
  Shrink(&output->block, room - static_cast<std::size_t>(at - start));
}

// A text of the log as a JSON string. Most texts are plain ASCII, whose
// JSON string is the text between quotes; the rest is decoded and escaped.
void JsonText(Output* output, std::string_view text, std::string* scratch) {
  if (IsPlain(text)) {
    char* at = Extend(&output->block, text.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    return;
  }
  JsonString(output, AsUtf8(*output->decoder, text, scratch));
}

// ---- the common message, written in one piece ----------------------------
// A message whose texts are plain takes one reservation in the block and a
// cursor; nothing on its way calls out of line.

template <std::size_t N>
char* Put(char* at, const char (&literal)[N]) {
  std::memcpy(at, literal, N - 1);
  return at + N - 1;
}

// The parts of a record are short: copies of a fixed size, the last one
// overlapping the one before, cost less than a call to memcpy. Nothing is
// read outside `bytes`.
char* Put(char* at, std::string_view bytes) {
  const char* from = bytes.data();
  const std::size_t size = bytes.size();
  if (size >= 16) {
    for (std::size_t done = 0; done + 16 < size; done += 16) {
      std::memcpy(at + done, from + done, 16);
    }
    std::memcpy(at + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(at, from, 8);
    std::memcpy(at + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(at, from, 4);
    std::memcpy(at + size - 4, from + size - 4, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) at[i] = from[i];
  }
  return at + size;
}

// A text of a message line, sixteen bytes at a time: up to fifteen bytes
// past its end are read (see kLineSlack) and written, which the room
// at `at` must allow.
char* PutFromLine(char* at, std::string_view text) {
  for (std::size_t done = 0; done < text.size(); done += 16) {
    std::memcpy(at + done, text.data() + done, 16);
  }
  return at + text.size();
}

char* PutQuoted(char* at, std::string_view bytes) {
  *at++ = '"';
  at = Put(at, bytes);
  *at++ = '"';
  return at;
}

// `size` bytes of `from` by 64 at a time: up to 63 bytes more are read and
// written, which `from` and the room at `at` must allow. Few long moves
// cost less than many short ones for the long parts of a record.
char* PutPadded(char* at, const char* from, std::size_t size) {
  for (std::size_t done = 0; done < size; done += 64) std::memcpy(at + done, from + done, 64);
  return at + size;
}

void JsonNumber(Output* output, std::int64_t number) {
  char* const start = Extend(&output->block, 24);
  Shrink(&output->block, 24 - static_cast<std::size_t>(PutDecimal(start, number) - start));
}

void JsonDate(Output* output, const CivilDate* date) {
  if (date == nullptr) {
    Raw(output, "null");
    return;
  }
  char text[12] = {'"'};
  DateText(text + 1, *date);
  text[11] = '"';
  Raw(output, std::string_view(text, sizeof text));
}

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

// Escaped once into `to`, for every record that repeats it: in `to`'s own
// storage, grown by what the text may need (not by a block of its own,
// which a log of many openings would make and clear for each of them).
void EscapeInto(std::string_view utf8, std::string* to) {
  const std::size_t start = to->size();
  to->resize(start + utf8.size() * kMaxEscapedSize + 2);
  char* at = to->data() + start;
  *at++ = '"';
  at = PutEscaped(at, utf8);
  *at++ = '"';
  to->resize(static_cast<std::size_t>(at - to->data()));
}

// What the records of `source` repeat, made once per version of it.
const SourceJson& JsonOf(Output* output, const SourceState& source) {
  SourceJson& json = output->sources[source.version % kSourceJsonKept];
  if (json.version == source.version) return json;
  json.version = source.version;
  // A scratch of its own: the record being written may hold a decoding
  // in the writer's.
  std::string scratch;
  json.fileJson = "\"file\":";
  EscapeInto(AsUtf8(*output->decoder, source.file, &scratch), &json.fileJson);
  json.messagePrefix = "{\"type\":\"message\"," + json.fileJson + ",\"line\":";
  if (!source.hasHeader) {
    json.host.clear();
    json.ip.clear();
    json.hostJson = ",\"host\":null,\"ip\":null";
    return json;
  }
  json.host.assign(AsUtf8(*output->decoder, source.host, &scratch));
  json.ip.assign(AsUtf8(*output->decoder, source.ip, &scratch));
  json.hostJson = ",\"host\":";
  EscapeInto(json.host, &json.hostJson);
  json.hostJson += ",\"ip\":";
  EscapeInto(json.ip, &json.hostJson);
  return json;
}

// `prefix` is {"type":"...",
void JsonStart(Output* output, std::string_view prefix, const SourceState& source,
               std::int64_t line) {
  Raw(output, prefix);
  Raw(output, JsonOf(output, source).fileJson);
  Raw(output, ",\"line\":");
  JsonNumber(output, line);
}

// Plain text keeps one record on one line: a CR inside a text shows as \r.
void PlainText(Output* output, std::string_view utf8) {
  std::size_t from = 0;
  for (std::size_t cr = utf8.find('\r'); cr != std::string_view::npos; cr = utf8.find('\r', from)) {
    Raw(output, utf8.substr(from, cr - from));
    Raw(output, "\\r");
    from = cr + 1;
  }
  Raw(output, utf8.substr(from));
}

void EndRecord(Output* output) {
  if (output->mode == OutputMode::kJson) Raw(output, "}");
  Raw(output, "\n");
  if (output->block.size >= kBlockSize) FlushOutput(output);
}

void MakeHead(Output* output, MessageHead* head, const SourceState& source, std::int64_t line,
              const CivilDate& date, int secondOfDay) {
  const SourceJson& json = JsonOf(output, source);
  char digits[24];
  char stamp[64];
  const std::size_t digitCount = static_cast<std::size_t>(PutDecimal(digits, line) - digits);
  char* at = Put(stamp, ",\"date\":\"");
  DateText(at, source.dating.headerDate);
  at = Put(at + 10, "\",\"time\":\"");
  DateText(at, date);
  at[10] = 'T';
  TimeText(at + 11, secondOfDay);
  const std::size_t stampSize = static_cast<std::size_t>(at + 19 - stamp);

  std::vector<char>& text = head->text;
  text.clear();
  text.insert(text.end(), json.messagePrefix.begin(), json.messagePrefix.end());
  head->digitsAt = text.size();
  text.insert(text.end(), digits, digits + digitCount);
  text.insert(text.end(), json.hostJson.begin(), json.hostJson.end());
  text.insert(text.end(), stamp, stamp + stampSize);
  head->timeAt = text.size() - 8;
  head->size = text.size();
  text.resize(text.size() + 64);

  head->sourceVersion = source.version;
  head->header = source.dating.headerDate;
  head->date = date;
  head->line = line;
  head->digitCount = digitCount;
  head->secondOfDay = secondOfDay;
}

// The head of a message record for `line`, made or brought up to date.
MessageHead& HeadFor(Output* output, const SourceState& source, std::int64_t line,
                     const CivilDate& date, int secondOfDay) {
  MessageHead& head = output->head;
  if (head.sourceVersion != source.version) {
    // Another input's turn, in a timeline: the head goes to its input's
    // place among the kept ones, and this input's comes back from there if
    // it is kept, to be counted on rather than made again. One input alone
    // never gets here but first.
    if (head.sourceVersion != 0) {
      std::swap(head, output->sources[head.sourceVersion % kSourceJsonKept].head);
    }
    MessageHead& kept = output->sources[source.version % kSourceJsonKept].head;
    if (kept.sourceVersion == source.version) std::swap(head, kept);
  }
  if (head.sourceVersion != source.version || !SameDate(head.date, date) ||
      !SameDate(head.header, source.dating.headerDate)) {
    MakeHead(output, &head, source, line, date, secondOfDay);
    return head;
  }
  if (line != head.line) {
    char digits[24];
    const std::size_t count = static_cast<std::size_t>(PutDecimal(digits, line) - digits);
    if (count != head.digitCount) {
      MakeHead(output, &head, source, line, date, secondOfDay);
      return head;
    }
    std::memcpy(head.text.data() + head.digitsAt, digits, count);
    head.line = line;
  }
  if (secondOfDay != head.secondOfDay) {
    TimeText(head.text.data() + head.timeAt, secondOfDay);
    head.secondOfDay = secondOfDay;
  }
  return head;
}

// Lines mostly come one after another: once a record is out, its head
// is counted on to the next line, by one in its digits. Done then, not
// just before the head is copied: a wide load of bytes just stored one at
// a time would wait for them to reach the cache.
void CountHeadOn(MessageHead* head) {
  char* const digits = head->text.data() + head->digitsAt;
  std::size_t i = head->digitCount;
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {  // all nines: one digit more, so the head is made again
    head->line = -1;
    return;
  }
  ++digits[i - 1];
  ++head->line;
}

// ","level":"WRN","level_number":4,"text1":" for the eight named levels,
// each with room to be copied in three moves of 16 bytes. Made when the
// program is built: a table made at its first use is checked for on every call.
struct LevelPart {
  char text[48];
  std::size_t size;
};
struct LevelParts {
  LevelPart part[tools::kLevelNameCount] = {};
  constexpr LevelParts() {
    for (int i = 0; i < tools::kLevelNameCount; ++i) {
      LevelPart& to = part[i];
      const auto add = [&to](const char* text) {
        while (*text != '\0') to.text[to.size++] = *text++;
      };
      add("\",\"level\":\"");
      add(tools::kLevelNames[i]);
      add("\",\"level_number\":");
      to.text[to.size++] = static_cast<char>('0' + i);
      add(",\"text1\":\"");
    }
  }
};
constexpr LevelParts kLevelParts;
static_assert(sizeof "\",\"level\":\"NOTICE\",\"level_number\":3,\"text1\":\"" - 1 <=
              sizeof LevelPart{}.text);

bool IsNamedLevel(const MessageLine& message) {
  // "3", "-0" and "007" are numbers, written as they stand.
  return message.levelNumber >= 0 && message.levelNumber < tools::kLevelNameCount &&
         message.level[0] >= 'A' && message.level[0] <= 'Z';
}

// The level part of a named level; null for a number.
const LevelPart* NamedLevelPart(const MessageLine& message) {
  return IsNamedLevel(message) ? &kLevelParts.part[message.levelNumber] : nullptr;
}

// "WRN  " for the eight named levels of --text, each copied in one move of
// 16 bytes: a move of the level's own length would branch on it.
struct TextLevelParts {
  char text[tools::kLevelNameCount][16] = {};
  std::size_t size[tools::kLevelNameCount] = {};
  constexpr TextLevelParts() {
    for (int i = 0; i < tools::kLevelNameCount; ++i) {
      for (const char* name = tools::kLevelNames[i]; *name != '\0'; ++name) {
        text[i][size[i]++] = *name;
      }
      text[i][size[i]++] = ' ';
      text[i][size[i]++] = ' ';
    }
  }
};
constexpr TextLevelParts kTextLevelParts;

char* PutTextLevel(char* at, const MessageLine& message) {
  if (!IsNamedLevel(message)) return Put(Put(at, message.level), "  ");
  std::memcpy(at, kTextLevelParts.text[message.levelNumber], 16);
  return at + kTextLevelParts.size[message.levelNumber];
}

// A dated message in one reservation of the block: the head kept for its
// input, the level part, and the texts: as they are when plain, else
// decoded and escaped.
bool WriteDatedMessageJson(Output* output, const SourceState& source, std::int64_t line,
                           const MessageLine& message, const CivilDate* date) {
  if (date == nullptr) return false;
  std::string_view text1 = message.text1;
  std::string_view text2 = message.text2;
  // Where one text is not plain, most often the other one still is.
  const bool plain1 = message.plain || IsPlain(text1);
  const bool plain2 = message.plain || IsPlain(text2);
  // A decoding that put no byte needing an escape is copied as it is too.
  bool escapeFree1 = plain1, escapeFree2 = plain2;
  TextDecoder& decoder = *output->decoder;
  if (!plain1) text1 = AsUtf8NotingEscapes(decoder, text1, &output->scratch1, &escapeFree1);
  if (!plain2) text2 = AsUtf8NotingEscapes(decoder, text2, &output->scratch2, &escapeFree2);
  const std::size_t textRoom = (text1.size() + text2.size()) * kMaxEscapedSize;
  MessageHead& head = HeadFor(output, source, line, *date, message.secondOfDay);
  // Room for the head, the level part, both texts and the copies past them.
  const std::size_t bound = head.size + message.level.size() + textRoom + 192;
  char* const start = Extend(&output->block, bound);
  char* at = PutPadded(start, head.text.data(), head.size);
  if (const LevelPart* part = NamedLevelPart(message)) {
    std::memcpy(at, part->text, sizeof part->text);
    at += part->size;
  } else {
    at = Put(at, "\",\"level\":");
    at = PutQuoted(at, message.level);
    at = Put(at, ",\"level_number\":");
    at = PutDecimal(at, message.levelNumber);
    at = Put(at, ",\"text1\":\"");
  }
  at = plain1 ? PutFromLine(at, text1) : escapeFree1 ? Put(at, text1) : PutEscaped(at, text1);
  static constexpr char kBetween[16] = "\",\"text2\":\"";
  std::memcpy(at, kBetween, sizeof kBetween);
  at += sizeof "\",\"text2\":\"" - 1;
  at = plain2 ? PutFromLine(at, text2) : escapeFree2 ? Put(at, text2) : PutEscaped(at, text2);
  std::memcpy(at, "\"}\n", 4);
  at += 3;
  Shrink(&output->block, bound - static_cast<std::size_t>(at - start));
  CountHeadOn(&head);
  return true;
}

// Everything of a message record before its text2.
void MessageJsonStart(Output* output, const SourceState& source, std::int64_t line,
                      const MessageLine& message, const CivilDate* date) {
  JsonStart(output, "{\"type\":\"message\",", source, line);
  Raw(output, JsonOf(output, source).hostJson);
  Raw(output, ",\"date\":");
  JsonDate(output, source.dating.known ? &source.dating.headerDate : nullptr);
  Raw(output, ",\"time\":");
  JsonDateTime(output, date, message.secondOfDay);
  // A level is a name or a decimal number: nothing in it needs escaping.
  Raw(output, ",\"level\":\"");
  Raw(output, message.level);
  Raw(output, "\",\"level_number\":");
  JsonNumber(output, message.levelNumber);
  Raw(output, ",\"text1\":");
  JsonText(output, message.text1, &output->scratch1);
  Raw(output, ",\"text2\":");
}

void WriteMessageJson(Output* output, const SourceState& source, std::int64_t line,
                      const MessageLine& message, const CivilDate* date) {
  if (WriteDatedMessageJson(output, source, line, message, date)) {
    if (output->block.size >= kBlockSize) FlushOutput(output);
    return;
  }
  MessageJsonStart(output, source, line, message, date);
  JsonText(output, message.text2, &output->scratch2);
  EndRecord(output);
}

// Everything of a message line for people before its text2.
void MessageTextStart(Output* output, const MessageLine& message, const CivilDate* date) {
  const std::string_view text1 = AsUtf8(*output->decoder, message.text1, &output->scratch1);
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
}

// A text for people as it is, but for its CRs: at most twice its size.
char* PutShowingCr(char* at, std::string_view utf8) {
  for (;;) {
    const void* cr = std::memchr(utf8.data(), '\r', utf8.size());
    if (cr == nullptr) return Put(at, utf8);
    const std::size_t before = static_cast<std::size_t>(static_cast<const char*>(cr) - utf8.data());
    at = Put(at, utf8.substr(0, before));
    at = Put(at, "\\r");
    utf8.remove_prefix(before + 1);
  }
}

const char* StampFor(TextStamp* stamp, const CivilDate& date, int secondOfDay) {
  if (stamp->secondOfDay < 0 || !SameDate(stamp->date, date)) {
    DateText(stamp->text, date);
    stamp->text[10] = ' ';
    stamp->text[19] = ' ';
    stamp->text[20] = ' ';
    stamp->date = date;
    stamp->secondOfDay = -1;
  }
  if (stamp->secondOfDay != secondOfDay) {
    TimeText(stamp->text + 11, secondOfDay);
    stamp->secondOfDay = secondOfDay;
  }
  return stamp->text;
}

// A dated message line for people in one reservation of the block: a text
// of printable ASCII as it is, any other decoded, with its CRs shown.
void WriteDatedMessageText(Output* output, const MessageLine& message, const CivilDate& date) {
  std::string_view text1 = message.text1;
  std::string_view text2 = message.text2;
  const bool plain1 = message.plain || IsPlain(text1);
  const bool plain2 = message.plain || IsPlain(text2);
  if (!plain1) text1 = AsUtf8(*output->decoder, text1, &output->scratch1);
  if (!plain2) text2 = AsUtf8(*output->decoder, text2, &output->scratch2);
  // Room for the stamp, the level, both texts and the copies past them.
  const std::size_t bound = 64 + message.level.size() + 2 * (text1.size() + text2.size());
  char* const start = Extend(&output->block, bound);
  std::memcpy(start, StampFor(&output->stamp, date, message.secondOfDay), 21);
  char* at = PutTextLevel(start + 21, message);
  at = plain1 ? PutFromLine(at, text1) : PutShowingCr(at, text1);
  at = Put(at, "   ");
  at = plain2 ? PutFromLine(at, text2) : PutShowingCr(at, text2);
  *at++ = '\n';
  Shrink(&output->block, bound - static_cast<std::size_t>(at - start));
  if (output->block.size >= kBlockSize) FlushOutput(output);
}

}  // namespace

void WriteMessage(Output* output, const SourceState& source, std::int64_t line,
                  const MessageLine& message, const CivilDate* date) {
  if (output->mode == OutputMode::kJson) {
    WriteMessageJson(output, source, line, message, date);
    return;
  }
  if (date != nullptr) {
    WriteDatedMessageText(output, message, *date);
    return;
  }
  MessageTextStart(output, message, date);
  PlainText(output, AsUtf8(*output->decoder, message.text2, &output->scratch2));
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
    const SourceJson& json = JsonOf(output, source);
    PlainText(output, json.host);
    Raw(output, ", ip ");
    PlainText(output, json.ip);
    EndRecord(output);
    return;
  }
  JsonStart(output, "{\"type\":\"opening\",", source, line);
  Raw(output, ",\"path\":");
  JsonString(output, utf8Path);
  Raw(output, JsonOf(output, source).hostJson);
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
  JsonStart(output, "{\"type\":\"other\",", source, line);
  Raw(output, ",\"text\":");
  JsonString(output, utf8);
  EndRecord(output);
}

void StartLongMessage(Output* output, const SourceState& source, std::int64_t line,
                      const MessageLine& message, const CivilDate* date) {
  if (output->mode == OutputMode::kJson) {
    MessageJsonStart(output, source, line, message, date);
    Raw(output, "\"");
  } else {
    MessageTextStart(output, message, date);
  }
  output->carry.clear();
  AddPiece(output, message.text2, false);
}

void StartLongOther(Output* output, const SourceState& source, std::int64_t line,
                    std::string_view firstPiece) {
  if (output->mode == OutputMode::kJson) {
    JsonStart(output, "{\"type\":\"other\",", source, line);
    Raw(output, ",\"text\":\"");
  }
  output->carry.clear();
  AddPiece(output, firstPiece, false);
}

void AddPiece(Output* output, std::string_view piece, bool last) {
  std::string_view bytes = piece;
  if (!output->carry.empty()) {
    output->joined.assign(output->carry);
    output->joined.append(piece.data(), piece.size());
    output->carry.clear();
    bytes = output->joined;
  }
  std::size_t used = 0;
  const std::string_view utf8 =
      PieceAsUtf8(*output->decoder, bytes, last, &output->scratch1, &used);
  output->carry.assign(bytes.data() + used, bytes.size() - used);
  if (output->mode == OutputMode::kJson) {
    AppendEscaped(&output->block, utf8);
  } else {
    PlainText(output, utf8);
  }
  if (output->block.size >= kBlockSize) FlushOutput(output);
}

void EndLongRecord(Output* output) {
  if (output->mode == OutputMode::kJson) Raw(output, "\"");
  EndRecord(output);
}

void CopyRecord(InputReading* reading, const Record& record, Output* output) {
  const SourceState& source = reading->source;
  switch (record.kind) {
    case RecordKind::kOpening:
      WriteOpening(output, source, record.line, record.text, record.date);
      return;
    case RecordKind::kMessage:
      if (!record.more) {
        WriteMessage(output, source, record.line, record.message,
                     record.dated ? &record.date : nullptr);
        return;
      }
      StartLongMessage(output, source, record.line, record.message,
                       record.dated ? &record.date : nullptr);
      break;
    case RecordKind::kOther:
      if (!record.more) {
        WriteOther(output, source, record.line, record.text);
        return;
      }
      StartLongOther(output, source, record.line, record.text);
      break;
  }
  bool last = false;
  while (!last) {
    const std::string_view piece = NextPiece(reading, &last);
    AddPiece(output, piece, last);
  }
  EndLongRecord(output);
}

namespace {

// Message lines one after another, straight from the input's buffer to
// the block, for as long as each line at hand is a whole message.
void CopyRunOfMessages(InputReading* reading, Output* output) {
  MessageLine message;
  CivilDate date;
  while (!output->failed) {
    const RunStep step = NextRunMessage(reading, &message, &date);
    if (step == RunStep::kEnd) return;
    if (step == RunStep::kMessage) {
      WriteMessage(output, reading->source, reading->lineCount, message, &date);
    }
  }
}

}  // namespace

void CopyAllRecords(InputReading* reading, Output* output) {
  Record record;
  while (!output->failed) {
    if (CanTakeRun(*reading)) {
      CopyRunOfMessages(reading, output);
      if (output->failed) return;
    }
    if (!NextRecord(reading, &record)) return;
    CopyRecord(reading, record, output);
  }
}

void FlushOutput(Output* output) {
  const std::size_t size = output->block.size;
  if (size > 0 && !output->failed &&
      std::fwrite(output->block.bytes.data(), 1, size, output->to) != size) {
    output->failed = true;
  }
  output->block.size = 0;
}

}  // namespace quillet::tools
