// SPDX-License-Identifier: MIT
#include "log_files.h"

#include <algorithm>
#include <tuple>

#include "log_format.h"

namespace quillet::tools {

// Turns daily log file names into their parts and back, and lists the logs of a folder in date
// order. The naming rules themselves come from the shared format code, and ListLogFiles uses this
// parser as its filter, so a name refused here is never listed.
std::optional<LogFileName> ParseLogFileName(std::string_view fileName) {
  format::LogFileNameParts parts;
  if (!format::ParseLogFileNameParts(fileName, &parts)) return std::nullopt;
  LogFileName name;
  name.base = std::string(parts.base);
  name.year = parts.date.year;
  name.month = parts.date.month;
  name.day = parts.date.day;
  name.compressed = parts.compressed;
  return name;
}

std::string LogFileNameText(const LogFileName& name) {
  // Room for the base and a tail of any year, not only of four digits.
  std::string text(name.base.size() + 64, '\0');
  const int length = format::FormatLogFilePath(text.data(), text.size(), "", name.base.c_str(),
                                               {name.year, name.month, name.day});
  // Cuts off the unused padding; a negative length, a failure, leaves no text.
  text.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
  // ".log" becomes ".log.gz".
  if (name.compressed) text += format::kGzipSuffix;
  return text;
}

std::vector<LogFileEntry> ListLogFiles(const std::filesystem::path& folder,
                                       std::error_code& error) {
  std::vector<LogFileEntry> entries;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    // Kept apart from `error`, so that one entry whose type cannot be read is skipped without
    // ending the listing.
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::string fileName = it->path().filename().string();
    if (auto name = ParseLogFileName(fileName)) entries.push_back({it->path().string(), *name});
  }
  // A listing that broke off halfway is dropped, not returned as if complete.
  if (error) return {};
  std::sort(entries.begin(), entries.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
    // false sorts before true, which puts .log ahead of .log.gz.
    return std::forward_as_tuple(a.name.DateNumber(), a.name.base, a.name.compressed) <
           std::forward_as_tuple(b.name.DateNumber(), b.name.base, b.name.compressed);
  });
  return entries;
}

}  // namespace quillet::tools
