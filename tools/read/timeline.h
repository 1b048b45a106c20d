// SPDX-License-Identifier: MIT
// The files of a log folder as one timeline: the records of every name
// merged by their full date and time. Each file is in its own order
// already, so a merge of their next records is enough. A file joins only
// once the timeline reaches its day; of the files that have joined, at
// most MostOpenInputs() are open at once: the others are closed where
// they stand (InputMark) and opened again when their next record comes
// near, so any number of files can be read in few descriptors and little
// memory.
#ifndef QUILLET_TOOLS_QLOG_READ_TIMELINE_H
#define QUILLET_TOOLS_QLOG_READ_TIMELINE_H

#include <memory>
#include <string>
#include <vector>

#include "input.h"
#include "output.h"

namespace quillet::tools {

struct DailyFile {
  std::string path;
  CivilDate day;  // from its name
  // Which of the writer's decoders its texts take (Output::decoders): 0,
  // the one of -e, or one said for its host folder.
  unsigned char decoder = 0;
};

// At most this many files of a timeline are open at once (fewer under a
// low limit on descriptors: half of it; and fewer where an opening finds
// no descriptor left, as many as were open then). On Windows the limit
// is not to be seen: 128 fit its C library's 2,048 descriptors, and under
// Wine, where each is a Unix descriptor too, a limit of 256 with Wine's
// own 13.
#ifdef QUILLET_READ_MOST_OPEN_INPUTS
constexpr std::size_t kMostOpenInputs = QUILLET_READ_MOST_OPEN_INPUTS;  // a test build's
#else
constexpr std::size_t kMostOpenInputs = 128;
#endif
std::size_t MostOpenInputs();

// Writes the records of `files` (oldest day first; on one day in the
// order ties keep) merged by time; a record without a date goes with the
// record before it in its own file. Reports an input it cannot read on
// standard error as "qlog-read: FILE: reason"; false if there was one.
// With `keptAtEnd` (for --follow), a plain file's last line without its LF
// is left unread and each file read to its end without an error is handed
// over there, parked where its reading stopped (ResumeInput), not closed.
bool ReadTimeline(const std::vector<DailyFile>& files, const Filter& filter, Output* output,
                  std::vector<std::unique_ptr<InputReading>>* keptAtEnd = nullptr);

// Reports a file that could not be read, or read to its end.
void ReportUnreadable(const std::string& path, const std::string& reason);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_TIMELINE_H
