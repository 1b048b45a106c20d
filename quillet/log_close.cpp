// SPDX-License-Identifier: MIT
// LogClose: closes the log file and releases the record. Nothing is
// written to the file on closing.
#include <cstdio>

#include "log_context.h"
#include "quillet/quillet.h"

namespace quillet {

void CloseCurrentLog() {
  LogContext* log = CurrentLog;
  if (log == nullptr) return;
  // A log opened without a file has no handle to close.
  if (log->fileHandle != os::kInvalidFile) os::CloseLogFile(log->fileHandle);
  CurrentLog = nullptr;
  delete log;
}

}  // namespace quillet

extern "C" void LogClose() {
  using namespace quillet;
  os::CallLock lock;
  if (CurrentLog == nullptr) {
    std::printf("LastErr:%ld\n", os::LastErrorCode());
    return;
  }
  CloseCurrentLog();
}
