// SPDX-License-Identifier: MIT
// qlog-ship as a system service: installed once with its configuration
// file, started and stopped by the system. On Windows the service control
// manager's; elsewhere there is none (systemd or the like runs `run`).
#ifndef QUILLET_TOOLS_SHIP_SERVICE_H
#define QUILLET_TOOLS_SHIP_SERVICE_H

#include <string>

#include "ship.h"

namespace quillet::tools {

// Registers the service to start with the system, running
// "qlog-ship.exe service CONFIG" with CONFIG made absolute.
int InstallService(const std::string& config, std::string* error);
int UninstallService(std::string* error);
// Hands this process to the service control manager (the `service` command).
int RunAsService(const std::string& config);

// Sets control->stop on Ctrl+C, Ctrl+Break, the console's closing, SIGTERM.
void StopOnConsoleSignals(ShipControl* control);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_SERVICE_H
