// The Win32 and Windows Sockets calls behind quillet's platform layer.
#include "platform/platform.h"

#include <winsock2.h>
#include <windows.h>
#include <direct.h>

#include <cstring>

namespace quillet::os {

void ReadLocalTime(LocalTime* time) { GetLocalTime(time); }

bool ReadWorkingDirectory(char* buffer, std::size_t capacity) {
  return _getcwd(buffer, static_cast<int>(capacity)) != nullptr;
}

void MakeFolder(const char* path) { CreateDirectoryA(path, nullptr); }

FileHandle OpenLogFile(const char* path) {
  // Others may read the log while it is open, but not write or delete it.
  // No security attributes: the handle is not inherited by child processes.
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void AppendToFile(FileHandle file, const char* data, std::size_t size) {
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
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

}  // namespace quillet::os
