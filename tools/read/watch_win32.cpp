// SPDX-License-Identifier: MIT
#include "watch.h"

#include <io.h>
#include <windows.h>

namespace quillet::tools {

namespace {

// Waits by blocking on one change notification per folder plus a stop event, with a timeout so
// that callers look at their files again even when no notification comes. The console handler,
// which Windows runs on a thread of its own, shares just the flag and the event with the wait: the
// flag is the answer, the event merely cuts the wait short. A watch is opened, given its folders,
// waited on repeatedly and closed; a folder's place in the list is the index reported for it.
volatile LONG stopRequested = 0;
HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  InterlockedExchange(&stopRequested, 1);
  // The flag is set first, so a wait woken by the event finds it. Without an event, the flag is
  // seen when the wait next ends.
  if (stopEvent != nullptr) SetEvent(stopEvent);
  // For Ctrl-C and Ctrl-Break, TRUE keeps the default handler from ending the process.
  return TRUE;
}

std::string LastErrorText(const char* what) {
  return std::string(what) + ": system error " + std::to_string(GetLastError());
}

}  // namespace

void CatchStopRequests() {
  // Manual reset: once set, the event stays set and ends later waits at once too.
  if (stopEvent == nullptr) stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void IgnoreBrokenPipes() {}

bool StopRequested() { return InterlockedCompareExchange(&stopRequested, 0, 0) != 0; }

bool OpenWatch(Watch* watch, std::string*) {
  watch->handle = 0;
  return true;
}

bool AddWatchedFolder(Watch* watch, const std::string& folder, std::string* error) {
  // More folders than one wait can take are looked at on every poll alone.
  if (watch->folders.size() + 1 >= MAXIMUM_WAIT_OBJECTS) {
    // MAXIMUM_WAIT_OBJECTS is 64: places 0 to 62 may have a notification, which leaves one for the
    // stop event. With 63 entries, 63 + 1 >= 64 leads here.
    watch->folders.push_back(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE));
    return true;
  }
  const HANDLE change = FindFirstChangeNotificationA(
      folder.c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (change == INVALID_HANDLE_VALUE) {
    *error = LastErrorText("cannot watch for changes");
    // Kept in its place, for the folders after it; polled like the rest.
    watch->folders.push_back(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE));
    return false;
  }
  watch->folders.push_back(reinterpret_cast<std::intptr_t>(change));
  return true;
}

void CloseWatch(Watch* watch) {
  for (const std::intptr_t folder : watch->folders) {
    const HANDLE change = reinterpret_cast<HANDLE>(folder);
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
  }
  watch->folders.clear();
}

bool FilesStayOpenWhileWaiting() { return false; }

bool ReaderGone() { return false; }

WaitEnd WaitForChanges(Watch* watch, std::vector<FolderChange>* changes, std::string* error) {
  changes->clear();
  if (StopRequested()) return WaitEnd::kStop;
  std::vector<HANDLE> waits;
  std::vector<std::size_t> folderOf;
  for (std::size_t folder = 0; folder < watch->folders.size(); ++folder) {
    const HANDLE change = reinterpret_cast<HANDLE>(watch->folders[folder]);
    if (change == INVALID_HANDLE_VALUE) continue;
    waits.push_back(change);
    folderOf.push_back(folder);
  }
  // Added last, so that an index below folderOf.size() is a folder's notification.
  if (stopEvent != nullptr) waits.push_back(stopEvent);
  // WaitForMultipleObjects fails on an empty list, hence the plain sleep.
  const DWORD woke = waits.empty() ? (Sleep(kPollMilliseconds), WAIT_TIMEOUT)
                                   : WaitForMultipleObjects(static_cast<DWORD>(waits.size()),
                                                            waits.data(), FALSE, kPollMilliseconds);
  if (StopRequested()) return WaitEnd::kStop;
  if (woke == WAIT_FAILED) {
    *error = LastErrorText("waiting for changes failed");
    return WaitEnd::kFailed;
  }
  // The notification says only that something changed in the folder.
  if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + folderOf.size()) {
    // Rearms the notification; left signalled, it would end every later wait at once. Other
    // folders signalled meanwhile stay so and end the next wait.
    FindNextChangeNotification(waits[woke - WAIT_OBJECT_0]);
  }
  // After a timeout too, every folder is reported, including those without a notification.
  for (std::size_t folder = 0; folder < watch->folders.size(); ++folder) {
    changes->push_back({folder, std::string()});
  }
  return WaitEnd::kChanges;
}

bool IdentityOfOpenFile(int fd, FileIdentity* identity) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info{};
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  // Widened before the shift, as the halves have 32 bits: high 1 and low 2 give 0x100000002.
  identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool IdentityOfPath(const std::string& path, FileIdentity* identity, std::uint64_t* size) {
  // Opened for no access at all, sharing everything: no writer is disturbed.
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  // The outputs are still untouched here.
  if (!known) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

bool UnchangedAt(const std::string& path, const FileIdentity&, std::uint64_t size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  return ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size;
}

std::uint64_t PositionOfOpenFile(int fd) {
  // Moving by zero only reports the position, in 64 bits for files beyond 2 GB; a failure counts
  // as 0.
  const __int64 at = _lseeki64(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

}  // namespace quillet::tools
