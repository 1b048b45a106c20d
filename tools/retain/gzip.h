// SPDX-License-Identifier: MIT
// Compressing one log file into gzip's format with zlib, and reading back
// what a compressed file holds.
#ifndef QUILLET_TOOLS_QLOG_RETAIN_GZIP_H
#define QUILLET_TOOLS_QLOG_RETAIN_GZIP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "files.h"

namespace quillet::tools {

// Reads `source` to its end and writes it gzip-compressed to `target`. The
// gzip header names `originalName` and carries `modificationTime`, as gzip
// itself records them (log viewers date a compressed log by that time).
bool CompressToGzip(FileHandle& source, FileHandle& target, const std::string& originalName,
                    std::int64_t modificationTime, std::string& error);

// How a gzip file ended when read to its end.
enum class GzipEnd {
  kWhole,    // one or more whole members, and nothing after them
  kCut,      // the file ends inside a member (or is empty): the rest is missing
  kDamaged,  // bytes that are no gzip data, or a member whose check fails
};

// Decompresses every member of `source`, from where it is read, handing the
// bytes in order to `take` (which returns false to stop early: then `end` is
// not set). False when the file cannot be read (`error` says why); a file
// that is no whole gzip file is read as far as it goes and said by `end`.
bool DecompressGzip(FileHandle& source, const std::function<bool(const char*, std::size_t)>& take,
                    GzipEnd& end, std::string& error);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_RETAIN_GZIP_H
