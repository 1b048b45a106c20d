// SPDX-License-Identifier: MIT
// The daily files of a log folder that the timeline reads, and which part
// of a day counts where a day of one name has both a .log and a .log.gz.
#ifndef QUILLET_TOOLS_QLOG_READ_FOLDER_H
#define QUILLET_TOOLS_QLOG_READ_FOLDER_H

#include <string>
#include <vector>

#include "timeline.h"

namespace quillet::tools {

// The daily logs of `folder`, oldest day first. Where a day of a name has
// both files, the .log.gz is read too, before the .log, unless all it
// holds is the start of the .log (what an interrupted compression of that
// .log leaves: reading both would show its lines twice). false, reported
// on standard error, when the folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<DailyFile>* files);

// True when every byte that can be read from `compressedPath` is, in
// order, the start of `plainPath` (or all of it).
bool HoldsOnlyTheStartOf(const std::string& compressedPath, const std::string& plainPath);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_FOLDER_H
