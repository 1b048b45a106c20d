// SPDX-License-Identifier: MIT
// Until the shared command line is built with the other tools, qlog-collect
// carries this plain implementation of tools/common/command_line.h. It is
// left out of the build as soon as tools/common has its own.
#include "command_line.h"

#include <string>

namespace quillet::tools {

// Takes the arguments in order and acts on each at once: -1 means the caller goes on, 0 that help
// or the version was printed, and anything else comes from BadUsage. So "--bogus --help" ends at
// the unknown option, before the help is reached.
int ParseCommandLine(const ProgramInfo& program, const std::vector<OptionSpec>& specs, int argc,
                     char** argv, CommandLine* line, std::FILE* out, std::FILE* err) {
  bool optionsEnded = false;
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    // The size test makes an empty argument and a lone "-" operands.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(program.usage, out);
      return 0;
    }
    if (arg == "--version") {
      std::fprintf(out, "%s (quillet) %s\n", program.name, program.version);
      return 0;
    }
    const bool isLong = arg.rfind("--", 0) == 0;
    const std::size_t equals = isLong ? arg.find('=') : std::string::npos;
    // With no '=' the position is npos and the name is the whole argument, so a short option with
    // its value attached is named in full in messages.
    const std::string name = arg.substr(0, equals);
    const OptionSpec* found = nullptr;
    for (const OptionSpec& spec : specs) {
      if (isLong ? (spec.longName != nullptr && name == spec.longName)
                 : (spec.shortName != 0 && arg[1] == spec.shortName)) {
        found = &spec;
      }
    }
    if (found == nullptr) return BadUsage(program, "unknown option " + name, err);
    GivenOption given{found, ""};
    // "--out=a=b" gives "a=b", cut at the first '='; "-ofile" gives "file". Otherwise the next
    // argument is taken, even one that starts with '-'.
    if (found->takesValue) {
      if (equals != std::string::npos) {
        given.value = arg.substr(equals + 1);
      } else if (!isLong && arg.size() > 2) {
        given.value = arg.substr(2);
      } else if (at + 1 < argc) {
        given.value = argv[++at];
      } else {
        return BadUsage(program, name + " needs a value", err);
      }
    } else if (equals != std::string::npos || (!isLong && arg.size() > 2)) {
      // Flags cannot be joined here: "-ab" with a flag "-a" is refused.
      return BadUsage(program, name + " takes no value", err);
    }
    line->options.push_back(given);
  }
  return -1;
}

int BadUsage(const ProgramInfo& program, const std::string& problem, std::FILE* err) {
  std::fprintf(err, "%s: %s\n", program.name, problem.c_str());
  std::fputs(program.usage, err);
  return kExitBadUsage;
}

}  // namespace quillet::tools
