// SPDX-License-Identifier: MIT
// Until the shared configuration reader is built with the other tools,
// qlog-collect carries this plain implementation of
// tools/common/config_file.h. It is left out of the build as soon as
// tools/common has its own.
#define TOML_IMPLEMENTATION
#include "config_file.h"

#include <cstring>
#include <fstream>
#include <sstream>


namespace quillet::tools {
namespace {

std::string Where(const ConfigFile& file, const toml::node* node) {
  if (node != nullptr && node->source().begin.line > 0) {
    return file.path + ":" + std::to_string(node->source().begin.line);
  }
  return file.path;
}

// Puts the context in front when there is one: "tls" and "key: missing" become "tls: key:
// missing". ConfigProblem passes its whole message as the key.
std::string Named(std::string_view context, std::string_view key) {
  std::string out;
  if (!context.empty()) out = std::string(context) + ": ";
  return out + std::string(key);
}

}  // namespace

// On failure exactly one problem is added and the root is left as it was, so the caller must not
// go on to look up keys.
bool LoadConfigFile(const std::string& path, ConfigFile* file) {
  file->path = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file->problems.push_back(path + ": cannot be read: " + std::strerror(errno));
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  toml::parse_result parsed = toml::parse(text.str(), path);
  // The result is tested rather than an exception caught, which needs toml++ built with exceptions
  // off; otherwise parse would return a plain table with no error().
  if (!parsed) {
    const auto& error = parsed.error();
    file->problems.push_back(path + ":" + std::to_string(error.source().begin.line) + ": " +
                             std::string(error.description()));
    return false;
  }
  // The table is moved in, not copied. The table pointers handed out by the lookups below point
  // into this root, so the ConfigFile must outlive them and not be loaded again meanwhile.
  file->root = std::move(parsed).table();
  return true;
}

// No value means either an absent key or one of the wrong type. The wrong type is reported even
// for an optional key, so a default the caller puts in with value_or does not hide the mistake.
std::optional<std::string> ConfigString(ConfigFile* file, const toml::table& table,
                                        std::string_view context, std::string_view key,
                                        bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    // There is no node for an absent key, so the message points to the table that should hold it.
    if (required) ConfigProblem(file, &table, context, std::string(key) + ": missing");
    return std::nullopt;
  }
  if (const auto* text = node->as_string()) return text->get();
  ConfigProblem(file, node, context, std::string(key) + ": not a string");
  return std::nullopt;
}

// Follows the same rule as ConfigString, with a range whose two ends are both allowed.
std::optional<std::int64_t> ConfigInteger(ConfigFile* file, const toml::table& table,
                                          std::string_view context, std::string_view key,
                                          std::int64_t least, std::int64_t most, bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) ConfigProblem(file, &table, context, std::string(key) + ": missing");
    return std::nullopt;
  }
  const auto* number = node->as_integer();
  // Nothing is converted: 20514.0 is a float and "20514" a string, and both are refused.
  if (number == nullptr) {
    ConfigProblem(file, node, context, std::string(key) + ": not a whole number");
    return std::nullopt;
  }
  // With a range of 1 to 65535, 65535 passes and 65536 gives "port: 65536 is not from 1 to 65535".
  if (number->get() < least || number->get() > most) {
    ConfigProblem(file, node, context,
                  std::string(key) + ": " + std::to_string(number->get()) + " is not from " +
                      std::to_string(least) + " to " + std::to_string(most));
    return std::nullopt;
  }
  return number->get();
}

std::optional<bool> ConfigBool(ConfigFile* file, const toml::table& table,
                               std::string_view context, std::string_view key, bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) ConfigProblem(file, &table, context, std::string(key) + ": missing");
    return std::nullopt;
  }
  if (const auto* value = node->as_boolean()) return value->get();
  ConfigProblem(file, node, context, std::string(key) + ": not true or false");
  return std::nullopt;
}

// An absent key gives an empty list and no message, since there is no `required` here; a caller
// that needs at least one table must check for that itself.
std::vector<const toml::table*> ConfigTables(ConfigFile* file, const toml::table& table,
                                             std::string_view context, std::string_view key) {
  std::vector<const toml::table*> tables;
  const toml::node* node = table.get(key);
  if (node == nullptr) return tables;
  const auto* array = node->as_array();
  // Checked for the whole array first, so that as_table below cannot put a null pointer into the
  // list.
  if (array == nullptr || !array->is_array_of_tables()) {
    ConfigProblem(file, node, context, std::string(key) + ": not an array of tables");
    return tables;
  }
  for (const toml::node& element : *array) tables.push_back(element.as_table());
  return tables;
}

// Null stands for both an absent key and a value that is not a table; only the second is reported
// when the table is optional.
const toml::table* ConfigTable(ConfigFile* file, const toml::table& table,
                               std::string_view context, std::string_view key, bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) ConfigProblem(file, &table, context, std::string(key) + ": missing");
    return nullptr;
  }
  if (const auto* sub = node->as_table()) return sub;
  ConfigProblem(file, node, context, std::string(key) + ": not a table");
  return nullptr;
}

// Looks at one level only: a nested table counts here as a single key, and its own keys need a
// call of their own, as [tls] and each [[host]] get from ReadCollectorSettings.
void RejectUnknownKeys(ConfigFile* file, const toml::table& table, std::string_view context,
                       std::initializer_list<std::string_view> known) {
  for (const auto& [key, node] : table) {
    bool found = false;
    for (std::string_view name : known) found = found || key.str() == name;
    if (!found) ConfigProblem(file, &node, context, std::string(key.str()) + ": unknown key");
  }
}

// Only adds to the list and stops nothing. A finished entry reads "collect.toml:12: tls: key:
// missing".
void ConfigProblem(ConfigFile* file, const toml::node* node, std::string_view context,
                   std::string_view what) {
  file->problems.push_back(Where(*file, node) + ": " + Named(context, what));
}

}  // namespace quillet::tools
