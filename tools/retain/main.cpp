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

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

#include "run.h"

#ifndef QUILLET_VERSION
// Has to be a string literal, since the --version line joins it to its neighbours at compile time.
#  define QUILLET_VERSION "unknown"
#endif

namespace {

using quillet::tools::RetainRequest;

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

// Hands back exit status 2 so that ParseArguments can report a problem and end in one return
// statement.
int BadUsage(const std::string& problem) {
  std::fprintf(stderr, "qlog-retain: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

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
  bool folderGiven = false;
  bool optionsEnded = false;
  for (int at = 1; at < argc; ++at) {
    std::string arg = argv[at];
    // A lone "-", an empty argument and everything after "--" count as FOLDER, so after "--" a
    // folder name may begin with a dash.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (folderGiven) return BadUsage("more than one FOLDER: '" + arg + "'");
      if (arg.empty()) return BadUsage("FOLDER is empty");
      request->folder = arg;
      folderGiven = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      // Ends at once: arguments after this one are not looked at, though a bad one before it has
      // already ended the parse with 2.
      return 0;
    } else if (arg == "--version") {
      std::fputs("qlog-retain (quillet) " QUILLET_VERSION "\n", stdout);
      return 0;
    } else if (arg == "--dry-run") {
      request->dryRun = true;
    } else if (arg.rfind("--dry-run=", 0) == 0) {
      return BadUsage("option --dry-run takes no value");
    } else {
      // --option VALUE or --option=VALUE
      std::string value;
      bool valueGiven = false;
      // Splits at the first '=', so the value may itself contain one: --name=a=b asks for the log
      // "a=b".
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.erase(equals);
        valueGiven = true;
      }
      // Checked before a value is fetched, so a mistyped option at the end of the line is called
      // unknown rather than short of a value.
      if (arg != "--delete-older-than" && arg != "--compress-older-than" && arg != "--name") {
        return BadUsage("unknown option '" + arg + "'");
      }
      if (!valueGiven) {
        if (at + 1 >= argc) return BadUsage("option " + arg + " needs a value");
        // Takes the next argument whatever it looks like, even one starting with a dash, and moves
        // `at` past it so the loop does not read it again.
        value = argv[++at];
      }
      if (arg == "--name") {
        request->name = value;
        continue;
      }
      int days = 0;
      if (!ParseDays(value, &days)) {
        return BadUsage("option " + arg + ": '" + value + "' is not a number of days (0 or more)");
      }
      (arg == "--delete-older-than" ? request->deleteOlderThan : request->compressOlderThan) =
          days;
    }
  }
  // Tests whether a number was given, not whether it is nonzero: 0 days is a valid request and
  // covers files dated yesterday (age 1 > 0) or earlier.
  if (!request->deleteOlderThan && !request->compressOlderThan) {
    return BadUsage("nothing to do: give --delete-older-than or --compress-older-than");
  }
  // Lies outside the exit statuses, so main can tell "go on" from the 0 of --help and --version.
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in LF as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  RetainRequest request;
  const int status = ParseArguments(argc, argv, &request);
  if (status >= 0) return status;
  return quillet::tools::RunRetention(request, stdout, stderr);
}
