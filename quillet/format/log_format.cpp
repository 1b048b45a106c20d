// SPDX-License-Identifier: MIT
#include "log_format.h"

#include <cstdio>

namespace quillet::format {

// Builds a day's log path from its parts and takes such a file name apart again, both using the
// header's separator and suffixes so that writer and reader agree.
int FormatLogFilePath(char* out, std::size_t capacity, const char* folder, const char* name,
                      const CivilDate& date) {
  const int length = std::snprintf(out, capacity, "%s%s%c%04d%02d%02d%s", folder, name,
                                   kDateSeparator, date.year, date.month, date.day, kPlainSuffix);
  // snprintf returns the length the whole path needs without its NUL, so a length equal to
  // `capacity` is already cut: 260 bytes hold at most 259 characters.
  if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
    if (capacity > 0) out[0] = '\0';
    return -1;
  }
  return length;
}

void FormatDateText(char* out, std::size_t capacity, const CivilDate& date) {
  std::snprintf(out, capacity, kDateTextFormat, date.year, date.month, date.day);
}

bool ParseLogFileNameParts(std::string_view fileName, LogFileNameParts* parts) {
  constexpr std::string_view plain = kPlainSuffix;
  constexpr std::string_view compressed = kCompressedSuffix;
  LogFileNameParts found;
  std::string_view stem;
  if (fileName.size() >= compressed.size() &&
      fileName.substr(fileName.size() - compressed.size()) == compressed) {
    found.compressed = true;
    stem = fileName.substr(0, fileName.size() - compressed.size());
  } else if (fileName.size() >= plain.size() &&
             fileName.substr(fileName.size() - plain.size()) == plain) {
    stem = fileName.substr(0, fileName.size() - plain.size());
  } else {
    return false;
  }
  // Wraps around for a stem under nine characters; the size test must stay first in the condition
  // below, before this is used as an index.
  const std::size_t separatorAt = stem.size() - kFileDateDigits - 1;
  if (stem.size() < kFileDateDigits + 1 || stem[separatorAt] != kDateSeparator) {
    return false;
  }
  int digits = 0;
  for (const char c : stem.substr(stem.size() - kFileDateDigits)) {
    if (c < '0' || c > '9') return false;
    digits = digits * 10 + (c - '0');
  }
  // 20261221 splits into 2026, 202612 % 100 = 12, and 21.
  found.date = {digits / 10000, digits / 100 % 100, digits % 100};
  if (!IsRealDate(found.date)) return false;
  // `base` points into the caller's `fileName` bytes, which must outlive it; `*parts` stays
  // untouched on failure.
  found.base = stem.substr(0, separatorAt);
  *parts = found;
  return true;
}

}  // namespace quillet::format
