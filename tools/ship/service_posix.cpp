// SPDX-License-Identifier: MIT
#include <signal.h>

#include "service.h"

namespace quillet::tools {
namespace {

// Stops the shipper on SIGTERM and SIGINT through a flag that the handler sets by way of this
// pointer, and answers the Windows service commands with an error and status 1.
ShipControl* stopped = nullptr;

void OnSignal(int) {
  if (stopped != nullptr) stopped->stop = true;
}

}  // namespace

int InstallService(const std::string&, std::string* error) {
  *error =
      "install and uninstall are for Windows; elsewhere let the system's service manager "
      "run \"qlog-ship run CONFIG\"";
  return 1;
}

int UninstallService(std::string* error) { return InstallService("", error); }

int RunAsService(const std::string& config) {
  std::string error;
  return InstallService(config, &error);
}

void StopOnConsoleSignals(ShipControl* control) {
  // Set before the handlers are installed, so that the first signal finds it.
  stopped = control;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace quillet::tools
