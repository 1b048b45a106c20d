// SPDX-License-Identifier: MIT
#include <windows.h>

#include "error_text.h"
#include "files.h"
#include "wide_text.h"

namespace quillet::tools {

// Converts from the ANSI code page in two calls: the first, without a buffer, returns the length
// needed, and the second fills the string. Empty text returns early because MultiByteToWideChar
// treats a length of 0 as an error.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

bool OpenSharedFile(const std::string& path, SharedFile* file, bool* missing, std::string* error) {
  // The host holds its log with write access and shares reading only; a
  // reader must share writing to open it at all, and shares deleting so
  // that qlog-retain may remove the day it compressed while it is read.
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Read before any string is built, since later system calls may overwrite the code. A missing
    // folder counts as missing just as a missing file does.
    const DWORD code = GetLastError();
    *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    *error = path + ": " + Win32ErrorText(code);
    return false;
  }
  file->handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

long long ReadSharedFile(SharedFile* file, std::uint64_t offset, char* buffer, std::size_t size) {
  OVERLAPPED at{};
  // The position travels in two 32-bit halves: offset 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile counts in 32 bits, so one call asks for 1 GiB at most; a larger `size` gets a short
  // read.
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!ReadFile(reinterpret_cast<HANDLE>(file->handle), buffer, want, &got, &at)) {
    // With a position given, a read starting at the end fails with this code instead of succeeding
    // with 0 bytes.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

void CloseSharedFile(SharedFile* file) {
  if (file->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file->handle));
  file->handle = -1;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string* error) {
  const std::wstring temporary = Wide(path + ".new");
  const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = path + ".new: " + Win32ErrorText(GetLastError());
    return false;
  }
  DWORD wrote = 0;
  const bool written =
      WriteFile(handle, contents.data(), static_cast<DWORD>(contents.size()), &wrote, nullptr) &&
      wrote == contents.size();
  // Each code is saved right after its step, because the flush and CloseHandle may change the last
  // error before the message is built.
  const DWORD writeError = GetLastError();
  const bool flushed = written && FlushFileBuffers(handle);
  const DWORD flushError = GetLastError();
  // The handle was opened with no sharing, so it has to be closed before MoveFileExW can rename
  // the file.
  CloseHandle(handle);
  if (!written || !flushed) {
    *error = path + ".new: " + Win32ErrorText(written ? flushError : writeError);
    return false;
  }
  if (!MoveFileExW(temporary.c_str(), Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = path + ": " + Win32ErrorText(GetLastError());
    return false;
  }
  return true;
}

char PathSeparator() { return '\\'; }

}  // namespace quillet::tools
