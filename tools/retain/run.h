// SPDX-License-Identifier: MIT
// One run of qlog-retain over a log folder: which daily files to delete,
// which to compress, and doing it (or, in a dry run, saying what it would do).
#ifndef QUILLET_TOOLS_QLOG_RETAIN_RUN_H
#define QUILLET_TOOLS_QLOG_RETAIN_RUN_H

#include <cstdio>
#include <optional>
#include <string>

namespace quillet::tools {

struct RetainRequest {
  std::string folder = "log";
  std::optional<std::string> name;       // only this log's files; every name when empty
  std::optional<int> deleteOlderThan;    // days
  std::optional<int> compressOlderThan;  // days
  bool dryRun = false;
};

// Says on `out` what it does (or would do) and on `err` what failed.
// Returns 0 when everything could be done, 1 otherwise.
int RunRetention(const RetainRequest& request, std::FILE* out, std::FILE* err);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_RETAIN_RUN_H
