// SPDX-License-Identifier: MIT
#include "open_failure.h"

#include <filesystem>
#include <system_error>

#include "log_format.h"
#include "open_failure_platform.h"

namespace quillet::tools {
namespace {

namespace fs = std::filesystem;

using format::kLongestPath;

// '\\' on Windows, '/' on Linux, as the library joins a log's path.
constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

std::string TodayInFileName() {
  char text[64];
  format::FormatLogFilePath(text, sizeof text, "", "", LocalToday());
  return text;
}

std::string WhatItIs(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "something other than a file";
  }
}

// Why the folder that should hold the file is not there: the nearest thing
// on the way that exists and is no folder, or the first folder missing.
// LogOpen makes the folder log itself, never the folders below it.
std::string WhyFolderUnusable(const fs::path& folder, const fs::path& logFolder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return "";
  fs::path missing = folder;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    const fs::file_status status = fs::status(at, error);
    if (fs::is_directory(status)) break;
    if (fs::exists(status)) {
      return at.string() + " is " +
             (fs::is_regular_file(status) ? std::string("a file") : WhatItIs(status.type())) +
             ", in the way of the folder " + folder.string();
    }
    missing = at;
    if (at == at.parent_path()) break;
  }
  if (missing == logFolder) {
    return "the folder " + missing.string() + " could not be made" + WhyNoNewEntry(missing);
  }
  return "the folder " + missing.string() + " does not exist";
}

}  // namespace

std::string ExplainOpenFailure(const std::string& name) {
  std::error_code error;
  const fs::path workingDirectory = fs::current_path(error);
  if (error) {
    return "cannot open the log " + name + ": the working directory cannot be read (" +
           error.message() + ")";
  }
  // The path as the library forms it: the working directory, the folder
  // log, the name up to a NUL (a command-line argument has none) and the date.
  std::string folderPath = workingDirectory.string();
  folderPath += kSeparator;
  folderPath += format::kLogFolderName;
  folderPath += kSeparator;
  const std::string path = folderPath + name + TodayInFileName();
  const std::string prefix = "cannot open the log " + path + ": ";
  if (folderPath.size() > kLongestPath || path.size() > kLongestPath) {
    return prefix + "the path is " + std::to_string(path.size()) +
           " characters long, and a log's path may have at most " + std::to_string(kLongestPath);
  }
  const fs::path file(path);
  const fs::path folder = file.parent_path();
  const std::string folderProblem =
      WhyFolderUnusable(folder, workingDirectory / format::kLogFolderName);
  if (!folderProblem.empty()) return prefix + folderProblem;

  const fs::file_status status = fs::status(file, error);
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    return prefix + "it is not a regular file but " + WhatItIs(status.type());
  }
  if (!fs::is_directory(status)) {
    const std::string thing = WhatIsThereBesidesAFile(path);
    if (!thing.empty()) return prefix + "it is not a regular file but " + thing;
  }
  std::string reason = ProbeFile(path, exists, folder);
  if (reason.empty()) {
    reason = "the reason is gone: it can be opened now (another process may have let it go)";
  }
  return prefix + reason;
}

}  // namespace quillet::tools
