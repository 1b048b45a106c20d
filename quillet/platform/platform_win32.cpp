// SPDX-License-Identifier: MIT
// The Win32 and Windows Sockets calls behind quillet's platform layer.
#include "platform/platform.h"

#include <winsock2.h>
#include <windows.h>
#include <direct.h>

#include <cstring>

#include "log_context.h"

namespace quillet::os {

void ReadLocalTime(LocalTime* time) { GetLocalTime(time); }

bool ReadWorkingDirectory(char* buffer, std::size_t capacity) {
  return _getcwd(buffer, static_cast<int>(capacity)) != nullptr;
}

void MakeFolder(const char* path) { CreateDirectoryA(path, nullptr); }

FileHandle OpenLogFile(const char* path) {
  // Others may read the log while it is open, but not write or delete it.
  // No security attributes: the handle is not inherited by child processes.
  const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  // A pipe, a console or a device is no log: writes to it can block.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    SetLastError(ERROR_BAD_FILE_TYPE);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool EndsMidLine(FileHandle file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) return false;
  LARGE_INTEGER last{};
  last.QuadPart = -1;
  if (!SetFilePointerEx(file, last, nullptr, FILE_END)) return false;
  char byte = '\n';
  DWORD read = 0;
  if (!ReadFile(file, &byte, 1, &read, nullptr) || read != 1) return false;
  return byte != '\n';
}

void AppendToFile(FileHandle file, const char* data, std::size_t size) {
  LARGE_INTEGER end{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, &end, FILE_END)) return;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  if (ok && written == size) return;
  // A full disk or a quota: take the torn fragment back, as on POSIX, so
  // that the log holds whole lines only.
  const DWORD error = GetLastError();
  if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  SetLastError(error);
}

void CloseLogFile(FileHandle file) {
  SetFilePointer(file, 0, nullptr, FILE_END);
  CloseHandle(file);
}

long LastErrorCode() { return static_cast<long>(GetLastError()); }

bool StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() { WSACleanup(); }

bool ReadHostName(char* buffer, std::size_t capacity) {
  return gethostname(buffer, static_cast<int>(capacity)) == 0;
}

bool ReadFirstIPv4(const char* host, char* buffer, std::size_t capacity) {
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list == nullptr ||
      entry->h_addr_list[0] == nullptr) {
    return false;
  }
  in_addr address;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  // inet_ntoa's text lives in the sockets layer: copy it before StopSockets.
  const char* text = inet_ntoa(address);
  if (text == nullptr || std::strlen(text) >= capacity) return false;
  std::strcpy(buffer, text);
  return true;
}

namespace {
SRWLOCK call_lock = SRWLOCK_INIT;
}

void LockCalls() { AcquireSRWLockExclusive(&call_lock); }
void UnlockCalls() { ReleaseSRWLockExclusive(&call_lock); }

// DllMain tells FreeLibrary from process exit by itself.
void PrepareForUnload() {}

}  // namespace quillet::os

// FreeLibrary of the DLL with a log still open ends that log, or its handle
// and with it the file's sharing would stay behind for the rest of the
// process. At process exit (lpReserved not null) nothing changes: the
// process's handles go with it.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    quillet::os::LockCalls();
    quillet::CloseCurrentLog();
    quillet::os::UnlockCalls();
  }
  return TRUE;
}
