// SPDX-License-Identifier: MIT
// Compressing one log file into gzip's format with zlib.
#ifndef QUILLET_TOOLS_QLOG_RETAIN_GZIP_H
#define QUILLET_TOOLS_QLOG_RETAIN_GZIP_H

#include <cstdint>
#include <string>

#include "files.h"

namespace quillet::tools {

// Reads `source` to its end and writes it gzip-compressed to `target`. The
// gzip header names `originalName` and carries `modificationTime`, as gzip
// itself records them (log viewers date a compressed log by that time).
bool CompressToGzip(FileHandle& source, FileHandle& target, const std::string& originalName,
                    std::int64_t modificationTime, std::string& error);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_RETAIN_GZIP_H
