// SPDX-License-Identifier: MIT
// Compressing one log file into gzip's format with zlib. (A .gz is read
// back through tools/common's gzip_members, as every tool reads one.)
#ifndef QUILLET_TOOLS_QLOG_RETAIN_GZIP_H
#define QUILLET_TOOLS_QLOG_RETAIN_GZIP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"
#include "gzip_members.h"

namespace quillet::tools {

// Reads `source` to its end and writes it gzip-compressed to `target`. The
// gzip header names `originalName` and carries `modificationTime`, as gzip
// itself records them (log viewers date a compressed log by that time).
bool CompressToGzip(ByteInput source, const std::string& originalName,
                    std::int64_t modificationTime, FileHandle* target, std::string* error);

// A file of ours as the input of the tools' shared gzip reading (and of
// the comparison of a .gz with its .log).
ByteInput InputOf(FileHandle* file);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_RETAIN_GZIP_H
