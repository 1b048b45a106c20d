// SPDX-License-Identifier: MIT
// qlog-ship: follows log folders and sends every line to the collector
// over RELP, resuming after any stop from what the collector acknowledged.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "service.h"
#include "settings.h"
#include "ship.h"

namespace {

using namespace quillet::tools;

// Turns the command line into one action of the shipper and into the exit status of the process.
// main checks the command and the count of its operands first, then hands uninstall and service
// over before any configuration is read. The check, install and run commands go through
// ReadSettings, so a refused configuration stops them before a service is registered or a line is
// sent.
constexpr char kUsage[] =
    "usage: qlog-ship run CONFIG        send the logs, in this console, until Ctrl+C\n"
    "       qlog-ship install CONFIG    register the Windows service qlog-ship (as\n"
    "                                   LocalSystem, starting with the system)\n"
    "       qlog-ship uninstall         remove the service\n"
    "       qlog-ship check CONFIG      read CONFIG and say what is wrong with it\n"
    "CONFIG is a TOML file: the collector, this host's port there, the state file,\n"
    "the certificates ([tls]) and the log folders ([[folder]]). The service runs\n"
    "\"qlog-ship service CONFIG\", a command for the service control manager only.\n"
    "Exit status: 0 stopped in order (or CONFIG good), 1 CONFIG refused or the\n"
    "certificates or the state file unusable at start, 2 bad usage.\n";

const ProgramInfo kProgram{"qlog-ship", kUsage, QUILLET_VERSION};

// The reader gathers its problems in a list, so a bad file is reported in one go, one problem a
// line.
bool ReadSettings(const std::string& path, ShipSettings* settings) {
  std::vector<std::string> problems;
  if (ReadShipSettings(path, settings, &problems)) return true;
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  const int status = ParseCommandLine(kProgram, {}, argc, argv, &line);
  // A negative status means go on; zero or more is an exit status the parser has already settled.
  if (status >= 0) return status;
  if (line.operands.empty()) return BadUsage(kProgram, "a command is needed");
  const std::string command = line.operands[0];
  // The command counts as an operand: "run CONFIG" makes 2, "uninstall" makes 1.
  const std::size_t wanted = command == "uninstall" ? 1 : 2;
  // Tested before the count, so that a mistyped command is called unknown and not blamed for a
  // missing file.
  if (command != "run" && command != "install" && command != "uninstall" && command != "check" &&
      command != "service") {
    return BadUsage(kProgram, "unknown command \"" + command + "\"");
  }
  if (line.operands.size() != wanted) {
    return BadUsage(kProgram, wanted == 1 ? command + " takes no operand"
                                          : command + " needs the configuration file");
  }
  std::string error;
  if (command == "uninstall") {
    const int result = UninstallService(&error);
    if (result != 0) std::fprintf(stderr, "qlog-ship: %s\n", error.c_str());
    return result;
  }
  // The configuration is not read here: the Windows service reads it itself and writes the
  // problems to a file, having no console.
  if (command == "service") return RunAsService(line.operands[1]);
  ShipSettings settings;
  if (!ReadSettings(line.operands[1], &settings)) return 1;
  if (command == "check") return 0;
  if (command == "install") {
    const int result = InstallService(line.operands[1], &error);
    if (result != 0) std::fprintf(stderr, "qlog-ship: %s\n", error.c_str());
    return result;
  }
  // Must live as long as the shipper runs: the signal handlers keep a pointer to it and set its
  // stop flag, which RunShipper polls.
  ShipControl control;
  control.say = [](const std::string& what) {
    std::fprintf(stderr, "qlog-ship: %s\n", what.c_str());
    std::fflush(stderr);
  };
  StopOnConsoleSignals(&control);
  return RunShipper(settings, &control);
}
