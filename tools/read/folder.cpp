// SPDX-License-Identifier: MIT
#include "folder.h"

#include <filesystem>
#include <algorithm>
#include <system_error>
#include <utility>

#include "bytes.h"
#include "file_io.h"
#include "log_files.h"
#include "start_of_log.h"

namespace quillet::tools {

bool HoldsOnlyTheStartOf(const std::string& compressedPath, const std::string& plainPath) {
  // The rule every tool takes (start_of_log.h): also that a damaged .gz,
  // or one that is no gzip data, may hold lines of its own.
  std::string error;
  int compressedFd = OpenForReading(compressedPath, &error);
  if (compressedFd < 0) return false;
  int plainFd = OpenForReading(plainPath, &error);
  if (plainFd < 0) {
    CloseFd(compressedFd);
    return false;
  }
  GzipReader reader;
  GzipAgainstLog compared;
  const bool read = StartGzipReader(InputOfFd(compressedFd), nullptr, 0, &reader, &error) &&
                    CompareGzipWithLog(&reader, InputOfFd(plainFd), &compared, &error);
  EndGzipReader(&reader);
  CloseFd(compressedFd);
  CloseFd(plainFd);
  return read && HoldsOnlyTheStartOfTheLog(compared);
}

bool ListFolder(const std::string& folder, std::vector<DailyFile>* files) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<quillet::tools::LogFileEntry> entries =
      quillet::tools::ListLogFiles(fs::path(folder), error);
  if (error) {
    ReportUnreadable(folder, error.message());
    return false;
  }
  // Room for all at once: a list grown step by step holds up to twice
  // what it needs, in a folder of a hundred thousand files megabytes.
  files->reserve(files->size() + entries.size());
  // The listing has a day's .log of a name right before its .log.gz.
  const LogFileName* plainBefore = nullptr;
  for (auto& entry : entries) {
    const LogFileName& name = entry.name;
    const CivilDate day{name.year, name.month, name.day};
    const bool plainOfTheDay = name.compressed && plainBefore != nullptr &&
                               plainBefore->base == name.base &&
                               plainBefore->DateNumber() == name.DateNumber();
    plainBefore = name.compressed ? nullptr : &name;
    if (!plainOfTheDay) {
      files->push_back({std::move(entry.path), day});
    } else if (!HoldsOnlyTheStartOf(entry.path, files->back().path)) {
      // Lines of their own (a clock set back, a restored file): the
      // compressed part is the older, so it goes first on the day.
      files->insert(files->end() - 1, {std::move(entry.path), day});
    }
  }
  return true;
}

namespace {

// The folders directly in `root`, by name.
bool ListSubfolders(const std::string& root, std::vector<std::string>* folders) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<std::pair<std::string, std::string>> named;  // name, path
  for (fs::directory_iterator at(fs::path(root), error), end; !error && at != end;
       at.increment(error)) {
    std::error_code kind;
    if (!at->is_directory(kind)) continue;
    named.emplace_back(at->path().filename().string(), at->path().string());
  }
  if (error) {
    ReportUnreadable(root, error.message());
    return false;
  }
  std::sort(named.begin(), named.end());
  for (auto& folder : named) folders->push_back(std::move(folder.second));
  return true;
}

}  // namespace

bool ListFolders(const std::vector<std::string>& folders,
                 const std::vector<HostDecoder>& hostDecoders, std::vector<DailyFile>* files) {
  bool listed = true;
  // Each file with the rank of its host folder, for the order on a day.
  std::vector<std::pair<std::size_t, DailyFile>> ranked;
  std::size_t host = 0;
  std::string folderName;
  const auto add = [&](std::vector<DailyFile>* found) {
    unsigned char decoder = 0;
    for (const HostDecoder& said : hostDecoders) {
      if (said.folder == folderName) decoder = said.decoder;
    }
    const std::size_t needed = ranked.size() + found->size();
    if (ranked.capacity() < needed) ranked.reserve(std::max(needed, ranked.capacity() * 2));
    for (DailyFile& file : *found) {
      ranked.emplace_back(host, std::move(file));
      ranked.back().second.decoder = decoder;
    }
    std::vector<DailyFile>().swap(*found);
    ++host;
  };
  const auto nameOf = [](const std::string& folder) {
    std::filesystem::path path(folder);
    // "web1/" names web1 as "web1" does.
    if (!path.has_filename()) path = path.parent_path();
    return path.filename().string();
  };
  for (const std::string& folder : folders) {
    std::vector<DailyFile> own;
    if (!ListFolder(folder, &own)) {
      listed = false;
      continue;
    }
    if (!own.empty()) {
      folderName = nameOf(folder);
      add(&own);
      continue;
    }
    std::vector<std::string> hosts;
    if (!ListSubfolders(folder, &hosts)) {
      listed = false;
      continue;
    }
    for (const std::string& hostFolder : hosts) {
      std::vector<DailyFile> found;
      if (!ListFolder(hostFolder, &found)) listed = false;
      folderName = nameOf(hostFolder);
      add(&found);
    }
  }
  // Each folder's list is by day already: a stable sort by day, then host,
  // keeps its order within a day. One folder's is the order itself (and
  // the sort's buffer would cost a copy of the list).
  if (host > 1)
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      const std::int64_t dayA = DaysSinceEpoch(a.second.day);
      const std::int64_t dayB = DaysSinceEpoch(b.second.day);
      return dayA < dayB || (dayA == dayB && a.first < b.first);
    });
  files->reserve(files->size() + ranked.size());
  for (auto& file : ranked) files->push_back(std::move(file.second));
  return listed;
}

}  // namespace quillet::tools
