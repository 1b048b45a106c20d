// SPDX-License-Identifier: MIT
#include "log_files.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace quillet::tools {
namespace {

constexpr std::string_view kPlainSuffix = ".log";
constexpr std::string_view kCompressedSuffix = ".log.gz";
constexpr std::size_t kDateDigits = 8;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<LogFileName> ParseLogFileName(std::string_view fileName) {
  LogFileName name;
  std::string_view stem;
  if (EndsWith(fileName, kCompressedSuffix)) {
    name.compressed = true;
    stem = fileName.substr(0, fileName.size() - kCompressedSuffix.size());
  } else if (EndsWith(fileName, kPlainSuffix)) {
    stem = fileName.substr(0, fileName.size() - kPlainSuffix.size());
  } else {
    return std::nullopt;
  }
  // The size test comes first, as the index would wrap around on a shorter stem. Nine characters
  // are enough: "_20080317.log" is taken, with an empty base.
  if (stem.size() < kDateDigits + 1 || stem[stem.size() - kDateDigits - 1] != '_') {
    return std::nullopt;
  }
  int date = 0;
  for (char c : stem.substr(stem.size() - kDateDigits)) {
    if (c < '0' || c > '9') return std::nullopt;
    date = date * 10 + (c - '0');
  }
  // Eight digits fit an int. 20080317 splits into 2008, then 200803 % 100 = 3, then 17.
  name.year = date / 10000;
  name.month = date / 100 % 100;
  name.day = date % 100;
  // The month is tested before DaysInMonth uses it; the order of these conditions matters.
  if (name.year < 1 || name.month < 1 || name.month > 12 || name.day < 1 ||
      name.day > DaysInMonth(name.year, name.month)) {
    return std::nullopt;
  }
  // Only the underscore before the date is dropped, so "a_b_20080317.log" has the base "a_b".
  name.base = std::string(stem.substr(0, stem.size() - kDateDigits - 1));
  return name;
}

std::string LogFileNameText(const LogFileName& name) {
  char date[16];
  // Zero padding keeps the date at the eight digits that ParseLogFileName requires: March is "03".
  std::snprintf(date, sizeof date, "_%04d%02d%02d", name.year, name.month, name.day);
  return name.base + date + std::string(name.compressed ? kCompressedSuffix : kPlainSuffix);
}

std::vector<LogFileEntry> ListLogFiles(const std::filesystem::path& folder,
                                       std::error_code& error) {
  std::vector<LogFileEntry> entries;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code typeError;
    // An entry whose type cannot be read, such as a file deleted meanwhile, is skipped; its own
    // error code keeps that from ending the listing.
    if (!it->is_regular_file(typeError)) continue;
    const std::string fileName = it->path().filename().string();
    if (auto name = ParseLogFileName(fileName)) entries.push_back({it->path(), *name});
  }
  // A failure partway drops the entries found so far, so a caller never gets a partial list as if
  // it were whole.
  if (error) return {};
  std::sort(entries.begin(), entries.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
    // The tuples refer to DateNumber's temporaries, which live until the whole comparison is done.
    // False sorts before true, which puts the plain file ahead of the compressed one.
    return std::forward_as_tuple(a.name.DateNumber(), a.name.base, a.name.compressed) <
           std::forward_as_tuple(b.name.DateNumber(), b.name.base, b.name.compressed);
  });
  return entries;
}

}  // namespace quillet::tools
