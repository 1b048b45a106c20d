// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cstring>

namespace quillet::tools {

namespace {

// Names are compared with their dashes, so a table entry must read "--root", not "root". An option
// with only a short form has a null longName and is passed over.
const KnownOption* FindLong(const std::vector<KnownOption>& known, const std::string& name) {
  for (const KnownOption& option : known) {
    if (option.longName != nullptr && name == option.longName) return &option;
  }
  return nullptr;
}

// A shortName of 0 marks an option with only a long form.
const KnownOption* FindShort(const std::vector<KnownOption>& known, char name) {
  for (const KnownOption& option : known) {
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

enum class Asked { kNothing, kHelp, kVersion };

// Walks the whole command line before anything is said, so that a request
// for help is honoured even beside a mistake; the first mistake is kept.
struct Scan {
  Asked asked = Asked::kNothing;
  std::string mistake;

  void Mistake(std::string problem) {
    if (mistake.empty()) mistake = std::move(problem);
  }
};

// One "--name" or "--name=VALUE"; `at` moves past a value taken from the
// next argument.
void ScanLong(const std::vector<KnownOption>& known, int argc, char** argv, int* at,
              CommandLine* line, Scan* scan) {
  const std::string arg = argv[*at];
  // Only the first '=' divides: "--out=a=b" is the option "--out" with the value "a=b".
  const std::size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  const bool valueAttached = equals != std::string::npos;
  if (name == "--help" || name == "--version") {
    if (valueAttached) return scan->Mistake("option " + name + " takes no value");
    // The first request wins, so "--version --help" prints the version.
    if (scan->asked == Asked::kNothing) {
      scan->asked = name == "--help" ? Asked::kHelp : Asked::kVersion;
    }
    return;
  }
  const KnownOption* option = FindLong(known, name);
  if (option == nullptr) return scan->Mistake("unknown option '" + name + "'");
  if (!option->takesValue) {
    if (valueAttached) return scan->Mistake("option " + name + " takes no value");
    line->options.push_back({option, std::string()});
    return;
  }
  if (valueAttached) {
    line->options.push_back({option, arg.substr(equals + 1)});
  } else if (*at + 1 < argc) {
    // The next argument is taken whatever it looks like: in "--out --help" the value is "--help"
    // and no help is asked for. Moving `at` keeps the caller's loop from reading it again.
    line->options.push_back({option, argv[++*at]});
  } else {
    scan->Mistake("option " + name + " needs a value");
  }
}

// One "-x", "-xVALUE", "-x VALUE", or flags together ("-ab"); `at` moves
// past a value taken from the next argument.
void ScanShort(const std::vector<KnownOption>& known, int argc, char** argv, int* at,
               CommandLine* line, Scan* scan) {
  const char* arg = argv[*at];
  for (std::size_t i = 1; arg[i] != '\0'; ++i) {
    const std::string name = std::string("-") + arg[i];
    // Tested before the table, so a program's own option with the letter 'h' would not be found.
    if (arg[i] == 'h') {
      if (scan->asked == Asked::kNothing) scan->asked = Asked::kHelp;
      continue;
    }
    const KnownOption* option = FindShort(known, arg[i]);
    if (option == nullptr) return scan->Mistake("unknown option '" + name + "'");
    if (!option->takesValue) {
      line->options.push_back({option, std::string()});
      continue;
    }
    // The rest of the argument is the value: with a flag "-v" and an "-o" that takes one,
    // "-vofile" is "-v" and then "-o" with "file". An '=' is not cut off, so "-o=x" gives "=x".
    if (arg[i + 1] != '\0') {
      line->options.push_back({option, std::string(arg + i + 1)});
    } else if (*at + 1 < argc) {
      line->options.push_back({option, argv[++*at]});
    } else {
      scan->Mistake("option " + name + " needs a value");
    }
    return;
  }
}

// Output is buffered, so a full disk may show only at the flush; ferror also catches a write that
// failed before it.
bool Written(std::FILE* out) { return std::fflush(out) == 0 && std::ferror(out) == 0; }

}  // namespace

// -1 means the caller goes on with `line`; any other result is the exit status to end with, and
// `line` is then empty, so that a half-read command line is not acted on.
int ParseCommandLine(const ProgramInfo& program, const std::vector<KnownOption>& known, int argc,
                     char** argv, CommandLine* line, std::FILE* out, std::FILE* err) {
  *line = CommandLine();
  Scan scan;
  bool optionsEnded = false;
  for (int at = 1; at < argc; ++at) {
    const char* arg = argv[at];
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {  // "-" is standard input
      line->operands.emplace_back(arg);
      // For a program whose first operand is followed by words of its own: in "run -v" both become
      // operands.
      if (program.optionsEndAtFirstOperand) optionsEnded = true;
    } else if (std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
    } else if (arg[1] == '-') {
      ScanLong(known, argc, argv, &at, line, &scan);
    } else {
      ScanShort(known, argc, argv, &at, line, &scan);
    }
  }
  // Requests are settled before mistakes, so "--bogus --help" prints the help and not the error.
  switch (scan.asked) {
    case Asked::kHelp:
      *line = CommandLine();
      std::fputs(program.usage, out);
      return Written(out) ? 0 : 1;
    case Asked::kVersion:
      *line = CommandLine();
      std::fprintf(out, "%s (quillet) %s\n", program.name, program.version);
      return Written(out) ? 0 : 1;
    case Asked::kNothing: break;
  }
  if (!scan.mistake.empty()) {
    *line = CommandLine();
    return BadUsage(program, scan.mistake, err);
  }
  return -1;
}

// Returns the status so that a caller can report and leave in one statement.
int BadUsage(const ProgramInfo& program, const std::string& problem, std::FILE* err) {
  std::fprintf(err, "%s: %s\n%s", program.name, problem.c_str(), program.usage);
  std::fflush(err);
  return kExitBadUsage;
}

}  // namespace quillet::tools
