// SPDX-License-Identifier: MIT
#include "watch.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::tools {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
// Written by the signal handler, so that a wait in poll(2) ends whatever
// moment the signal comes: the flag alone would be missed by a signal
// that lands between the check and the poll.
int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  stopRequested = 1;
  if (stopPipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  }
  errno = saved;
}

constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF;

}  // namespace

void CatchStopRequests() {
  if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    stopPipe[0] = stopPipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Reads and writes under way go on; only the wait ends early.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

bool StopRequested() { return stopRequested != 0; }

bool OpenWatch(Watch* watch, std::string* error) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) {
    *error = std::string("cannot watch for changes: ") + std::strerror(errno);
    return false;
  }
  watch->handle = fd;
  return true;
}

bool AddWatchedFolder(Watch* watch, const std::string& folder, std::string* error) {
  const int id = inotify_add_watch(static_cast<int>(watch->handle), folder.c_str(),
                                   kFolderEvents | IN_ONLYDIR);
  watch->folders.push_back(id);  // -1 keeps the places of the folders after it
  if (id < 0) {
    *error = std::string("cannot watch for changes: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void CloseWatch(Watch* watch) {
  if (watch->handle >= 0) close(static_cast<int>(watch->handle));
  watch->handle = -1;
  watch->folders.clear();
}

bool FilesStayOpenWhileWaiting() { return true; }

bool ReaderGone() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

WaitEnd WaitForChanges(Watch* watch, std::vector<FolderChange>* changes, std::string* error) {
  changes->clear();
  const int fd = static_cast<int>(watch->handle);
  // Standard output is polled for no event: poll(2) still says POLLERR
  // once the reading end of a pipe is closed (POLLHUP for a socket), and
  // nothing for a file or a terminal.
  pollfd waits[3] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
  for (;;) {
    if (stopRequested) return WaitEnd::kStop;
    const int ready = poll(waits, stopPipe[0] >= 0 ? 3 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *error = std::string("waiting for changes failed: ") + std::strerror(errno);
      return WaitEnd::kFailed;
    }
    if (stopRequested) return WaitEnd::kStop;
    if (stopPipe[0] >= 0) {
      if ((waits[2].revents & (POLLERR | POLLHUP)) != 0) return WaitEnd::kReaderGone;
      // No standard output at all: nothing to watch there, and no reason
      // to wake again for it.
      if ((waits[2].revents & POLLNVAL) != 0) waits[2].fd = -1;
    }
    if ((waits[0].revents & POLLIN) != 0) break;
  }
  alignas(inotify_event) char events[16384];
  for (;;) {
    const ssize_t got = read(fd, events, sizeof events);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      *error = std::string("waiting for changes failed: ") + std::strerror(errno);
      return WaitEnd::kFailed;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: any file of any folder may have changed.
        for (std::size_t folder = 0; folder < watch->folders.size(); ++folder) {
          changes->push_back({folder, std::string()});
        }
        continue;
      }
      for (std::size_t folder = 0; folder < watch->folders.size(); ++folder) {
        if (watch->folders[folder] != event->wd) continue;
        changes->push_back({folder, event->len > 0 ? std::string(event->name) : std::string()});
      }
    }
  }
  return WaitEnd::kChanges;
}

bool IdentityOfOpenFile(int fd, FileIdentity* identity) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  identity->volume = static_cast<std::uint64_t>(status.st_dev);
  identity->file = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

bool IdentityOfPath(const std::string& path, FileIdentity* identity, std::uint64_t* size) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  identity->volume = static_cast<std::uint64_t>(status.st_dev);
  identity->file = static_cast<std::uint64_t>(status.st_ino);
  *size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool UnchangedAt(const std::string& path, const FileIdentity& identity, std::uint64_t size) {
  FileIdentity now;
  std::uint64_t sizeNow = 0;
  return IdentityOfPath(path, &now, &sizeNow) && now == identity && sizeNow == size;
}

std::uint64_t PositionOfOpenFile(int fd) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

}  // namespace quillet::tools
