// SPDX-License-Identifier: MIT
// qlog-retain's file operations on Windows.
#include <windows.h>

#include "error_text.h"
#include "files.h"

namespace quillet::tools {
namespace {

HANDLE HandleOf(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.handle); }

std::string SystemMessage(DWORD code) { return Win32ErrorText(code); }

bool Failed(std::string* error) {
  *error = SystemMessage(GetLastError());
  return false;
}

// 100-nanosecond intervals between 1601 and 1970.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;

// A handle opened on the name itself (FILE_FLAG_OPEN_REPARSE_POINT) is
// kept only when it is a plain file on a disk: a link is never followed.
bool KeepIfRegular(HANDLE handle, FileHandle* file, FileState* state, std::string* error) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    Failed(error);
    CloseHandle(handle);
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    CloseHandle(handle);
    *state = FileState::kNotRegular;
    return true;
  }
  file->handle = reinterpret_cast<std::intptr_t>(handle);
  *state = FileState::kHeld;
  return true;
}

bool IsNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A failed open, with the reason said: false unless nothing has the name.
bool OpenFailed(FileState* state, std::string* error) {
  const DWORD code = GetLastError();
  *error = SystemMessage(code);
  *state = FileState::kGone;
  return IsNotFound(code);
}

// Whether `path` names the file open as `file` (not one moved over it
// since, nor nothing): the same volume and file id. The name is opened
// for its attributes alone, which no sharing forbids.
bool StillNamed(const std::string& path, const FileHandle& file) {
  const HANDLE named = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION held;
  BY_HANDLE_FILE_INFORMATION now;
  const bool same = GetFileInformationByHandle(HandleOf(file), &held) &&
                    GetFileInformationByHandle(named, &now) &&
                    held.dwVolumeSerialNumber == now.dwVolumeSerialNumber &&
                    held.nFileIndexHigh == now.nFileIndexHigh &&
                    held.nFileIndexLow == now.nFileIndexLow;
  CloseHandle(named);
  return same;
}

// Each turn means another run replaced the file in the meantime, which it
// does at most twice a day; a name that keeps changing is no log's.
constexpr int kMostTurns = 100;

}  // namespace

bool HoldLogFile(const std::string& path, FileHandle* file, FileState* state, std::string* error) {
  for (int turn = 0; turn < kMostTurns; ++turn) {
    // The access and sharing a log asks for, so this open fails with a
    // sharing violation exactly when a log (or another run of ours) holds
    // the file, and no log can open it while we hold it. Sharing deletion
    // lets us remove it while we hold it (and lets another run move a
    // joined file over the name, hence the look at the name afterwards).
    const HANDLE handle = CreateFileA(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_SHARING_VIOLATION) {
        *state = FileState::kInUse;
        return true;
      }
      return OpenFailed(state, error);
    }
    if (!KeepIfRegular(handle, file, state, error)) return false;
    if (*state != FileState::kHeld) return true;
    if (StillNamed(path, *file)) return true;
    CloseFileHandle(file);
  }
  *error = "it is replaced again and again while it is opened";
  return false;
}

bool StillNamesHeldFile(const std::string& path, const FileHandle& held) {
  return StillNamed(path, held);
}

bool OpenForReading(const std::string& path, FileHandle* file, FileState* state,
                    std::string* error) {
  const HANDLE handle = CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OpenFailed(state, error);
  return KeepIfRegular(handle, file, state, error);
}

bool ReadBytes(FileHandle* file, char* buffer, std::size_t capacity, std::size_t* got,
               std::string* error) {
  DWORD read = 0;
  if (!::ReadFile(HandleOf(*file), buffer, static_cast<DWORD>(capacity), &read, nullptr)) {
    return Failed(error);
  }
  *got = read;
  return true;
}

bool Rewind(FileHandle* file, std::string* error) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(HandleOf(*file), start, nullptr, FILE_BEGIN) || Failed(error);
}

std::int64_t ModificationTime(const FileHandle& file) {
  FILETIME written;
  if (!GetFileTime(HandleOf(file), nullptr, nullptr, &written)) return 0;
  const std::int64_t ticks =
      (static_cast<std::int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  return ticks > kUnixEpochInFileTime ? (ticks - kUnixEpochInFileTime) / 10000000 : 0;
}

bool RemoveIfPresent(const std::string& path, std::string* error) {
  // A link is deleted, never its target.
  return DeleteFileA(path.c_str()) || IsNotFound(GetLastError()) || Failed(error);
}

bool CreateFileForWriting(const std::string& path, const FileHandle& /*model*/, FileHandle* file,
                          std::string* error) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed(error);
  file->handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool WriteAll(FileHandle* file, const char* data, std::size_t size, std::string* error) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(HandleOf(*file), data, chunk, &written, nullptr)) return Failed(error);
    data += written;
    size -= written;
  }
  return true;
}

bool FinishWrittenFile(FileHandle* file, std::int64_t modificationTime, std::string* error) {
  bool done = true;
  if (modificationTime > 0) {
    const std::int64_t ticks = modificationTime * 10000000 + kUnixEpochInFileTime;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SetFileTime(HandleOf(*file), nullptr, nullptr, &written);  // not set is no failure
  }
  if (!FlushFileBuffers(HandleOf(*file))) done = Failed(error);
  if (!CloseHandle(HandleOf(*file)) && done) done = Failed(error);
  file->handle = -1;
  return done;
}

void CloseFileHandle(FileHandle* file) {
  if (file->handle != -1) CloseHandle(HandleOf(*file));
  file->handle = -1;
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Failed(error);
  }
  return true;
}

bool ReplaceHeldFile(const std::string& from, const std::string& to, FileHandle* held,
                     std::string* error) {
  CloseFileHandle(held);
  return RenameReplacing(from, to, error);
}

bool EmptyHeldFile(const std::string& /*path*/, FileHandle* held, std::string* error) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(HandleOf(*held), start, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(HandleOf(*held)) || !FlushFileBuffers(HandleOf(*held))) {
    return Failed(error);
  }
  return true;
}

bool RemoveDurably(const std::string& path, std::string* error) {
  // A file we hold goes when our handle is closed; no other program can
  // open it in between.
  if (!DeleteFileA(path.c_str())) return Failed(error);
  return true;
}

format::CivilDate Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

void EndProcessAbruptly() {
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);
}

}  // namespace quillet::tools
