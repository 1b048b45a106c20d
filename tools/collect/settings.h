// SPDX-License-Identifier: MIT
// The collector's configuration file (TOML):
//
//   root = "/var/lib/quillet/copies"   # copies under <root>/<host>/<file name>
//   address = "192.0.2.1"              # listen address for every host
//   durability = "written"             # or "synced": fdatasync before the ack
//   longest_line = 2096128             # optional
//   plain_tcp = false                  # true: no TLS, for trusted networks only
//   [tls]
//   ca = "/etc/quillet/tls/ca.pem"
//   certificate = "/etc/quillet/tls/collector.pem"
//   key = "/etc/quillet/tls/collector-key.pem"
//   [[host]]
//   name = "web1"               # its folder under root
//   peer = "web1.example.org"   # the name in its certificate
//   port = 20514
#ifndef QUILLET_TOOLS_COLLECT_SETTINGS_H
#define QUILLET_TOOLS_COLLECT_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::tools {

struct HostSettings {
  std::string name;
  std::string peer;
  int port = 0;
};

struct CollectorSettings {
  std::string root;
  std::string address;
  bool synced = false;
  std::uint64_t longestLine = 0;
  bool plainTcp = false;
  std::string ca;
  std::string certificate;
  std::string key;
  std::vector<HostSettings> hosts;
};

// Reads the file and checks what can be checked before listening: the
// certificate files readable, the root a folder that can be written. False
// with every problem in `problems`, "FILE:LINE: reason" each.
bool ReadCollectorSettings(const std::string& path, CollectorSettings* settings,
                           std::vector<std::string>* problems);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_COLLECT_SETTINGS_H
