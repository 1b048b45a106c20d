// SPDX-License-Identifier: MIT
// Log2Print: records one message. The steps, in order:
//   filter by level, read the clock,
//   MessageText = text1 + "   " + text2 + "\r\n",
//   lineBuf     = "hh:mm:ss" + "   " + level name + "   " + MessageText,
//   append lineBuf to the file with one write, then echo MessageText on
//   stdout. The file comes first: a console that blocks or kills the host
//   (a full pipe, a pipe without a reader) must not keep the line out.
// An ordinary message touches no heap; one too long for the fixed buffers is
// built whole in one heap block instead of being cut.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_context.h"
#include "quillet/quillet.h"

namespace quillet {
namespace {

using format::kGap;
using format::kGapLength;
using format::kTimeLength;
// The widest level text: a name, or the decimal number of a level outside
// the table, such as "-2147483648".
constexpr std::size_t kLevelTextSize = 12;

struct Text {
  const char* data;
  std::size_t length;
};

// A text is used up to its first NUL, as its C view reads.
Text ViewOf(const std::string& s) {
  const void* nul = std::memchr(s.data(), '\0', s.size());
  const std::size_t length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - s.data())
                     : s.size();
  return {s.data(), length};
}

// The level's name, or its decimal number when the table has no entry.
Text LevelTextOf(int level, char (&number)[kLevelTextSize]) {
  if (level >= 0 && level < format::kLevelCount) {
    return {format::kLevelNames[level], format::kLevelNameLengths.length[level]};
  }
  const int length = std::snprintf(number, sizeof number, "%d", level);
  return {number, static_cast<std::size_t>(length)};
}

char* Put(char* out, const char* data, std::size_t length) {
  std::memcpy(out, data, length);
  return out + length;
}

char* PutTwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// "text1   text2\r\n" and its NUL; returns the length without the NUL.
std::size_t FormatMessage(char* out, Text text1, Text text2) {
  char* p = Put(out, text1.data, text1.length);
  p = Put(p, kGap, kGapLength);
  p = Put(p, text2.data, text2.length);
  p = Put(p, format::kLineEnd, format::kLineEndLength);
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

// "hh:mm:ss   LVL   "; returns its length.
std::size_t FormatLinePrefix(char* out, const os::LocalTime& t, Text level) {
  char* p = PutTwoDigits(out, t.wHour);
  *p++ = ':';
  p = PutTwoDigits(p, t.wMinute);
  *p++ = ':';
  p = PutTwoDigits(p, t.wSecond);
  p = Put(p, kGap, kGapLength);
  p = Put(p, level.data, level.length);
  p = Put(p, kGap, kGapLength);
  return static_cast<std::size_t>(p - out);
}

// Everything after the filter, kept out of Log2Print so that a filtered-out
// call runs no more than the lock and one comparison.
[[gnu::noinline]] void RecordMessage(LogContext* log, int level, const std::string& text1,
                                     const std::string& text2) {
  os::ReadLocalTime(&log->localTime);
  const Text first = ViewOf(text1);
  const Text second = ViewOf(text2);
  char number[kLevelTextSize];
  const Text levelText = LevelTextOf(level, number);

  const std::size_t messageLength =
      first.length + kGapLength + second.length + format::kLineEndLength;
  const std::size_t prefixLength = kTimeLength + kGapLength + levelText.length + kGapLength;
  const std::size_t lineLength = prefixLength + messageLength;

  char* line = log->lineBuf;
  char* message = MessageText;
  char* spill = nullptr;
  if (lineLength >= sizeof log->lineBuf) {
    // Too long for the fixed buffers: the line is built in one heap block
    // and the message is its tail.
    spill = static_cast<char*>(std::malloc(lineLength + 1));
    if (spill == nullptr) return;
    line = spill;
    message = spill + prefixLength;
  }

  FormatMessage(message, first, second);
  FormatLinePrefix(line, log->localTime, levelText);
  if (message != line + prefixLength) std::memcpy(line + prefixLength, message, messageLength + 1);

  if (log->fileHandle != os::kInvalidFile) os::AppendToFile(log->fileHandle, line, lineLength);
  os::EchoToConsole(log->fileHandle, message, messageLength);
  if (spill != nullptr) std::free(spill);  // an ordinary message makes no allocator call at all
}

}  // namespace
}  // namespace quillet

extern "C" void Log2Print(int level, std::string text1, std::string text2) {
  using namespace quillet;
  os::CallLock lock;
  LogContext* log = CurrentLog;
  if (log == nullptr || level <= log->threshold) return;
  RecordMessage(log, level, text1, text2);
}
