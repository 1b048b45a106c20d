// SPDX-License-Identifier: MIT
// The command line as every quillet tool takes it: long options as
// "--name VALUE" or "--name=VALUE", short ones as "-x VALUE" or "-xVALUE",
// "--" ending the options, and -h/--help and --version understood anywhere
// before it. A mistake is said in one line, "PROGRAM: PROBLEM", followed by
// the usage, on standard error, and ends the program with status 2.
// Short options that take no value may come together ("-vq"). A long name
// is matched whole, never by a prefix, so that adding an option never
// changes what an older command line means. -h, --help and --version are
// the helper's own; a program's list of known options leaves them out.
#ifndef QUILLET_TOOLS_COMMAND_LINE_H
#define QUILLET_TOOLS_COMMAND_LINE_H

#include <cstdio>
#include <string>
#include <vector>

namespace quillet::tools {

inline constexpr int kExitBadUsage = 2;

struct ProgramInfo {
  const char* name;     // "qlog-read"
  const char* usage;    // the whole usage text, ending in a line feed
  const char* version;  // "1.0.0"
  // Whether the first operand ends the options, as "--" does, so that the
  // operands after it may start with '-' (qlog's texts). Otherwise options
  // and operands may come in any order.
  bool optionsEndAtFirstOperand = false;
};

struct KnownOption {
  const char* longName;  // "--threshold"; nullptr when there is none
  char shortName;        // 't'; 0 when there is none
  bool takesValue;
};

struct GivenOption {
  const KnownOption* known;  // one of the known options passed in (keep them while it is used)
  std::string value;         // empty for an option without a value
};

struct CommandLine {
  std::vector<GivenOption> options;   // in the order given
  std::vector<std::string> operands;  // everything that is not an option
};

// Reads argv against `known`. Returns -1 when the program should go on
// with `line` filled in; otherwise the status to exit with: 0 after the
// usage (for -h/--help) or "NAME (quillet) VERSION" (for --version) went
// to `out`, 2 after a mistake went to `err`: an unknown option, a missing
// value, a value given to an option that takes none. When -h/--help or
// --version is there too, it wins over any mistake. When the usage or the
// version cannot be written to `out` (a closed or full output), the
// status is 1, so that the failure is not taken for success.
int ParseCommandLine(const ProgramInfo& program, const std::vector<KnownOption>& known, int argc,
                     char** argv, CommandLine* line, std::FILE* out = stdout,
                     std::FILE* err = stderr);

// Says a mistake the program found in what was given ("PROGRAM: PROBLEM"
// and the usage, on `err`) and returns 2, for `return BadUsage(...)`.
int BadUsage(const ProgramInfo& program, const std::string& problem, std::FILE* err = stderr);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_COMMAND_LINE_H
