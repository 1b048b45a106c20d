// SPDX-License-Identifier: MIT
// qlog-read --follow: every input read as without it, then the lines that
// are written to its plain log files afterwards, as they come, until the
// user stops it. A folder's new daily files, and a collector root's new
// host folders, are followed from their first line; a file that a join of qlog-retain replaces (the
// day's compressed lines, then these) is read on from its end; a file that goes (compressed,
// removed) is read to its end first. A last line without its LF yet is
// held until the rest of it comes.
#ifndef QUILLET_TOOLS_QLOG_READ_FOLLOW_H
#define QUILLET_TOOLS_QLOG_READ_FOLLOW_H

#include <string>
#include <vector>

#include "folder.h"
#include "input.h"
#include "output.h"

namespace quillet::tools {

// Reads and then follows `inputs` (log files, host folders and collector
// roots, with the decoders said for host folders; no standard input), the
// first reading as without --follow. Returns the exit status: 0 when stopped (Ctrl-C, SIGTERM) or
// when the reader of the output has gone, 1 when an input could not be
// read or watched, or the records could not be written.
int FollowInputs(const std::vector<std::string>& inputs,
                 const std::vector<HostDecoder>& hostDecoders, const Filter& filter,
                 Output* output);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_FOLLOW_H
