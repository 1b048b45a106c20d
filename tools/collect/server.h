// SPDX-License-Identifier: MIT
// The collector's RELP server: a lane per host, each a librelp engine of
// its own with one listener on its own thread, so that a host whose copy
// cannot be written holds up no other host. A line is acknowledged only
// after it is in the host's copy (and, when synced, on the disk); a line
// that cannot be written yet waits for as long as that lasts, never
// answered with an error (a RELP shipper drops a line answered so).
#ifndef QUILLET_TOOLS_COLLECT_SERVER_H
#define QUILLET_TOOLS_COLLECT_SERVER_H

#include "settings.h"

namespace quillet::tools {

// Serves until SIGTERM or SIGINT; the exit status (1: a listener could not
// be set up).
int RunCollector(const CollectorSettings& settings);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_COLLECT_SERVER_H
