// SPDX-License-Identifier: MIT
// toml++ is built here, once, for every program that reads a configuration.
#define TOML_IMPLEMENTATION
#include "config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "printable_text.h"

namespace quillet::tools {

namespace {

// Reads a TOML file whole into memory, parses it, and answers typed look-ups against the parsed
// tables. A look-up that meets a mistake records a located message in the ConfigFile and hands
// back nothing, so a caller can gather many problems in one pass and must look at file->problems
// afterwards. LoadConfigFile comes first, because it clears the ConfigFile and fills the root that
// the look-ups work on. Table and node pointers handed out point into that root and hold only
// while it lives unchanged.
constexpr std::size_t kLargestFile = 16u << 20;

// "PATH:LINE: CONTEXT: KEY: REASON", leaving out the line when it is 0
// and the parts that are empty.
void AddProblem(ConfigFile* file, std::uint32_t line, std::string_view context,
                std::string_view key, std::string_view reason) {
  std::string text = file->path;
  if (line > 0) text += ":" + std::to_string(line);
  for (const std::string_view part : {context, key, reason}) {
    if (part.empty()) continue;
    text += ": ";
    text += part;
  }
  const auto at = std::upper_bound(file->problemLines.begin(), file->problemLines.end(), line);
  const auto index = at - file->problemLines.begin();
  file->problemLines.insert(at, line);
  file->problems.insert(file->problems.begin() + index, PrintableText(text));
}

// The line where `node` starts; 0 for the file's top level, which has no
// line of its own.
std::uint32_t LineOf(const ConfigFile* file, const toml::node* node) {
  // The top level is recognised by its address, so the tables passed to the look-ups must be the
  // ones inside file->root, not copies.
  if (node == nullptr || node == &file->root) return 0;
  return node->source().begin.line;
}

const char* TypeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// The node of `key`, or nullptr; a missing key that is required is a problem.
const toml::node* Find(ConfigFile* file, const toml::table& table, std::string_view context,
                       std::string_view key, bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr && required) AddProblem(file, LineOf(file, &table), context, key, "missing");
  return node;
}

void WrongType(ConfigFile* file, const toml::node& node, std::string_view context,
               std::string_view key, std::string_view expected) {
  AddProblem(file, LineOf(file, &node), context, key,
             "expected " + std::string(expected) + ", found " + TypeName(node.type()));
}

// The whole file, or false with the system's reason.
bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  char block[8192];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, stream)) > 0) {
    // Checked before the append, so the text never grows past the limit; a file of exactly 16 MiB
    // (16777216 bytes) still passes.
    if (text->size() + n > kLargestFile) {
      std::fclose(stream);
      *error = "larger than 16 MiB, too large for a configuration file";
      return false;
    }
    text->append(block, n);
  }
  // errno is saved here because fclose may overwrite it.
  const int readError = std::ferror(stream) ? errno : 0;
  std::fclose(stream);
  if (readError != 0) {
    *error = std::strerror(readError);
    return false;
  }
  return true;
}

}  // namespace

// Drops whatever the ConfigFile held before, so one object can be loaded again, but pointers from
// the earlier load are then dead. After a failure the root is empty and problems holds exactly one
// entry.
bool LoadConfigFile(const std::string& path, ConfigFile* file) {
  *file = ConfigFile();
  file->path = path;
  std::string text;
  std::string error;
  if (!ReadWhole(path, &text, &error)) {
    AddProblem(file, 0, "", "", "cannot be read: " + error);
    return false;
  }
  toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(path));
  // With TOML_EXCEPTIONS at 0 a syntax error comes back in the result instead of being thrown, so
  // it must be tested before table() is used.
  if (!parsed) {
    AddProblem(file, parsed.error().source().begin.line, "", "", parsed.error().description());
    return false;
  }
  file->root = std::move(parsed.table());
  return true;
}

std::optional<std::string> ConfigString(ConfigFile* file, const toml::table& table,
                                        std::string_view context, std::string_view key,
                                        bool required) {
  const toml::node* node = Find(file, table, context, key, required);
  if (node == nullptr) return std::nullopt;
  // as_string gives nullptr for a node of another type; nothing is converted, so a number is not
  // accepted as a string.
  const toml::value<std::string>* value = node->as_string();
  if (value == nullptr) {
    WrongType(file, *node, context, key, "a string");
    return std::nullopt;
  }
  if (value->get().find('\0') != std::string::npos) {
    AddProblem(file, LineOf(file, node), context, key, "a NUL character is not allowed");
    return std::nullopt;
  }
  return value->get();
}

// Both bounds are included. With least 1 and most 65535, the value 70000 gives "70000 is out of
// range (1 to 65535)". A value written 5.0 is a floating-point number to TOML and is refused by
// type, before the range is looked at.
std::optional<std::int64_t> ConfigInteger(ConfigFile* file, const toml::table& table,
                                          std::string_view context, std::string_view key,
                                          std::int64_t least, std::int64_t most, bool required) {
  const toml::node* node = Find(file, table, context, key, required);
  if (node == nullptr) return std::nullopt;
  const toml::value<std::int64_t>* value = node->as_integer();
  if (value == nullptr) {
    WrongType(file, *node, context, key, "an integer");
    return std::nullopt;
  }
  const std::int64_t number = value->get();
  if (number < least || number > most) {
    AddProblem(file, LineOf(file, node), context, key,
               std::to_string(number) + " is out of range (" + std::to_string(least) + " to " +
                   std::to_string(most) + ")");
    return std::nullopt;
  }
  return number;
}

std::optional<bool> ConfigBool(ConfigFile* file, const toml::table& table, std::string_view context,
                               std::string_view key, bool required) {
  const toml::node* node = Find(file, table, context, key, required);
  if (node == nullptr) return std::nullopt;
  const toml::value<bool>* value = node->as_boolean();
  if (value == nullptr) {
    WrongType(file, *node, context, key, "a boolean");
    return std::nullopt;
  }
  return value->get();
}

// An empty result can mean a missing key, an empty array or a key of the wrong type; only the last
// adds a problem.
std::vector<const toml::table*> ConfigTables(ConfigFile* file, const toml::table& table,
                                             std::string_view context, std::string_view key) {
  std::vector<const toml::table*> tables;
  const toml::node* node = Find(file, table, context, key, false);
  if (node == nullptr) return tables;
  const std::string expected = "an array of tables ([[" + std::string(key) + "]])";
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    WrongType(file, *node, context, key, expected);
    return tables;
  }
  for (const toml::node& element : *array) {
    if (const toml::table* one = element.as_table()) {
      tables.push_back(one);
    } else {
      AddProblem(file, LineOf(file, &element), context, key,
                 "expected " + expected + ", found an array holding " + TypeName(element.type()));
      // Stops at the first element that is no table, so one bad array gives one problem. The
      // tables gathered before it are still returned.
      break;
    }
  }
  return tables;
}

const toml::table* ConfigTable(ConfigFile* file, const toml::table& table, std::string_view context,
                               std::string_view key, bool required) {
  const toml::node* node = Find(file, table, context, key, required);
  if (node == nullptr) return nullptr;
  const toml::table* found = node->as_table();
  if (found == nullptr) WrongType(file, *node, context, key, "a table");
  return found;
}

// Checks names only, not types or presence. The caller has to keep `known` in step with the keys
// it looks up, or a valid setting is reported as unknown.
void RejectUnknownKeys(ConfigFile* file, const toml::table& table, std::string_view context,
                       std::initializer_list<std::string_view> known) {
  for (const auto& [key, node] : table) {
    if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
    // The key's own line: a table's key names the line of its header.
    const std::uint32_t line =
        key.source().begin.line > 0 ? key.source().begin.line : LineOf(file, &node);
    // The table's iteration order does not matter here, since AddProblem sorts each message in by
    // its line.
    AddProblem(file, line, context, key.str(), "unknown key");
  }
}

void ConfigProblem(ConfigFile* file, const toml::node* node, std::string_view context,
                   std::string_view what) {
  AddProblem(file, LineOf(file, node), context, "", what);
}

const toml::node* ConfigNode(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  return node != nullptr ? node : &table;
}

}  // namespace quillet::tools
