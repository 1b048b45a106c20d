// SPDX-License-Identifier: MIT
// The TOML configuration files: a small configuration read the way the
// collector and the shipper read theirs, and the exact problem lines said
// about a file that is wrong.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config_file.h"
#include "test_support.h"

namespace {

using quillet::tools::ConfigBool;
using quillet::tools::ConfigFile;
using quillet::tools::ConfigInteger;
using quillet::tools::ConfigProblem;
using quillet::tools::ConfigString;
using quillet::tools::ConfigTable;
using quillet::tools::ConfigTables;
using quillet::tools::LoadConfigFile;
using quillet::tools::RejectUnknownKeys;

// One [[host]] table as read. A port of 0 lies outside the accepted 1 to 65535, so it can only
// mean that no port was taken; an empty certificate is what a host without that optional key
// keeps.
struct Host {
  std::string name;
  std::int64_t port = 0;
  std::string certificate;
};

struct Settings {
  std::string root;
  std::string address = "127.0.0.1";
  bool sync = false;
  std::string cert;
  std::string key;
  std::vector<Host> hosts;
};

// A configuration in the shape of the collector's: `root` required, a
// [tls] table that needs both of its files when it is there, and hosts
// with a name and a port each, every name once.
void ReadSettings(ConfigFile* file, Settings* settings) {
  const toml::table& top = file->root;
  // Tables count as keys here too, so "tls" and "host" must be listed beside the plain values. A
  // key read below but left out of this list would be reported as unknown in a correct file.
  RejectUnknownKeys(file, top, "", {"root", "address", "sync", "tls", "host"});
  if (auto root = ConfigString(file, top, "", "root", true)) settings->root = *root;
  if (auto address = ConfigString(file, top, "", "address", false)) settings->address = *address;
  if (auto sync = ConfigBool(file, top, "", "sync", false)) settings->sync = *sync;
  // A null table skips the whole block, so cert and key are required only once [tls] is there.
  // With tls = "on" the wrong type is the single problem, with no missing cert or key after it.
  if (const toml::table* tls = ConfigTable(file, top, "", "tls", false)) {
    RejectUnknownKeys(file, *tls, "tls", {"cert", "key"});
    if (auto cert = ConfigString(file, *tls, "tls", "cert", true)) settings->cert = *cert;
    if (auto key = ConfigString(file, *tls, "tls", "key", true)) settings->key = *key;
  }
  std::set<std::string> names;
  int number = 0;
  for (const toml::table* table : ConfigTables(file, top, "", "host")) {
    ++number;
    Host host;
    // The name is read before anything else in the table because later problems are labelled with
    // it. Until it is known the label is the table's position counted from 1, as in "host 1: name:
    // missing".
    auto name = ConfigString(file, *table, "host " + std::to_string(number), "name", true);
    const std::string context = name ? "host \"" + *name + "\"" : "host " + std::to_string(number);
    RejectUnknownKeys(file, *table, context, {"name", "port", "certificate"});
    if (name) {
      host.name = *name;
      if (!names.insert(*name).second) ConfigProblem(file, table, context, "named twice");
    }
    if (auto port = ConfigInteger(file, *table, context, "port", 1, 65535, true)) host.port = *port;
    if (auto certificate = ConfigString(file, *table, context, "certificate", false)) {
      host.certificate = *certificate;
    }
    // A host with problems is added as well, so the settings mean something only when
    // file->problems is empty.
    settings->hosts.push_back(host);
  }
}

// Ends every line with LF, so an empty list gives "" and a failed comparison shows both lists
// whole, not just their sizes.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct ProblemCase {
  // Being a C string it ends at the first NUL byte, so the NUL case spells the character as a TOML
  // escape and leaves it to the parser to produce it.
  const char* text;
  std::vector<std::string> problems;  // "@" stands for the file's path
};

const ProblemCase kProblemCases[] = {
    {"root = \"/srv/copies\"\n", {}},
    {"", {"@: root: missing"}},
    {"# only a comment\n", {"@: root: missing"}},
    {"root = 5\n", {"@:1: root: expected a string, found an integer"}},
    {"root = 1979-05-27\n", {"@:1: root: expected a string, found a date"}},
    {"root = [\"a\",\n  \"b\"]\n", {"@:1: root: expected a string, found an array"}},
    {"root = \"a\\u0000b\"\n", {"@:1: root: a NUL character is not allowed"}},
    {"root = \"/srv\"\nsync = \"yes\"\n", {"@:2: sync: expected a boolean, found a string"}},
    {"root = \"/srv\"\nsync = 1\n", {"@:2: sync: expected a boolean, found an integer"}},
    {"root = \"/srv\"\nrot = \"/srv\"\n", {"@:2: rot: unknown key"}},
    {"root = \"/srv\"\n\"a\\u0001b\\nc\" = 1\n", {"@:2: a\\x01b\\x0Ac: unknown key"}},
    {"root = \"/srv\"\n[[host]]\nname = \"web1\"\nport = 70000\n",
     {"@:4: host \"web1\": port: 70000 is out of range (1 to 65535)"}},
    {"root = \"/srv\"\n[[host]]\nname = \"web1\"\nport = 0\n",
     {"@:4: host \"web1\": port: 0 is out of range (1 to 65535)"}},
    {"root = \"/srv\"\n[[host]]\nname = \"web1\"\nport = -9223372036854775808\n",
     {"@:4: host \"web1\": port: -9223372036854775808 is out of range (1 to 65535)"}},
    {"root = \"/srv\"\n[[host]]\nname = \"web1\"\nport = \"514\"\n",
     {"@:4: host \"web1\": port: expected an integer, found a string"}},
    {"root = \"/srv\"\n[[host]]\nname = \"web1\"\nport = 514.0\n",
     {"@:4: host \"web1\": port: expected an integer, found a floating-point number"}},
    {"root = \"/srv\"\n[[host]]\nport = 514\n", {"@:2: host 1: name: missing"}},
    {"root = \"/srv\"\n[[host]]\nname = \"a\"\nport = 1\n[[host]]\nname = \"a\"\nport = 2\n",
     {"@:5: host \"a\": named twice"}},
    {"root = \"/srv\"\n[host]\nname = \"a\"\n",
     {"@:2: host: expected an array of tables ([[host]]), found a table"}},
    {"root = \"/srv\"\nhost = [1, 2]\n",
     {"@:2: host: expected an array of tables ([[host]]), found an array holding an integer"}},
    {"root = \"/srv\"\nhost = []\n", {}},
    {"root = \"/srv\"\ntls = \"on\"\n", {"@:2: tls: expected a table, found a string"}},
    {"root = \"/srv\"\n[tls]\ncert = \"c.pem\"\n", {"@:2: tls: key: missing"}},
    {"root = \"/srv\"\ntls = { cert = \"c.pem\", key = \"k.pem\", ca = \"a.pem\" }\n",
     {"@:2: tls: ca: unknown key"}},
    // Every problem at once, in the order of the file's lines.
    {"prot = 1\nroot = 1\n[tls]\nkey = 2\n[[host]]\nname = \"a\"\nport = 99999\nextra = true\n",
     {"@:1: prot: unknown key", "@:2: root: expected a string, found an integer",
      "@:3: tls: cert: missing", "@:4: tls: key: expected a string, found an integer",
      "@:7: host \"a\": port: 99999 is out of range (1 to 65535)",
      "@:8: host \"a\": extra: unknown key"}},
    {"sync = 2\n", {"@: root: missing", "@:1: sync: expected a boolean, found an integer"}},
    // CR LF line ends count lines as LF does.
    {"root = \"/srv\"\r\n\r\nsnyc = true\r\n", {"@:3: snyc: unknown key"}},
    // Not TOML: toml++'s own line and words, and nothing else.
    {"root = \n", {"@:1: Error while parsing key-value pair: expected value, saw '\\n'"}},
    {"root = \"a\"\nroot = \"b\"\n",
     {"@:2: Error while parsing key-value pair: cannot redefine existing string 'root'"}},
    {"root = \"/srv\"\nport = 99999999999999999999\n",
     {"@:2: Error while parsing decimal integer: '99999999999999999999' is not representable "
      "in 64 bits"}},
    {"root = \"\xff\"\n", {"@:1: Encountered invalid utf-8 sequence"}},
};

TEST(ConfigFile, ProblemsAreSaidWithTheirLineAndReason) {
  qtest::ScratchDir scratch;
  const std::string path = scratch / "collect.toml";
  for (const ProblemCase& c : kProblemCases) {
    SCOPED_TRACE(c.text);
    qtest::WriteFileBytes(path, c.text);
    ConfigFile file;
    const bool parsed = LoadConfigFile(path, &file);
    EXPECT_EQ(file.path, path);
    Settings settings;
    // Reading on after a failed parse would add "root: missing" to the parser's own problem, and
    // those cases expect one line only.
    if (parsed) ReadSettings(&file, &settings);
    std::vector<std::string> expected;
    // Puts the path in place of the leading "@": "@:2: rot: unknown key" becomes the path followed
    // by ":2: rot: unknown key". Every expected problem must start with that one character, since
    // it is cut without a check.
    for (std::string line : c.problems) expected.push_back(path + line.substr(1));
    EXPECT_EQ(Joined(file.problems), Joined(expected));
    // The two vectors run in parallel, one line number for each problem.
    EXPECT_EQ(file.problems.size(), file.problemLines.size());
  }
}

TEST(ConfigFile, AFileThatCannotBeReadIsRefusedWithTheSystemsReason) {
  qtest::ScratchDir scratch;
  // The same object serves all three loads, and each expects exactly one problem, so a load must
  // drop what the one before it left.
  ConfigFile file;
  const std::string missing = scratch / "missing.toml";
  EXPECT_FALSE(LoadConfigFile(missing, &file));
  EXPECT_EQ(Joined(file.problems), missing + ": cannot be read: No such file or directory\n");

  // A folder: the words differ between systems ("Is a directory",
  // "Permission denied").
  EXPECT_FALSE(LoadConfigFile(scratch.path, &file));
  ASSERT_EQ(file.problems.size(), 1u);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // system's words open.
  EXPECT_EQ(file.problems[0].rfind(scratch.path + ": cannot be read: ", 0), 0u) << file.problems[0];

  // A file too large to be a configuration (a log given by mistake).
  const std::string huge = scratch / "huge.toml";
  // The text is valid TOML, a long comment and then root, so only its size can get it refused:
  // 16777234 bytes, 18 over the 16 MiB of 16777216.
  qtest::WriteFileBytes(huge, "# " + std::string((16u << 20) + 1, 'x') + "\nroot = \"/srv\"\n");
  EXPECT_FALSE(LoadConfigFile(huge, &file));
  EXPECT_EQ(Joined(file.problems),
            huge + ": cannot be read: larger than 16 MiB, too large for a configuration file\n");
}

// A whole configuration as a user writes one, read back value for value.
TEST(ConfigFile, ARealFileIsReadAsWritten) {
  qtest::ScratchDir scratch;
  const std::string path = scratch / "collect.toml";
  // Mixes the forms an editor may leave: a byte order mark before the first comment, a
  // single-quoted string whose backslashes stay as they are, and a triple-quoted one whose first
  // line break is not part of the value.
  qtest::WriteFileBytes(path,
                        "\xEF\xBB\xBF# The copies of the fleet's logs.\n"
                        "root = '/srv/quillet copies'\n"
                        "address = \"0.0.0.0\"   # every interface\n"
                        "sync = true\n"
                        "\n"
                        "[tls]\n"
                        "cert = 'C:\\certs\\collector.pem'\n"
                        "key = \"\"\"\n"
                        "/etc/quillet/collector.key\"\"\"\n"
                        "\n"
                        "[[host]]\n"
                        "name = \"web1\"\n"
                        "port = 20514\n"
                        "\n"
                        "[[host]]\n"
                        "name = \"Z\xC3\xBCrich\"\n"
                        "port = 0x4FB3\n"
                        "certificate = \"z\\u00FCrich.example\"\n");
  ConfigFile file;
  // A leftover problem that loading must clear, or the check for no problems below fails.
  file.problems.push_back("from before");
  ASSERT_TRUE(LoadConfigFile(path, &file));
  Settings settings;
  ReadSettings(&file, &settings);
  EXPECT_EQ(Joined(file.problems), "");
  EXPECT_EQ(settings.root, "/srv/quillet copies");
  EXPECT_EQ(settings.address, "0.0.0.0");
  EXPECT_TRUE(settings.sync);
  EXPECT_EQ(settings.cert, "C:\\certs\\collector.pem");
  EXPECT_EQ(settings.key, "/etc/quillet/collector.key");
  // Asserted, not just expected, because the lines below index both hosts.
  ASSERT_EQ(settings.hosts.size(), 2u);
  EXPECT_EQ(settings.hosts[0].name, "web1");
  EXPECT_EQ(settings.hosts[0].port, 20514);
  EXPECT_EQ(settings.hosts[0].certificate, "");
  EXPECT_EQ(settings.hosts[1].name, "Z\xC3\xBCrich");
  // Hexadecimal is an ordinary TOML integer: 0x4FB3 is 20403, within the port range.
  EXPECT_EQ(settings.hosts[1].port, 0x4FB3);
  EXPECT_EQ(settings.hosts[1].certificate, "z\xC3\xBCrich.example");
}

}  // namespace
