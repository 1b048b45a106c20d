// SPDX-License-Identifier: MIT
#include "settings.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "config_file.h"

namespace quillet::tools {
namespace {

// A file the shipper reads at start, as the account it runs as.
void CheckReadable(ConfigFile* file, const toml::table& table, std::string_view context,
                   std::string_view key, const std::string& path) {
  // Opening the file is the whole test; nothing is read, and the stream closes on return.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ConfigProblem(file, ConfigNode(table, key), context,
                  std::string(key) + ": cannot read " + path);
  }
}

}  // namespace

// Goes on after a problem and gathers them all in the ConfigFile, so one run shows everything that
// needs correcting. Only a file that cannot be loaded ends it early. The settings are usable only
// on true: a refused value leaves a fallback such as port 0 or an empty string.
bool ReadShipSettings(const std::string& path, ShipSettings* settings,
                      std::vector<std::string>* problems) {
  ConfigFile file;
  if (!LoadConfigFile(path, &file)) {
    *problems = file.problems;
    return false;
  }
  const toml::table& top = file.root;
  RejectUnknownKeys(
      &file, top, "",
      {"collector", "port", "state", "longest_line", "window", "plain_tcp", "tls", "folder"});
  settings->collector = ConfigString(&file, top, "", "collector", true).value_or("");
  // Asks for the key first, so this message is for a collector that is given but empty, not for
  // one left out.
  if (top.get("collector") != nullptr && settings->collector.empty()) {
    ConfigProblem(&file, ConfigNode(top, "collector"), "", "collector: empty");
  }
  settings->port =
      static_cast<int>(ConfigInteger(&file, top, "", "port", 1, 65535, true).value_or(0));
  settings->state = ConfigString(&file, top, "", "state", true).value_or("");
  if (top.get("state") != nullptr && settings->state.empty()) {
    ConfigProblem(&file, ConfigNode(top, "state"), "", "state: empty");
  }
  // Without the key, the default already in the settings stays, here and for the window.
  settings->longestLine = static_cast<std::uint64_t>(
      ConfigInteger(&file, top, "", "longest_line", 2, 256 * 1024 * 1024, false)
          .value_or(static_cast<std::int64_t>(settings->longestLine)));
  settings->window = static_cast<int>(
      ConfigInteger(&file, top, "", "window", 1, 65536, false).value_or(settings->window));
  settings->plainTcp = ConfigBool(&file, top, "", "plain_tcp", false).value_or(false);

  // The table is required unless plain_tcp is true. If it is given all the same, its keys are
  // still read and unknown ones refused, but the checks of the certificates are skipped.
  const toml::table* tls = ConfigTable(&file, top, "", "tls", !settings->plainTcp);
  if (tls != nullptr) {
    RejectUnknownKeys(&file, *tls, "tls", {"ca", "peer", "pfx", "thumbprint"});
    settings->ca = ConfigString(&file, *tls, "tls", "ca", !settings->plainTcp).value_or("");
    settings->peer = ConfigString(&file, *tls, "tls", "peer", !settings->plainTcp).value_or("");
    settings->pfx = ConfigString(&file, *tls, "tls", "pfx", false).value_or("");
    const std::string thumbprint =
        ConfigString(&file, *tls, "tls", "thumbprint", false).value_or("");
    // Brings the thumbprint to one form: "a1:b2 c3" becomes "A1B2C3". The cast is needed because
    // toupper is undefined for negative char values.
    for (const char c : thumbprint) {
      if (c == ' ' || c == ':') continue;  // as certificate viewers show it
      settings->thumbprint.push_back(
          static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (!settings->plainTcp) {
      if (tls->get("peer") != nullptr && settings->peer.empty()) {
        ConfigProblem(&file, ConfigNode(*tls, "peer"), "tls", "peer: empty");
      }
      if (!settings->ca.empty()) CheckReadable(&file, *tls, "tls", "ca", settings->ca);
      // Equal emptiness means both are given or neither is; each is refused, as exactly one has to
      // name the certificate.
      if (settings->pfx.empty() == settings->thumbprint.empty()) {
        ConfigProblem(&file, tls, "tls",
                      "give this host's certificate as either pfx or thumbprint, one of them");
      } else if (!settings->pfx.empty()) {
        CheckReadable(&file, *tls, "tls", "pfx", settings->pfx);
      } else if (settings->thumbprint.size() != 40 ||
                 settings->thumbprint.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        ConfigProblem(&file, ConfigNode(*tls, "thumbprint"), "tls",
                      "thumbprint: not the 40 hex digits of a certificate's SHA-1 thumbprint");
      }
    }
  }

  // Holds the folders taken so far, compared by their text as given, so that a repeated one is
  // refused and its files are not followed twice.
  std::set<std::string> seen;
  const auto folders = ConfigTables(&file, top, "", "folder");
  // Asks for the key as well, so this is said only when the file has no folder entry at all.
  if (folders.empty() && top.get("folder") == nullptr) {
    ConfigProblem(&file, &top, "", "folder: no [[folder]] given");
  }
  for (const toml::table* folder : folders) {
    RejectUnknownKeys(&file, *folder, "folder", {"path"});
    const auto given = ConfigString(&file, *folder, "folder", "path", true);
    // Without a path there is nothing more to check; the next folder is still looked at.
    if (!given) continue;
    std::error_code error;
    // The form with an error code does not throw; a path that cannot be looked at counts as no
    // folder.
    if (!std::filesystem::is_directory(*given, error)) {
      ConfigProblem(&file, ConfigNode(*folder, "path"), "folder",
                    "path: " + *given + " is not a folder");
    } else if (!seen.insert(*given).second) {
      ConfigProblem(&file, ConfigNode(*folder, "path"), "folder",
                    "path: " + *given + " given twice");
    } else {
      settings->folders.push_back(*given);
    }
  }
  if (!settings->state.empty()) {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(settings->state).parent_path();
    // A bare file name such as "ship.state" has an empty parent and means the current folder, so
    // it passes. The state file itself may be missing; its folder may not.
    if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
      ConfigProblem(&file, ConfigNode(top, "state"), "",
                    "state: the folder " + parent.string() + " is not there");
    }
  }
  *problems = file.problems;
  // A single problem anywhere refuses the whole file, even when the other values were read well.
  return problems->empty();
}

}  // namespace quillet::tools
