// SPDX-License-Identifier: MIT
// The record of the open log and the module-wide state shared by the three
// entry points. Every entry point runs under os::CallLock, so none of this
// is touched by two calls at once.
#ifndef QUILLET_LOG_CONTEXT_H
#define QUILLET_LOG_CONTEXT_H

#include <cstddef>

#include "format/log_format.h"
#include "platform/platform.h"

namespace quillet {

struct LogContext {
  char dateText[20] = {};  // "2008/03/17": date of opening
  // dirPath + "server_20080317.log"
  char filePath[format::kPathFieldSize] = {};
  // working directory + "\log\" (or "/log/")
  char dirPath[format::kPathFieldSize] = {};
  os::LocalTime localTime = {};  // last read: at opening, then per message
  int threshold = 0;             // only levels above it are recorded
  char lineBuf[260] = {};        // the header block, then each message line
  os::FileHandle fileHandle = os::kInvalidFile;
  char ipText[16] = {};     // dotted IPv4 address, empty when unknown
  char hostName[256] = {};  // empty when unknown

  // Fills hostName and ipText; what cannot be found stays empty.
  void GetHostIdentity();
};

// The open log; nullptr while none is open.
extern LogContext* CurrentLog;

// The message being recorded: text1, three spaces, text2, CR LF. Large
// enough for every message whose line fits lineBuf.
inline constexpr std::size_t kMessageTextSize = sizeof(LogContext::lineBuf);
extern char MessageText[kMessageTextSize];

// The level names are format::kLevelNames (format/log_format.h).

// Closes the file of CurrentLog, if there is one, and releases the record.
void CloseCurrentLog();

}  // namespace quillet

#endif  // QUILLET_LOG_CONTEXT_H
