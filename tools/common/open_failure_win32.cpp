// SPDX-License-Identifier: MIT
// The looks at a log's place on Windows.
#include <windows.h>

#include <ctime>

#include "error_text.h"
#include "open_failure_platform.h"

namespace quillet::tools {
namespace {

namespace fs = std::filesystem;

std::string SystemMessage(DWORD code) { return Win32ErrorText(code); }

}  // namespace

format::CivilDate LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The runtime's stat, behind std::filesystem, sees nothing at all where a
// device, a pipe or a socket stands (Wine shows the program those of the
// Linux side). What is there, asked of the handle itself.
std::string WhatIsThereBesidesAFile(const std::string& path) {
  // No access asked: neither a device nor a pipe is read, written or
  // waited on.
  const HANDLE thing =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

// Windows has no way to ask without making something: the probe of the
// file itself tells.
std::string WhyNoNewEntry(const fs::path& /*entry*/) { return ""; }

// Reading and writing, sharing reading only, as LogOpen opens it; a file
// that is not there yet is made and removed again on closing.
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

}  // namespace quillet::tools
