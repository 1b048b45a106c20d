// SPDX-License-Identifier: MIT
#include "timeline.h"

#include <cstdio>
#include <memory>

namespace quillet::tools {

namespace {

struct OpenFile {
  std::size_t order = 0;  // its place in the folder, for ties
  std::string path;
  InputReading reading;
  Record next;  // the record it writes next
};

// Closes a file that has no record left, or hands it over to `kept`;
// false if it ended on an error.
bool Finish(OpenFile* file, std::vector<std::unique_ptr<InputReading>>* kept) {
  const std::string error = InputError(file->reading);
  if (error.empty() && kept != nullptr) {
    kept->push_back(std::make_unique<InputReading>());
    MoveInputReading(&file->reading, kept->back().get());
    return true;
  }
  CloseInputReading(&file->reading);
  if (error.empty()) return true;
  ReportUnreadable(file->path, error);
  return false;
}

}  // namespace

void ReportUnreadable(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "qlog-read: %s: %s\n", path.c_str(), reason.c_str());
}

bool ReadTimeline(const std::vector<DailyFile>& files, const Filter& filter, Output* output,
                  std::vector<std::unique_ptr<InputReading>>* keptAtEnd) {
  bool allRead = true;
  std::vector<std::unique_ptr<OpenFile>> open;
  std::size_t toOpen = 0;
  while (!output->failed) {
    // The file whose next record is the earliest; on a tie the first one.
    OpenFile* earliest = nullptr;
    for (const auto& file : open) {
      if (earliest == nullptr || file->next.time < earliest->next.time ||
          (file->next.time == earliest->next.time && file->order < earliest->order)) {
        earliest = file.get();
      }
    }
    // A file joins once the timeline reaches the start of its day.
    if (toOpen < files.size() &&
        (earliest == nullptr ||
         DaysSinceEpoch(files[toOpen].day) * 86400 <= earliest->next.time)) {
      auto file = std::make_unique<OpenFile>();
      file->order = toOpen;
      file->path = files[toOpen].path;
      file->reading.holdTornEnd = keptAtEnd != nullptr;
      std::string error;
      ++toOpen;
      if (!OpenInputReading(file->path, files[toOpen - 1].day, filter, &file->reading,
                            &error)) {
        ReportUnreadable(file->path, error);
        allRead = false;
      } else if (NextRecord(&file->reading, &file->next)) {
        open.push_back(std::move(file));
      } else {
        allRead = Finish(file.get(), keptAtEnd) && allRead;
      }
      continue;
    }
    if (earliest == nullptr) break;
    CopyRecord(&earliest->reading, earliest->next, output);
    if (!NextRecord(&earliest->reading, &earliest->next)) {
      allRead = Finish(earliest, keptAtEnd) && allRead;
      for (auto at = open.begin(); at != open.end(); ++at) {
        if (at->get() == earliest) {
          open.erase(at);
          break;
        }
      }
    }
  }
  for (const auto& file : open) CloseInputReading(&file->reading);
  return allRead;
}

}  // namespace quillet::tools
