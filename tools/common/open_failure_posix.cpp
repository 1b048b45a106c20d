// SPDX-License-Identifier: MIT
// The looks at a log's place on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "open_failure_platform.h"

namespace quillet::tools {
namespace {

namespace fs = std::filesystem;

std::string SystemMessage(int code) { return std::strerror(code); }

// EROFS counts as well: on a read-only file system, access and open for writing fail with it
// whatever the mode bits say.
bool IsPermissionError(int code) { return code == EACCES || code == EPERM || code == EROFS; }

}  // namespace

format::CivilDate LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 become 2025 and 3.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string WhatIsThereBesidesAFile(const std::string& /*path*/) { return ""; }

std::string WhyNoNewEntry(const fs::path& entry) {
  const fs::path parent = entry.parent_path();
  // Making an entry takes both write and search rights on the folder; another failure, such as
  // ENOENT, is no matter of rights and gives an empty answer.
  if (access(parent.c_str(), W_OK | X_OK) == 0 || (errno != EACCES && errno != EROFS)) return "";
  return ": no permission to make anything in " + parent.string();
}

// Tries the exclusive hold too; a file that is not there yet is not made:
// the rights on its folder tell.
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
  // With neither O_CREAT nor O_TRUNC, the probe does not make the file or change what it holds.
  const int file = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) {
    const int code = errno;
    if (IsPermissionError(code)) {
      return std::string("no permission to write to it") +
             (code == EROFS ? " (a read-only file system)" : "");
    }
    return SystemMessage(code);
  }
  // LOCK_NB fails at once instead of waiting for the holder, and a flock error other than
  // EWOULDBLOCK does not count as held. A lock gained here is given up by the close below.
  const bool held = flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(file);
  return held ? "another process holds it open (a log is open on it there)" : "";
}

}  // namespace quillet::tools
