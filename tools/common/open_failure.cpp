// SPDX-License-Identifier: MIT
#include "open_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "log_format.h"

#if defined(_WIN32)
#  include <windows.h>

#  include "error_text.h"
#else
#  include <fcntl.h>
#  include <sys/file.h>
#  include <unistd.h>
#endif

namespace quillet::tools {
namespace {

namespace fs = std::filesystem;

using format::kLongestPath;

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string TodayInFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[64];
  format::FormatLogFilePath(text, sizeof text, "", "",
                            {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
  return text;
}

std::string WhatItIs(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "something other than a file";
  }
}

#if defined(_WIN32)

std::string SystemMessage(DWORD code);

// The runtime's stat, behind std::filesystem, sees nothing at all where a
// device, a pipe or a socket stands (Wine shows the program those of the
// Linux side). What is there, asked of the handle itself; empty when
// nothing is there, or a file or a folder, which std::filesystem tells.
std::string WhatIsThereBesidesAFile(const std::string& path) {
  // No access asked: neither a device nor a pipe is read, written or
  // waited on.
  const HANDLE thing =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (thing != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(thing);
    CloseHandle(thing);
    switch (type) {
      case FILE_TYPE_DISK: return "";
      case FILE_TYPE_CHAR: return "a device";
      case FILE_TYPE_PIPE: return "a named pipe";
      default: return "something other than a file";
    }
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "";
  WIN32_FIND_DATAA entry{};
  const HANDLE found = FindFirstFileA(path.c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) return "";
  FindClose(found);
  // A socket of AF_UNIX is a reparse point of its own kind.
  constexpr DWORD kSocketTag = 0x80000023;  // IO_REPARSE_TAG_AF_UNIX
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      entry.dwReserved0 == kSocketTag) {
    return "a socket";
  }
  return "something that cannot be opened (" + SystemMessage(code) + ")";
}

#endif

// Why nothing new can be made in the folder that holds `entry`, where the
// system lets that be asked without making anything.
std::string WhyNoNewEntry(const fs::path& entry) {
#if defined(_WIN32)
  (void)entry;
  return "";
#else
  const fs::path parent = entry.parent_path();
  if (access(parent.c_str(), W_OK | X_OK) == 0 || (errno != EACCES && errno != EROFS)) return "";
  return ": no permission to make anything in " + parent.string();
#endif
}

// Why the folder that should hold the file is not there: the nearest thing
// on the way that exists and is no folder, or the first folder missing.
// LogOpen makes the folder log itself, never the folders below it.
std::string WhyFolderUnusable(const fs::path& folder, const fs::path& logFolder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return "";
  fs::path missing = folder;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    const fs::file_status status = fs::status(at, error);
    if (fs::is_directory(status)) break;
    if (fs::exists(status)) {
      return at.string() + " is " +
             (fs::is_regular_file(status) ? std::string("a file") : WhatItIs(status.type())) +
             ", in the way of the folder " + folder.string();
    }
    missing = at;
    if (at == at.parent_path()) break;
  }
  if (missing == logFolder) {
    return "the folder " + missing.string() + " could not be made" + WhyNoNewEntry(missing);
  }
  return "the folder " + missing.string() + " does not exist";
}

#if defined(_WIN32)

std::string SystemMessage(DWORD code) { return Win32ErrorText(code); }

// Opens the file as LogOpen does (reading and writing, sharing reading
// only); a file that is not there yet is made and removed again on closing.
std::string ProbeFile(const std::string& path, bool exists, const fs::path& folder) {
  const DWORD disposition = exists ? OPEN_EXISTING : CREATE_NEW;
  const DWORD flags = exists ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_DELETE_ON_CLOSE;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            disposition, flags, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return "";
  }
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    return "another process holds it open (a log is open on it there)";
  }
  if (code == ERROR_ACCESS_DENIED) {
    return exists ? "no permission to write to it"
                  : "no permission to make a file in the folder " + folder.string();
  }
  return SystemMessage(code);
}

#else

std::string SystemMessage(int code) { return std::strerror(code); }

bool IsPermissionError(int code) { return code == EACCES || code == EPERM || code == EROFS; }

// Opens the file as LogOpen does and tries its exclusive hold; a file that
// is not there yet is not made: the rights on its folder tell.
std::string ProbeFile(const std::string& path, bool exists, const fs::path& folder) {
  if (!exists) {
    if (access(folder.c_str(), W_OK | X_OK) == 0) return "";
    const int code = errno;
    if (IsPermissionError(code)) {
      return "no permission to make a file in the folder " + folder.string() +
             (code == EROFS ? " (a read-only file system)" : "");
    }
    return SystemMessage(code);
  }
  const int file = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) {
    const int code = errno;
    if (IsPermissionError(code)) {
      return std::string("no permission to write to it") +
             (code == EROFS ? " (a read-only file system)" : "");
    }
    return SystemMessage(code);
  }
  const bool held = flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(file);
  return held ? "another process holds it open (a log is open on it there)" : "";
}

#endif

}  // namespace

std::string ExplainOpenFailure(const std::string& name) {
  std::error_code error;
  const fs::path workingDirectory = fs::current_path(error);
  if (error) {
    return "cannot open the log " + name + ": the working directory cannot be read (" +
           error.message() + ")";
  }
  // The path as the library forms it: the working directory, the folder
  // log, the name up to a NUL (a command-line argument has none) and the date.
  std::string folderPath = workingDirectory.string();
  folderPath += kSeparator;
  folderPath += format::kLogFolderName;
  folderPath += kSeparator;
  const std::string path = folderPath + name + TodayInFileName();
  const std::string prefix = "cannot open the log " + path + ": ";
  if (folderPath.size() > kLongestPath || path.size() > kLongestPath) {
    return prefix + "the path is " + std::to_string(path.size()) +
           " characters long, and a log's path may have at most " +
           std::to_string(kLongestPath);
  }
  const fs::path file(path);
  const fs::path folder = file.parent_path();
  const std::string folderProblem =
      WhyFolderUnusable(folder, workingDirectory / format::kLogFolderName);
  if (!folderProblem.empty()) return prefix + folderProblem;

  const fs::file_status status = fs::status(file, error);
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    return prefix + "it is not a regular file but " + WhatItIs(status.type());
  }
#if defined(_WIN32)
  if (!fs::is_directory(status)) {
    const std::string thing = WhatIsThereBesidesAFile(path);
    if (!thing.empty()) return prefix + "it is not a regular file but " + thing;
  }
#endif
  std::string reason = ProbeFile(path, exists, folder);
  if (reason.empty()) {
    reason = "the reason is gone: it can be opened now (another process may have let it go)";
  }
  return prefix + reason;
}

}  // namespace quillet::tools
