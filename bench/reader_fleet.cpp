// SPDX-License-Identifier: MIT
#include "reader_fleet.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "log_format.h"

namespace bench {

namespace {

namespace format = quillet::format;

// Writes two sets of made-up daily log files straight to disk and records the path, byte total and
// message total of each set. WriteFleets picks the sizes and makes the folders, Day and FileName
// give each file its date and name, and WriteDaily fills it and reports its bytes, or -1 on
// failure. A fleet is appended only once its last file is written.
const char* const kTexts[] = {
    "request served",           "cache miss for key", "user signed in", "job finished",
    "connection reset by peer", "retrying upload",    "disk space low", "config reloaded",
};
const char* const kLevels[] = {"INF", "INF", "INF", "DBG", "WRN", "INF", "ERR", "NOTICE"};

// One daily file: a header block and `count` messages spread over the day,
// shifted by `offset` seconds so that files interleave. Returns its bytes.
long WriteDaily(const std::string& path, const std::string& host, const format::CivilDate& day,
                int count, int offset, long* messages) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return -1;
  char date[16];
  format::FormatDateText(date, sizeof date, day);
  std::fprintf(out, format::kHeaderFormat, "", ("C:\\app\\log\\" + path).c_str(), host.c_str(),
               "10.1.2.3", date);
  for (int i = 0; i < count; ++i) {
    // With count 10 the step is 8640 s, so message 3 at offset 7 falls on second 25927, printed as
    // 07:12:07. The modulo keeps the hour below 24 for large offsets.
    const int second = (i * (86400 / count) + offset) % 86400;
    std::fprintf(out, "%02d:%02d:%02d%s%s%s%s %d%s%d ms\r\n", second / 3600, second / 60 % 60,
                 second % 60, format::kGap, kLevels[i % 8], format::kGap, kTexts[(i + offset) % 8],
                 i, format::kGap, (i * 37 + offset) % 1000);
  }
  const long bytes = std::ftell(out);
  *messages += count;
  // stdio may still hold unwritten bytes here, so a full disk can show up only in fclose; its
  // result decides whether the size counts.
  return std::fclose(out) == 0 ? bytes : -1;
}

// Steps from 1 November 2026 one day at a time, so month and year ends roll over: Day(29) is 30
// November, Day(30) 1 December.
format::CivilDate Day(int index) {
  format::CivilDate day{2026, 11, 1};
  for (int i = 0; i < index; ++i) {
    if (++day.day > format::DaysInMonth(day.year, day.month)) {
      day.day = 1;
      if (++day.month > 12) day.month = 1, ++day.year;
    }
  }
  return day;
}

std::string FileName(const std::string& name, const format::CivilDate& day) {
  char text[64];
  std::snprintf(text, sizeof text, "%s_%04d%02d%02d.log", name.c_str(), day.year, day.month,
                day.day);
  return text;
}

}  // namespace

bool WriteFleets(bool smoke, std::vector<Fleet>* fleets) {
  const int names = smoke ? 1000 : 10000;
  const int hosts = smoke ? 10 : 100;
  const int days = smoke ? 3 : 30;
  // The result is ignored because the folder may exist from an earlier run; if it can't be made,
  // the first fopen below fails and WriteFleets returns false.
  mkdir("reader-logs", 0755);

  Fleet folder{"folder " + std::to_string(names), "reader-logs/fleet-folder", {}, 0, 0};
  mkdir(folder.input.c_str(), 0755);
  for (int n = 0; n < names; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "app%05d", n);
    const std::string path = folder.input + "/" + FileName(name, Day(0));
    const long bytes = WriteDaily(path, "host", Day(0), 10, n * 7, &folder.messages);
    if (bytes < 0) return false;
    folder.bytes += bytes;
    folder.files.push_back(path);
  }
  fleets->push_back(folder);

  Fleet root{"root " + std::to_string(hosts) + "x" + std::to_string(days),
             "reader-logs/fleet-root",
             {},
             0,
             0};
  mkdir(root.input.c_str(), 0755);
  for (int h = 0; h < hosts; ++h) {
    char host[16];
    std::snprintf(host, sizeof host, "web%03d", h);
    const std::string hostFolder = root.input + "/" + host;
    mkdir(hostFolder.c_str(), 0755);
    for (int d = 0; d < days; ++d) {
      const std::string path = hostFolder + "/" + FileName("server", Day(d));
      const long bytes = WriteDaily(path, host, Day(d), 200, h * 13, &root.messages);
      // By now the folder fleet is already in *fleets, so a caller that gets false may find one
      // entry there.
      if (bytes < 0) return false;
      root.bytes += bytes;
      root.files.push_back(path);
    }
  }
  fleets->push_back(root);
  return true;
}

}  // namespace bench
