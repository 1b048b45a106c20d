// SPDX-License-Identifier: MIT
#include "settings.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "config_file.h"
#include "copies.h"
#include "tls_files.h"

namespace quillet::tools {
namespace {

// A file the collector reads at start (as the user it runs as).
void CheckReadable(ConfigFile* file, const toml::table& table, std::string_view context,
                   std::string_view key, const std::string& path) {
  // Opened and a byte read: a folder opens, but reading it fails.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char first = 0;
  // A failed open is turned into -1 as well, so a file that cannot be opened and one that cannot
  // be read end in the same message; 0 means end of file at once, an empty file.
  const ssize_t got = fd < 0 ? -1 : read(fd, &first, 1);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  if (fd >= 0) close(fd);
  if (got < 0) {
    ConfigProblem(file, ConfigNode(table, key), context,
                  std::string(key) + ": cannot read " + path + ": " + std::strerror(error));
  } else if (got == 0) {
    ConfigProblem(file, ConfigNode(table, key), context,
                  std::string(key) + ": " + path + " is empty");
  }
}

}  // namespace

// Reads on past a bad value, with a fallback in its place, so that one run reports as many
// problems as it can. Only a file that cannot be loaded ends it early, as there is then no table
// to look into. The settings are filled in even when the result is false, so a caller must not use
// them then.
bool ReadCollectorSettings(const std::string& path, CollectorSettings* settings,
                           std::vector<std::string>* problems) {
  ConfigFile file;
  if (!LoadConfigFile(path, &file)) {
    *problems = file.problems;
    return false;
  }
  const toml::table& top = file.root;
  RejectUnknownKeys(&file, top, "",
                    {"root", "address", "durability", "longest_line", "plain_tcp", "tls", "host"});
  // An empty string here stands in for a key that is missing or of the wrong type; the problem is
  // already on the list, and the checks further down skip an empty value rather than report it a
  // second time.
  settings->root = ConfigString(&file, top, "", "root", true).value_or("");
  settings->address = ConfigString(&file, top, "", "address", true).value_or("");
  const std::string durability =
      ConfigString(&file, top, "", "durability", false).value_or("written");
  if (durability != "written" && durability != "synced") {
    ConfigProblem(&file, ConfigNode(top, "durability"), "",
                  "durability: \"" + durability + "\" is neither \"written\" nor \"synced\"");
  }
  settings->synced = durability == "synced";
  // Both bounds are allowed, 2 and 268435456 bytes. A value outside them is reported and the
  // default set in its place, but the problem on the list still makes the whole read fail.
  settings->longestLine = static_cast<std::uint64_t>(
      ConfigInteger(&file, top, "", "longest_line", 2, 256 * 1024 * 1024, false)
          .value_or(static_cast<std::int64_t>(kDefaultLongestLine)));
  settings->plainTcp = ConfigBool(&file, top, "", "plain_tcp", false).value_or(false);

  // plain_tcp has to be read first, since it decides whether [tls] is required. With plain TCP a
  // [tls] that is given still has its keys checked, but its files are not opened.
  const toml::table* tls = ConfigTable(&file, top, "", "tls", !settings->plainTcp);
  if (tls != nullptr) {
    RejectUnknownKeys(&file, *tls, "tls", {"ca", "certificate", "key"});
    settings->ca = ConfigString(&file, *tls, "tls", "ca", true).value_or("");
    settings->certificate = ConfigString(&file, *tls, "tls", "certificate", true).value_or("");
    settings->key = ConfigString(&file, *tls, "tls", "key", true).value_or("");
    if (!settings->plainTcp) {
      if (!settings->ca.empty()) CheckReadable(&file, *tls, "tls", "ca", settings->ca);
      if (!settings->certificate.empty()) {
        CheckReadable(&file, *tls, "tls", "certificate", settings->certificate);
      }
      if (!settings->key.empty()) CheckReadable(&file, *tls, "tls", "key", settings->key);
      TlsFileProblem problem;
      // Tried only while the list is empty, so OpenSSL is not handed a path already found missing
      // or unreadable. A problem elsewhere, such as a wrong durability, puts this check off too;
      // those of the hosts do not, as they are looked at later.
      if (file.problems.empty() &&
          !CheckTlsFiles(settings->ca, settings->certificate, settings->key, &problem)) {
        ConfigProblem(&file, ConfigNode(*tls, problem.key), "tls",
                      problem.key + ": " + problem.reason);
      }
    }
  }

  std::set<std::string> names;
  std::set<std::string> peers;
  std::set<int> ports;
  const auto hosts = ConfigTables(&file, top, "", "host");
  // ConfigTables also returns nothing for a "host" that is not an array of tables, and has then
  // reported it; only an absent key is reported here.
  if (hosts.empty() && top.get("host") == nullptr) {
    ConfigProblem(&file, &top, "", "host: no [[host]] given");
  }
  for (const toml::table* host : hosts) {
    HostSettings one;
    one.name = ConfigString(&file, *host, "host", "name", true).value_or("");
    // Built before the name is judged, so that later messages can tell which host they mean.
    const std::string context = "host \"" + one.name + "\"";
    RejectUnknownKeys(&file, *host, context, {"name", "peer", "port"});
    // An absent name was reported by ConfigString. A name that fails here does not enter the set,
    // so it is not also reported as given twice.
    if (host->get("name") != nullptr && !IsSafeHostName(one.name)) {
      ConfigProblem(&file, ConfigNode(*host, "name"), context,
                    "name: not a plain folder name (letters, digits, '.', '-', '_', not "
                    "starting with '.')");
    } else if (!one.name.empty() && !names.insert(one.name).second) {
      ConfigProblem(&file, ConfigNode(*host, "name"), context, "name: given twice");
    }
    // Needed only with TLS, where it is the name in the host's certificate. With plain TCP it may
    // be left out, but one that is given must still be non-empty and unique.
    one.peer = ConfigString(&file, *host, context, "peer", !settings->plainTcp).value_or("");
    if (host->get("peer") != nullptr && one.peer.empty()) {
      ConfigProblem(&file, ConfigNode(*host, "peer"), context, "peer: empty");
    } else if (!one.peer.empty() && !peers.insert(one.peer).second) {
      // One certificate let in at two hosts' ports could write into both
      // hosts' copies.
      ConfigProblem(&file, ConfigNode(*host, "peer"), context,
                    "peer: \"" + one.peer + "\" is another host's too");
    }
    one.port =
        static_cast<int>(ConfigInteger(&file, *host, context, "port", 1, 65535, true).value_or(0));
    // 0 lies outside the allowed range and so marks a port that was missing or wrong; without this
    // test two such hosts would be said to share a port.
    if (one.port != 0 && !ports.insert(one.port).second) {
      ConfigProblem(&file, ConfigNode(*host, "port"), context,
                    "port: " + std::to_string(one.port) + " is another host's too");
    }
    settings->hosts.push_back(one);
  }

  if (!settings->root.empty()) {
    struct stat info {};
    // stat follows links, so a link to a folder will do. Making an entry in a folder takes both
    // write and search permission, hence the two flags given to access below.
    if (stat(settings->root.c_str(), &info) != 0) {
      ConfigProblem(&file, ConfigNode(top, "root"), "",
                    "root: " + settings->root + ": " + std::strerror(errno));
    } else if (!S_ISDIR(info.st_mode)) {
      ConfigProblem(&file, ConfigNode(top, "root"), "",
                    "root: " + settings->root + " is not a folder");
    } else if (access(settings->root.c_str(), W_OK | X_OK) != 0) {
      ConfigProblem(&file, ConfigNode(top, "root"), "",
                    "root: " + settings->root + " cannot be written: " + std::strerror(errno));
    }
  }
  *problems = file.problems;
  return problems->empty();
}

}  // namespace quillet::tools
