// SPDX-License-Identifier: MIT
// The configuration files of the collector and the shipper: TOML, read
// whole at start. Every problem is said with the file, the line and the
// reason ("collect.toml:12: host \"web1\": port: 70000 is not a port"),
// and a file with any problem is refused as a whole.
#ifndef QUILLET_TOOLS_CONFIG_FILE_H
#define QUILLET_TOOLS_CONFIG_FILE_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef TOML_EXCEPTIONS
#  define TOML_EXCEPTIONS 0
#endif
#ifndef TOML_HEADER_ONLY
#  define TOML_HEADER_ONLY 0
#endif
#include <toml++/toml.h>

namespace quillet::tools {

struct ConfigFile {
  std::string path;                   // as given, for the messages
  toml::table root;                   // the whole file, once parsed
  std::vector<std::string> problems;  // "PATH:LINE: what", in file order
  // The line of each problem (0 for the file as a whole, said first), by
  // which a new problem takes its place among the others.
  std::vector<std::uint32_t> problemLines;
};

// Reads and parses `path`. False when it cannot be read or is not TOML;
// the reason is then in file->problems. A file over 16 MiB is refused
// (no configuration is that large; a wrong path might be).
bool LoadConfigFile(const std::string& path, ConfigFile* file);

// Look-ups of one key of `table`. `context` names the table in messages
// ("" for the top level, "host \"web1\"" for one of an array of tables).
// A missing key gives nothing, and a problem when `required`; a key of
// the wrong type or out of range gives nothing and a problem, and so does
// a string holding a NUL character (it would cut a path or a name short).
std::optional<std::string> ConfigString(ConfigFile* file, const toml::table& table,
                                        std::string_view context, std::string_view key,
                                        bool required);
std::optional<std::int64_t> ConfigInteger(ConfigFile* file, const toml::table& table,
                                          std::string_view context, std::string_view key,
                                          std::int64_t least, std::int64_t most, bool required);
std::optional<bool> ConfigBool(ConfigFile* file, const toml::table& table, std::string_view context,
                               std::string_view key, bool required);

// The tables of an array of tables ([[host]]); a key that is there but is
// no array of tables is a problem.
std::vector<const toml::table*> ConfigTables(ConfigFile* file, const toml::table& table,
                                             std::string_view context, std::string_view key);
// A sub-table ([tls]); nullptr when missing (a problem when `required`).
const toml::table* ConfigTable(ConfigFile* file, const toml::table& table, std::string_view context,
                               std::string_view key, bool required);

// Every key of `table` not in `known` is a problem ("unknown key"), so
// that a misspelt setting is never silently left at its default.
void RejectUnknownKeys(ConfigFile* file, const toml::table& table, std::string_view context,
                       std::initializer_list<std::string_view> known);

// Where a problem with `key` is said: the key's own node, or the table when
// the key is missing.
const toml::node* ConfigNode(const toml::table& table, std::string_view key);

// Adds a problem of the caller's own, at the line of `node` (or the file).
// A problem is one line: control bytes in it are shown as \xNN.
void ConfigProblem(ConfigFile* file, const toml::node* node, std::string_view context,
                   std::string_view what);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_CONFIG_FILE_H
