// SPDX-License-Identifier: MIT
// qlog-collect: the collector's end of shipping. A RELP server (over TLS
// unless told plain TCP) with a listener per host; each line a host sends
// goes into <root>/<host>/<file name>, a byte-exact copy of the host's
// file (copies.h), before it is acknowledged.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "server.h"
#include "settings.h"

namespace quillet::tools {
namespace {

constexpr char kUsage[] =
    "usage: qlog-collect [--check] CONFIG\n"
    "  Serves RELP on every host's port as CONFIG (TOML) says, and keeps\n"
    "  <root>/<host>/<file name> a byte-exact copy of each host's log files.\n"
    "  Runs in the foreground and says what it does on standard error; stops\n"
    "  on SIGTERM or SIGINT.\n"
    "  --check: reads CONFIG, says what it would listen on, and exits.\n"
    "  -h, --help: this text; --version: the version.\n"
    "Exit status: 0 stopped (or CONFIG good with --check), 1 CONFIG refused or a\n"
    "port that cannot be listened on, 2 bad usage.\n";

}  // namespace
}  // namespace quillet::tools

#if defined(__SANITIZE_ADDRESS__)
// librelp 1.11 leaks a small block of every session still open when its
// engine is destroyed at the stop: its own, suppressed so that a leak of
// this program's still fails a sanitized run.
extern "C" const char* __lsan_default_suppressions() { return "leak:librelp.so\n"; }
#endif

int main(int argc, char** argv) {
  using namespace quillet::tools;
  const ProgramInfo program{"qlog-collect", kUsage, QUILLET_VERSION};
  const std::vector<KnownOption> known = {{"--check", 0, false}};
  CommandLine line;
  const int parsed = ParseCommandLine(program, known, argc, argv, &line);
  if (parsed >= 0) return parsed;
  if (line.operands.size() != 1) {
    return BadUsage(program, line.operands.empty() ? "no configuration file given"
                                                   : "one configuration file only");
  }
  const bool check = !line.options.empty();
  CollectorSettings settings;
  std::vector<std::string> problems;
  if (!ReadCollectorSettings(line.operands[0], &settings, &problems)) {
    for (const std::string& problem : problems) {
      std::fprintf(stderr, "qlog-collect: %s\n", problem.c_str());
    }
    return 1;
  }
  if (check) {
    std::printf("%s: good; copies in %s, %s before each acknowledgement%s\n",
                line.operands[0].c_str(), settings.root.c_str(),
                settings.synced ? "synced to the disk (fdatasync)" : "written",
                settings.plainTcp ? ", plain TCP without TLS" : "");
    for (const HostSettings& host : settings.hosts) {
      std::printf("host %s: would listen on %s port %d, %s, into %s/%s\n", host.name.c_str(),
                  settings.address.c_str(), host.port,
                  settings.plainTcp ? "plain TCP" : ("TLS for peer " + host.peer).c_str(),
                  settings.root.c_str(), host.name.c_str());
    }
    return 0;
  }
  return RunCollector(settings);
}
