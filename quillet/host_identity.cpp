// SPDX-License-Identifier: MIT
// The computer's name and first IPv4 address, for the header block. Looked
// up afresh at every opening; nothing is cached.
#include "log_context.h"

namespace quillet {

void LogContext::GetHostIdentity() {
  if (os::StartSockets()) {
    if (os::ReadHostName(hostName, sizeof hostName)) {
      os::ReadFirstIPv4(hostName, ipText, sizeof ipText);
    } else {
      hostName[0] = '\0';  // whatever a failed lookup left there is no name
    }
  }
  os::StopSockets();  // on every path, as the sockets layer expects
}

}  // namespace quillet
