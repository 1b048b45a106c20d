// SPDX-License-Identifier: MIT
// LogOpen: starts the process-wide log. The steps, in order:
//   allocate the record and make it current (an earlier log is closed),
//   read the clock, derive <cwd>/log/ and <name>_YYYYMMDD.log,
//   open the file, look up the host, append the header block (on a line of
//   its own, even when the file's last line was cut short).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_context.h"
#include "quillet/quillet.h"

namespace quillet {
namespace {

// The console text of a failed open, in GBK: "无法创建日志文件!\n".
constexpr char kOpenFailedMessage[] =
    "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xC8\xD5\xD6\xBE\xCE\xC4\xBC\xFE!\n";

constexpr char kDateFormat[] = "%4d/%.2d/%.2d";
constexpr char kFileFormat[] = "%s%s_%04d%02d%02d.log";
// The first %s is the CR LF that ends a torn last line, or nothing.
constexpr char kHeaderFormat[] = "%s%s\r\nHOST:\t%s\r\nIP  :\t%s\r\nDATE:\t%s\r\n\r\n";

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
  const os::LocalTime& t = log->localTime;
  const int length = std::snprintf(log->filePath, sizeof log->filePath, kFileFormat, log->dirPath,
                                   name, t.wYear, t.wMonth, t.wDay);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof log->filePath) {
    log->filePath[0] = '\0';
    return false;
  }
  return true;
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
  os::PrepareForUnload();

  log->threshold = level;
  os::ReadLocalTime(&log->localTime);
  const os::LocalTime& t = log->localTime;
  std::snprintf(log->dateText, sizeof log->dateText, kDateFormat, t.wYear, t.wMonth, t.wDay);

  if (!BuildFolderPath(log)) return ReportOpenFailure();
  os::MakeFolder(log->dirPath);  // usually there already; a failure shows in the open
  if (!BuildFilePath(log, name.c_str())) return ReportOpenFailure();
  log->fileHandle = os::OpenLogFile(log->filePath);
  if (log->fileHandle == os::kInvalidFile) return ReportOpenFailure();

  log->GetHostIdentity();
  WriteHeader(log);
  return 0;
}
