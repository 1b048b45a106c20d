// SPDX-License-Identifier: MIT
// A day's .log.gz beside its .log: does the .log hold all of it? An
// interrupted compression leaves a .gz that holds the whole .log, a copy
// made before the log grew one that holds its start; a .gz put back from a
// backup, or written before a clock was set back, holds lines of its own.
// Whoever reads the day reads the .log alone in the first two cases and
// both parts otherwise; qlog-retain replaces such a .gz only in the first
// two. One rule for all of them, here.
#ifndef QUILLET_TOOLS_START_OF_LOG_H
#define QUILLET_TOOLS_START_OF_LOG_H

#include "gzip_members.h"

namespace quillet::tools {

struct GzipAgainstLog {
  GzipEnd end = GzipEnd::kNotYet;  // how the .gz ended (never kUnreadable here)
  bool startOfLog = false;         // every byte read from the .gz is the .log's, from its start
  bool wholeLog = false;           // ... and they are all of the .log
};

// Reads the .gz (`compressed`, started at its first byte) to its end against
// the .log (`log`, read from where it stands, which should be its start).
// False when either cannot be read; `error` then says why (the .gz's
// reason as GzipReader gives it, or the .log's as its ByteInput does).
bool CompareGzipWithLog(GzipReader* compressed, ByteInput log, GzipAgainstLog* compared,
                        std::string* error);

// The rule: the .gz holds only the start of the .log (or all of it) when
// it is gzip data, whole or cut short with nothing after the cut, and
// every byte it gives is the .log's, in order from the .log's first byte.
// An empty .gz holds only the start of any .log. A damaged .gz, bytes after
// its end and a file that is no gzip data at all may hold lines that the
// .log does not, even where all that can be read of them is in the .log.
bool HoldsOnlyTheStartOfTheLog(const GzipAgainstLog& compared);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_START_OF_LOG_H
