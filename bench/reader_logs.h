// SPDX-License-Identifier: MIT
// The logs quillet-reader-bench reads, written with LogOpen/Log2Print the
// way a host writes them.
#ifndef QUILLET_BENCH_READER_LOGS_H
#define QUILLET_BENCH_READER_LOGS_H

#include <string>

namespace bench {

// What a log holds.
enum class LogKind {
  kAscii,      // short plain-ASCII messages at every level, one opening
  kRealistic,  // a dozen templates, 10 to 300 bytes, UTF-8, GBK, escapes, 19 openings
  kLineAscii,  // every line the same length, texts of ASCII letters
  kLineGbk,    // the same length and count, texts of GBK characters
  kLineUtf8,   // the same length and count, texts of UTF-8 characters
};

// Writes a log of at least `bytes` under ./reader-logs/<name>/log/ and
// returns the file's path, or "" when it could not be written as one file
// (a LogOpen failed, or the date changed between two openings). The echo
// of the messages goes to /dev/null.
std::string WriteLog(LogKind kind, const std::string& name, long bytes);

// How many header blocks WriteLog writes into a log of this kind.
int Openings(LogKind kind);

}  // namespace bench

#endif  // QUILLET_BENCH_READER_LOGS_H
