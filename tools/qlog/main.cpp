// SPDX-License-Identifier: MIT
// qlog: writes to a quillet log from the command line, so that scripts can
// log to the same files as programs.
//
//   qlog [-t THRESHOLD] [-l LEVEL] NAME [TEXT1 [TEXT2]]
//
// With texts it records one message; without, one message per line of
// standard input (a tab splits a line into the two texts). Every run is one
// opening of the log, and so one header block in the file. Exit status: 0
// done, 1 the log cannot be opened (and why, on stderr), 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

#include "command_line.h"
#include "level_text.h"
#include "open_failure.h"
#include "quillet/quillet.h"

#ifndef QUILLET_VERSION
#  define QUILLET_VERSION "unknown"
#endif

namespace quillet::tools {
namespace {

// The level names are listed as plain text; qlog's tests hold them equal
// to the format's table (log_format.h), names and order.
constexpr char kUsage[] =
    "usage: qlog [-t THRESHOLD] [-l LEVEL] NAME [TEXT1 [TEXT2]]\n"
    "Records TEXT1 and TEXT2 as one message in the log NAME (log/NAME_YYYYMMDD.log\n"
    "under the working directory). Without texts, records each line of standard\n"
    "input as one message; a tab in a line splits it into the two texts.\n"
    "Each run opens the log once, and every opening appends a header block of\n"
    "five lines (path, host, address, date, an empty line): one run per message\n"
    "makes most of the file header. For many messages, give them to one run on\n"
    "standard input: they all follow a single header block.\n"
    "  -t THRESHOLD  only messages above it are recorded (default -1: all)\n"
    "  -l LEVEL      the level of the messages (default 2, INF)\n"
    "  -h, --help    show this text\n"
    "  --version     show the version\n"
    "LEVEL and THRESHOLD are numbers or level names in any case:\n"
    "  0 PRN, 1 DBG, 2 INF, 3 NOTICE, 4 WRN, 5 ERR, 6 CRI, 7 FATAL\n"
    "Exit status: 0 done, 1 the log cannot be opened, 2 bad usage.\n";

struct Request {
  int threshold = -1;
  int level = 2;
  std::string name;
  bool textsGiven = false;
  std::string text1;
  std::string text2;
};

const ProgramInfo kProgram = {"qlog", kUsage, QUILLET_VERSION,
                              /*optionsEndAtFirstOperand=*/true};
const std::vector<KnownOption> kOptions = {
    {nullptr, 't', true},  // THRESHOLD
    {nullptr, 'l', true},  // LEVEL
};

// Fills `request` from the command line. Returns -1 to go on, or the exit
// status to end with (help, version, bad usage). Options come before NAME,
// so that texts may start with '-'.
int ParseArguments(int argc, char** argv, Request* request) {
  CommandLine line;
  const int status = ParseCommandLine(kProgram, kOptions, argc, argv, &line);
  if (status >= 0) return status;
  for (const GivenOption& given : line.options) {
    int* target = given.known->shortName == 't' ? &request->threshold : &request->level;
    if (!ParseLevelText(given.value, target)) {
      return BadUsage(kProgram, std::string("option -") + given.known->shortName + ": '" +
                                    given.value + "' is neither a level name nor a number");
    }
  }
  const std::vector<std::string>& operands = line.operands;
  if (operands.empty()) return BadUsage(kProgram, "NAME is missing");
  if (operands.size() > 3) return BadUsage(kProgram, "too many arguments");
  request->name = operands[0];
  if (request->name.empty()) return BadUsage(kProgram, "NAME is empty");
  request->textsGiven = operands.size() > 1;
  if (operands.size() > 1) request->text1 = operands[1];
  if (operands.size() > 2) request->text2 = operands[2];
  return -1;
}

// One message per line; the line end (LF, or CR LF) is not part of it.
void RecordInputLines(int level) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const bool endedByNewline = !std::cin.eof();
    if (endedByNewline && !line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      Log2Print(level, line, std::string());
    } else {
      Log2Print(level, line.substr(0, tab), line.substr(tab + 1));
    }
  }
}

}  // namespace
}  // namespace quillet::tools

int main(int argc, char** argv) {
  // Standard input is read in blocks rather than a character at a time;
  // a block ends with what a pipe holds, so lines are recorded as they come.
  std::ios::sync_with_stdio(false);
#if defined(_WIN32)
  // Input bytes as they are: RecordInputLines takes off CR LF, and Ctrl-Z
  // is no end of file. The echo's CR LF gets no second CR from text mode,
  // and qlog's own lines end in LF as on Linux.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  quillet::tools::Request request;
  const int status = quillet::tools::ParseArguments(argc, argv, &request);
  if (status >= 0) return status;

  if (LogOpen(request.threshold, request.name) != 0) {
    LogClose();
    // The library's own message on stdout says that; this says why.
    const std::string why = quillet::tools::ExplainOpenFailure(request.name);
    std::fprintf(stderr, "qlog: %s\n", why.c_str());
    return 1;
  }
  if (request.textsGiven) {
    Log2Print(request.level, request.text1, request.text2);
  } else {
    quillet::tools::RecordInputLines(request.level);
  }
  LogClose();
  return 0;
}
