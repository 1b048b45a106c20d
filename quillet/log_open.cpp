// SPDX-License-Identifier: MIT
// LogOpen: starts the process-wide log. The steps, in order:
//   allocate the record and make it current (an earlier log is closed),
//   read the clock, derive <cwd>/log/ and <name>_YYYYMMDD.log,
//   open the file, look up the host, append the header block (on a line of
//   its own, even when the file's last line was cut short).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lifecycle.h"
#include "log_context.h"
#include "quillet/quillet.h"

namespace quillet {
namespace {

// The console text of a failed open, in GBK: "无法创建日志文件!\n".
constexpr char kOpenFailedMessage[] =
    "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE\xCE\xC4\xBC\xFE!\n";

using format::kHeaderFormat;

format::CivilDate DateOf(const os::LocalTime& t) { return {t.wYear, t.wMonth, t.wDay}; }

// A path that does not fit its field is never cut short: the field is left
// empty and the open fails.
bool BuildFolderPath(LogContext* log) {
  if (!os::ReadWorkingDirectory(log->dirPath, sizeof log->dirPath)) {
    log->dirPath[0] = '\0';
    return false;
  }
  const std::size_t length = std::strlen(log->dirPath);
  // A directory at a root ("/", "D:\\") already ends with the separator.
  const char* suffix = os::kLogFolderSuffix;
  if (length > 0 && log->dirPath[length - 1] == suffix[0]) ++suffix;
  const std::size_t suffixSize = std::strlen(suffix) + 1;
  if (length + suffixSize > sizeof log->dirPath) {
    log->dirPath[0] = '\0';
    return false;
  }
  std::memcpy(log->dirPath + length, suffix, suffixSize);
  return true;
}

bool BuildFilePath(LogContext* log, const char* name) {
  // A path that does not fit leaves the field empty.
  return format::FormatLogFilePath(log->filePath, sizeof log->filePath, log->dirPath, name,
                                   DateOf(log->localTime)) >= 0;
}

// The header block goes out whole with one write, also when a long path
// and a long host name make it larger than lineBuf. After a torn last line
// (a host killed in the middle of a write) it starts with CR LF, so that
// the path line is not glued to the fragment and readers still find it.
void WriteHeader(LogContext* log) {
  const char* lead = os::EndsMidLine(log->fileHandle) ? "\r\n" : "";
  const int length = std::snprintf(log->lineBuf, sizeof log->lineBuf, kHeaderFormat, lead,
                                   log->filePath, log->hostName, log->ipText, log->dateText);
  if (length < 0) return;
  const auto size = static_cast<std::size_t>(length);
  if (size < sizeof log->lineBuf) {
    os::AppendToFile(log->fileHandle, log->lineBuf, size);
    return;
  }
  char* whole = static_cast<char*>(std::malloc(size + 1));
  if (whole == nullptr) return;
  std::snprintf(whole, size + 1, kHeaderFormat, lead, log->filePath, log->hostName, log->ipText,
                log->dateText);
  os::AppendToFile(log->fileHandle, whole, size);
  std::free(whole);
}

int ReportOpenFailure() {
  std::fputs(kOpenFailedMessage, stdout);
  return 1;
}

}  // namespace
}  // namespace quillet

extern "C" int LogOpen(int level, std::string name) {
  using namespace quillet;
  os::CallLock lock;
  auto* log = new LogContext;  // std::bad_alloc leaves CurrentLog as it was
  CloseCurrentLog();
  CurrentLog = log;
  WatchLifecycle();

  log->threshold = level;
  os::ReadLocalTime(&log->localTime);
  format::FormatDateText(log->dateText, sizeof log->dateText, DateOf(log->localTime));

  if (!BuildFolderPath(log)) return ReportOpenFailure();
  os::MakeFolder(log->dirPath);  // usually there already; a failure shows in the open
  if (!BuildFilePath(log, name.c_str())) return ReportOpenFailure();
  log->fileHandle = os::OpenLogFile(log->filePath);
  if (log->fileHandle == os::kInvalidFile) return ReportOpenFailure();

  log->GetHostIdentity();
  WriteHeader(log);
  return 0;
}
