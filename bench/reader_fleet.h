// SPDX-License-Identifier: MIT
// The fleets quillet-reader-bench reads: a folder of 10,000 small daily
// files and a collector's root of 100 hosts × 30 days, timed against `cat`
// of the same files in the same run.
#ifndef QUILLET_BENCH_READER_FLEET_H
#define QUILLET_BENCH_READER_FLEET_H

#include <string>
#include <vector>

namespace bench {

struct Fleet {
  std::string name;                // "folder 10000", "root 100x30"
  std::string input;               // the folder or root qlog-read is given
  std::vector<std::string> files;  // every file, for cat
  long bytes = 0;
  long messages = 0;
};

// Writes the two fleets under ./reader-logs/ (a tenth of each for the smoke
// run). The bytes are the library's own format (log_format.h): a header
// block, then message lines whose times spread over the day, so that the
// names and hosts interleave. The library names a file by today's date, so
// 30 days of files are written here rather than through LogOpen.
bool WriteFleets(bool smoke, std::vector<Fleet>* fleets);

}  // namespace bench

#endif  // QUILLET_BENCH_READER_FLEET_H
