// SPDX-License-Identifier: MIT
// The shipper's configuration file (TOML), in the collector's style:
//
//   collector = "collector.example.org"   # its name or IPv4 address
//   port = 20514                           # this host's own port there
//   state = 'C:\ProgramData\quillet\qlog-ship.state'
//   longest_line = 2096128                 # optional: the collector's limit
//   window = 1024                          # optional: frames in flight
//   plain_tcp = false                      # true: no TLS, trusted networks only
//   [tls]
//   ca = 'C:\ProgramData\quillet\tls\ca.pem'   # signed the collector's certificate
//   peer = "collector.example.org"             # the name it must carry
//   pfx = 'C:\ProgramData\quillet\tls\web1.pfx'  # this host's certificate and key,
//   thumbprint = "..."                     # or one in LocalMachine\My by its SHA-1
//   [[folder]]
//   path = 'C:\srv\app\log'
#ifndef QUILLET_TOOLS_SHIP_SETTINGS_H
#define QUILLET_TOOLS_SHIP_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::tools {

struct ShipSettings {
  std::string collector;
  int port = 0;
  std::string state;
  std::uint64_t longestLine = 2096128;
  int window = 1024;
  bool plainTcp = false;
  std::string ca;
  std::string peer;
  std::string pfx;
  std::string thumbprint;  // 40 hex digits, upper case
  std::vector<std::string> folders;
};

// Reads the file and checks what can be checked at start: the files
// readable, the folders there. False with every problem, "FILE:LINE: reason".
bool ReadShipSettings(const std::string& path, ShipSettings* settings,
                      std::vector<std::string>* problems);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_SETTINGS_H
