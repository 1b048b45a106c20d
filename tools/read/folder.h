// SPDX-License-Identifier: MIT
// The daily files of log folders that the timeline reads: one host's
// folder, several, or a collector's root of host folders; and which part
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

// The daily logs of every folder of `folders` as one list for one timeline,
// oldest day first; on one day by host folder (the folders in the order
// given, and within a root its host folders by name), then as ListFolder
// has them (by name, a .log.gz before its .log). A folder holding no daily
// logs of its own but folders that do is a collector's root
// (<root>/<host>/<name>_YYYYMMDD.log): each folder directly in it is a
// host folder. A folder that holds daily logs is read alone, the folders
// in it left out. false, with each problem reported on standard error,
// when a folder cannot be listed (the others are listed all the same).
// `hostDecoders` names host folders (by their own name, the last part of
// their path) whose files take a decoder of their own: DailyFile::decoder.
struct HostDecoder {
  std::string folder;
  unsigned char decoder;
};
bool ListFolders(const std::vector<std::string>& folders,
                 const std::vector<HostDecoder>& hostDecoders, std::vector<DailyFile>* files);

// True when every byte that can be read from `compressedPath` is, in
// order, the start of `plainPath` (or all of it).
bool HoldsOnlyTheStartOf(const std::string& compressedPath, const std::string& plainPath);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_FOLDER_H
