// SPDX-License-Identifier: MIT
// The daily files of quillet logs, as the tools that read and keep them see
// them: <name>_YYYYMMDD.log, and the same compressed, <name>_YYYYMMDD.log.gz.
#ifndef QUILLET_TOOLS_LOG_FILES_H
#define QUILLET_TOOLS_LOG_FILES_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillet::tools {

struct LogFileName {
  std::string base;  // the name given to LogOpen; may be empty
  int year = 0;
  int month = 0;
  int day = 0;
  bool compressed = false;  // <name>_YYYYMMDD.log.gz

  // YYYYMMDD as a number, for ordering and comparing dates.
  int DateNumber() const { return year * 10000 + month * 100 + day; }
};

// Reads a file name (no folder) as a daily log file: the base name, an
// underscore, a real calendar date of eight digits, ".log" or ".log.gz".
// Anything else, "server_20081399.log" or "server.log" say, is no log file.
std::optional<LogFileName> ParseLogFileName(std::string_view fileName);

// "server_20080317.log" (or ".log.gz") for a name and a date.
std::string LogFileNameText(const LogFileName& name);

// The path is a plain string, the folder's path and the file's name as
// std::filesystem joins them: a folder of a hundred thousand files lists
// in a few megabytes, where a filesystem::path for each (its parts held
// apart, wide on Windows) takes four times as much.
struct LogFileEntry {
  std::string path;
  LogFileName name;
};

// The daily log files directly in `folder` (regular files only), oldest
// date first; on one date by base name, and a day's .log before its .log.gz.
// On failure `error` is set and the list is empty.
std::vector<LogFileEntry> ListLogFiles(const std::filesystem::path& folder, std::error_code& error);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_LOG_FILES_H
