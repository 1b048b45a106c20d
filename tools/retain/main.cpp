// SPDX-License-Identifier: MIT
// qlog-retain: keeps a quillet log folder to a number of days, deleting the
// daily files older than that and compressing the older ones that are kept.
//
//   qlog-retain [--dry-run] [--delete-older-than DAYS] [--compress-older-than DAYS]
//               [--name NAME] [FOLDER]
//
// Exit status: 0 done, 1 something could not be done, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

#include "command_line.h"
#include "run.h"

#ifndef QUILLET_VERSION
// Has to be a string literal, since the --version line joins it to its neighbours at compile time.
#  define QUILLET_VERSION "unknown"
#endif

namespace quillet::tools {
namespace {

constexpr char kUsage[] =
    "usage: qlog-retain [--dry-run] [--delete-older-than DAYS] [--compress-older-than DAYS]\n"
    "                   [--name NAME] [FOLDER]\n"
    "Keeps the daily files of quillet logs in FOLDER (default: log, the folder\n"
    "LogOpen makes under the working directory) to a number of days. A file's\n"
    "age comes from the date in its name, NAME_YYYYMMDD.log or .log.gz; today's\n"
    "files and files that a running log holds are never touched.\n"
    "  --delete-older-than DAYS    delete the files dated more than DAYS days\n"
    "                              before today (.log and .log.gz)\n"
    "  --compress-older-than DAYS  compress the .log files dated more than DAYS\n"
    "                              days before today into .log.gz (gzip)\n"
    "  --name NAME                 only the files of the log NAME (default: all)\n"
    "  --dry-run                   say what would be done, and change nothing\n"
    "  -h, --help                  show this text\n"
    "  --version                   show the version\n"
    "At least one of --delete-older-than and --compress-older-than is needed.\n"
    "Exit status: 0 done, 1 something could not be done (said on standard\n"
    "error), 2 bad usage.\n";

// Seven digits long, which is why ParseDays can refuse longer text before it does any arithmetic.
constexpr long kMostDays = 1000000;

const ProgramInfo kProgram = {"qlog-retain", kUsage, QUILLET_VERSION};
const std::vector<KnownOption> kOptions = {
    {"--dry-run", 0, false},
    {"--delete-older-than", 0, true},
    {"--compress-older-than", 0, true},
    {"--name", 0, true},
};

// Accepts plain decimal digits only, so "-1", "+5" and "3 " all fail; `*days` is written only on
// success.
bool ParseDays(const std::string& text, int* days) {
  // Seven digits reach at most 9999999, so `value` cannot overflow even a 32-bit long. Leading
  // zeros count towards the length: "0000030" is 30, but "00000030" is refused.
  if (text.empty() || text.size() > 7) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMostDays) return false;
  *days = static_cast<int>(value);
  return true;
}

// Fills `request` from the command line. Returns -1 to go on, or the exit
// status to end with (help, version, bad usage).
int ParseArguments(int argc, char** argv, RetainRequest* request) {
  CommandLine line;
  const int status = ParseCommandLine(kProgram, kOptions, argc, argv, &line);
  if (status >= 0) return status;
  for (const GivenOption& given : line.options) {
    const std::string name = given.known->longName;
    if (name == "--dry-run") {
      request->dryRun = true;
    } else if (name == "--name") {
      request->name = given.value;
    } else {
      int days = 0;
      if (!ParseDays(given.value, &days)) {
        return BadUsage(kProgram, "option " + name + ": '" + given.value +
                                      "' is not a number of days (0 or more)");
      }
      (name == "--delete-older-than" ? request->deleteOlderThan : request->compressOlderThan) =
          days;
    }
  }
  if (line.operands.size() > 1) {
    return BadUsage(kProgram, "more than one FOLDER: '" + line.operands[1] + "'");
  }
  if (!line.operands.empty()) {
    if (line.operands[0].empty()) return BadUsage(kProgram, "FOLDER is empty");
    request->folder = line.operands[0];
  }
  if (!request->deleteOlderThan && !request->compressOlderThan) {
    return BadUsage(kProgram, "nothing to do: give --delete-older-than or --compress-older-than");
  }
  return -1;
}

}  // namespace
}  // namespace quillet::tools

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in LF as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  quillet::tools::RetainRequest request;
  const int status = quillet::tools::ParseArguments(argc, argv, &request);
  if (status >= 0) return status;
  return quillet::tools::RunRetention(request, stdout, stderr);
}
