// SPDX-License-Identifier: MIT
// Reading one input of qlog-read (a log file, plain or gzip, or standard
// input) line by line into records, without changing or locking the file.
#ifndef QUILLET_TOOLS_QLOG_READ_INPUT_H
#define QUILLET_TOOLS_QLOG_READ_INPUT_H

#include <cstdint>
#include <string>

#include "mapped.h"
#include "output.h"

namespace quillet::reader {

// Which messages to write. With any of these set, only the messages that
// pass are written; header blocks and other lines are left out.
struct Filter {
  bool messagesOnly = false;
  bool hasThreshold = false;
  int threshold = 0;  // messages above it, as the library's threshold
  bool hasFrom = false;
  std::int64_t from = 0;  // seconds since 1970-01-01 in local time, inclusive
  bool hasTo = false;
  std::int64_t to = 0;  // exclusive
};

// An open input: a plain file mapped window by window where the system
// allows, else zlib's gzFile (gzip files, pipes, standard input, Windows).
struct Input {
  void* handle = nullptr;
  MappedFile mapped;
};

// Opens a file for reading ("-": standard input) with other writers and
// readers allowed; false with the reason in `error`.
bool OpenInput(const std::string& path, Input* input, std::string* error);
void CloseInput(Input* input);

// Writes the records of `input` to `output`. `source` holds the input's
// name and, when its file name carries one, the date to use before the
// first header block. False with the reason in `error` when reading fails
// part way; what was read is written all the same.
bool ReadRecords(Input& input, SourceState* source, const Filter& filter, Output* output,
                 std::string* error);

}  // namespace quillet::reader

#endif  // QUILLET_TOOLS_QLOG_READ_INPUT_H
