// SPDX-License-Identifier: MIT
// The Win32 and Windows Sockets calls behind quillet's platform layer.
#include "platform/platform.h"

#include <winsock2.h>
#include <windows.h>
#include <direct.h>
#include <io.h>

#include <cstdio>
#include <cstring>

namespace quillet::os {

void ReadLocalTime(LocalTime* time) { GetLocalTime(time); }

bool ReadWorkingDirectory(char* buffer, std::size_t capacity) {
  return _getcwd(buffer, static_cast<int>(capacity)) != nullptr;
}

void MakeFolder(const char* path) { CreateDirectoryA(path, nullptr); }

namespace {

// The runtime's own handle behind descriptor `fd`, or INVALID_HANDLE_VALUE
// when it is closed. The Universal CRT treats a closed descriptor as a bad
// argument and would end the process from its default handler.
HANDLE RuntimeHandleOf(int fd) {
#if defined(_UCRT)
  const _invalid_parameter_handler previous = _set_thread_local_invalid_parameter_handler(
      [](const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {});
  const intptr_t handle = _get_osfhandle(fd);
  _set_thread_local_invalid_parameter_handler(previous);
#else
  const intptr_t handle = _get_osfhandle(fd);
#endif
  return reinterpret_cast<HANDLE>(handle);
}

// A host that closes its console (CloseHandle of GetStdHandle's value,
// _close, FreeConsole) frees a handle value that its standard handles or
// the runtime's descriptors 0 to 2 may go on naming; the next CreateFile
// gets that value back. A log opened on it would take in the runtime's
// buffered echo and the host's own output.
bool NamedByConsoleStreams(HANDLE file) {
  static constexpr DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (const DWORD which : kStreams) {
    if (GetStdHandle(which) == file) return true;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (RuntimeHandleOf(fd) == file) return true;
  }
  return false;
}

// Moves the log to a handle value that none of the console streams names.
// Each duplicate is made while the values before it are still held, so it
// cannot be one of them; six names at most means seven tries at most.
HANDLE AwayFromConsoleStreams(HANDLE file) {
  HANDLE held[7];
  int count = 0;
  while (NamedByConsoleStreams(file) && count < 7) {
    HANDLE fresh = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &fresh, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      fresh = INVALID_HANDLE_VALUE;
    }
    held[count++] = file;
    file = fresh;
    if (file == INVALID_HANDLE_VALUE) break;
  }
  const DWORD error = GetLastError();
  for (int i = 0; i < count; ++i) CloseHandle(held[i]);
  if (file != INVALID_HANDLE_VALUE && NamedByConsoleStreams(file)) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  SetLastError(error);
  return file;
}

}  // namespace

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
  return AwayFromConsoleStreams(file);
}

void EchoToConsole(FileHandle log, const char* data, std::size_t size) {
  // The log's value is kept apart from the console streams when it is
  // opened; a host that puts it under stdout afterwards still gets no echo
  // in the file, which is the durable record.
  const int fd = _fileno(stdout);
  if (fd >= 0 && log != INVALID_HANDLE_VALUE && RuntimeHandleOf(fd) == log) return;
  std::fwrite(data, 1, size, stdout);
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
// Set and read under the call lock.
LifecycleHooks hooks = {};
}  // namespace

void LockCalls() { AcquireSRWLockExclusive(&call_lock); }
void UnlockCalls() { ReleaseSRWLockExclusive(&call_lock); }

// DllMain tells FreeLibrary from process exit by itself; there is no fork.
void SetLifecycleHooks(const LifecycleHooks& lifecycle) { hooks = lifecycle; }
void ReopenInForkedChild(FileHandle /*file*/) {}

namespace {

// The loader's notice of an unload, as the hooks take it. At process exit
// (lpReserved not null) nothing changes: the process's handles go with it.
void NoteDetach(DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_DETACH || reserved != nullptr) return;
  LockCalls();
  if (hooks.atUnload != nullptr) hooks.atUnload();
  UnlockCalls();
}

}  // namespace
}  // namespace quillet::os

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  quillet::os::NoteDetach(reason, reserved);
  return TRUE;
}
