// SPDX-License-Identifier: MIT
// The command line as every tool takes it: what is read from argv, and the
// exact bytes said on standard output and standard error, with the status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "test_support.h"

namespace {

using quillet::tools::BadUsage;
using quillet::tools::CommandLine;
using quillet::tools::KnownOption;
using quillet::tools::ParseCommandLine;
using quillet::tools::ProgramInfo;

constexpr char kUsage[] = "usage: tool [-v] [-q] [-n NUMBER] [--name VALUE] FILE...\n";
constexpr char kVersion[] = "tool (quillet) 9.8.7\n";

const std::vector<KnownOption> kKnown = {
    {"--verbose", 'v', false}, {"--number", 'n', true}, {"--name", 0, true},
    {nullptr, 'q', false},     {"--dry-run", 0, false},
};

std::string Bad(const std::string& problem) { return "tool: " + problem + "\n" + kUsage; }

// What a stream received, read back from its start.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string bytes;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, n);
  return bytes;
}

// The options as "--long=VALUE" (or "-x" when there is no long name), one
// space between, for comparing with a line of the table.
std::string OptionsText(const CommandLine& line) {
  std::string text;
  for (const auto& given : line.options) {
    if (!text.empty()) text += ' ';
    text +=
        given.known->longName ? given.known->longName : std::string("-") + given.known->shortName;
    if (given.known->takesValue) text += "=" + given.value;
  }
  return text;
}

std::string OperandsText(const CommandLine& line) {
  std::string text;
  for (const std::string& operand : line.operands) text += "[" + operand + "]";
  return text;
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string options = "";   // as OptionsText, when the program goes on
  std::string operands = "";  // as OperandsText
  std::string out = "";
  std::string err = "";
  bool optionsEndAtFirstOperand = false;
};

const Case kCases[] = {
    // Going on.
    {{}, -1, "", ""},
    {{"a", "-", "b"}, -1, "", "[a][-][b]"},
    {{""}, -1, "", "[]"},
    {{"--number", "5", "x"}, -1, "--number=5", "[x]"},
    {{"--number=5"}, -1, "--number=5", ""},
    {{"--number="}, -1, "--number=", ""},
    {{"--name=a=b"}, -1, "--name=a=b", ""},
    {{"-n", "5"}, -1, "--number=5", ""},
    {{"-n5"}, -1, "--number=5", ""},
    {{"-n-5"}, -1, "--number=-5", ""},
    {{"-n", ""}, -1, "--number=", ""},
    {{"--number", "--verbose"}, -1, "--number=--verbose", ""},  // the next argument, whatever it is
    {{"-n", "--help"}, -1, "--number=--help", ""},
    {{"-vq"}, -1, "--verbose -q", ""},
    {{"-vn7", "x"}, -1, "--verbose --number=7", "[x]"},
    {{"-q", "--verbose", "-v", "--dry-run"}, -1, "-q --verbose --verbose --dry-run", ""},
    {{"x", "--verbose", "y", "-n1"}, -1, "--verbose --number=1", "[x][y]"},
    {{"--", "--verbose", "-", "-n"}, -1, "", "[--verbose][-][-n]"},
    {{"a", "--", "--", "--help"}, -1, "", "[a][--][--help]"},
    // With the first operand ending the options, as for qlog's texts.
    {{"-v", "x", "-v", "--help", "--"}, -1, "--verbose", "[x][-v][--help][--]", "", "", true},
    {{"-n", "3", "--", "-x"}, -1, "--number=3", "[-x]", "", "", true},
    {{"-v", "--help", "x"}, 0, "", "", kUsage, "", true},
    {{"-v", "--bogus", "x", "-y"}, 2, "", "", "", Bad("unknown option '--bogus'"), true},
    // Help and version, anywhere, and before any mistake.
    {{"--help"}, 0, "", "", kUsage, ""},
    {{"-h"}, 0, "", "", kUsage, ""},
    {{"x", "-v", "--help", "y"}, 0, "", "", kUsage, ""},
    {{"-vh"}, 0, "", "", kUsage, ""},
    {{"--bogus", "-n"}, 2, "", "", "", Bad("unknown option '--bogus'")},
    {{"--bogus", "--help"}, 0, "", "", kUsage, ""},
    {{"--verbose=1", "-x", "-h"}, 0, "", "", kUsage, ""},
    {{"--number", "--help"}, -1, "--number=--help", ""},
    {{"--version"}, 0, "", "", kVersion, ""},
    {{"a", "--version", "--bogus"}, 0, "", "", kVersion, ""},
    {{"--version", "--help"}, 0, "", "", kVersion, ""},  // the first of them
    {{"--help", "--version"}, 0, "", "", kUsage, ""},
    {{"--", "--help"}, -1, "", "[--help]"},
    {{"--", "--version"}, -1, "", "[--version]"},
    // Mistakes: one line, the usage, status 2; only the first is said.
    {{"--bogus"}, 2, "", "", "", Bad("unknown option '--bogus'")},
    {{"--bogus=1"}, 2, "", "", "", Bad("unknown option '--bogus'")},
    {{"--verb"}, 2, "", "", "", Bad("unknown option '--verb'")},  // no prefixes
    {{"---verbose"}, 2, "", "", "", Bad("unknown option '---verbose'")},
    {{"-x"}, 2, "", "", "", Bad("unknown option '-x'")},
    {{"-vx"}, 2, "", "", "", Bad("unknown option '-x'")},
    {{"--bogus", "-x"}, 2, "", "", "", Bad("unknown option '--bogus'")},
    {{"--number"}, 2, "", "", "", Bad("option --number needs a value")},
    {{"x", "-n"}, 2, "", "", "", Bad("option -n needs a value")},
    {{"-vn"}, 2, "", "", "", Bad("option -n needs a value")},
    {{"--verbose=yes"}, 2, "", "", "", Bad("option --verbose takes no value")},
    {{"--dry-run="}, 2, "", "", "", Bad("option --dry-run takes no value")},
    {{"--help=yes"}, 2, "", "", "", Bad("option --help takes no value")},
    {{"--version=1"}, 2, "", "", "", Bad("option --version takes no value")},
};

// Each stream a file of the test's own folder: the C runtime's tmpfile() on
// Windows makes its files at the drive's root under names that tests run at
// once can both pick, so one of them gets no file.
struct Streams {
  qtest::ScratchDir scratch;
  std::FILE* out = std::fopen((scratch / "out").c_str(), "w+b");
  std::FILE* err = std::fopen((scratch / "err").c_str(), "w+b");
  ~Streams() {
    if (out) std::fclose(out);
    if (err) std::fclose(err);
  }
};

TEST(CommandLine, ReadsArgumentsAndSaysExactlyWhat) {
  for (const Case& c : kCases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "'" + arg + "' ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"tool"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    ProgramInfo program{"tool", kUsage, "9.8.7"};
    program.optionsEndAtFirstOperand = c.optionsEndAtFirstOperand;
    Streams streams;
    ASSERT_NE(streams.out, nullptr);
    ASSERT_NE(streams.err, nullptr);
    CommandLine line;
    line.operands.push_back("left over");
    const int status = ParseCommandLine(program, kKnown, static_cast<int>(args.size()), argv.data(),
                                        &line, streams.out, streams.err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Contents(streams.out), c.out);
    EXPECT_EQ(Contents(streams.err), c.err);
    EXPECT_EQ(OptionsText(line), c.options);
    EXPECT_EQ(OperandsText(line), c.operands);
  }
}

TEST(CommandLine, BadUsageSaysTheProblemAndTheUsage) {
  Streams streams;
  ASSERT_NE(streams.err, nullptr);
  const ProgramInfo program{"tool", kUsage, "9.8.7"};
  EXPECT_EQ(BadUsage(program, "FILE is missing", streams.err), 2);
  EXPECT_EQ(Contents(streams.err), Bad("FILE is missing"));
}

// Help or the version that could not be written is no success.
TEST(CommandLine, UnwritableOutputIsNoSuccess) {
  qtest::ScratchDir scratch;
  const std::string path = scratch / "read-only";
  qtest::WriteFileBytes(path, "");
  const ProgramInfo program{"tool", kUsage, "9.8.7"};
  for (const char* asked : {"--help", "--version"}) {
    SCOPED_TRACE(asked);
    std::FILE* readOnly = std::fopen(path.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    std::string arg = asked;
    char* argv[] = {const_cast<char*>("tool"), arg.data(), nullptr};
    CommandLine line;
    EXPECT_EQ(ParseCommandLine(program, kKnown, 2, argv, &line, readOnly, stderr), 1);
    std::fclose(readOnly);
  }
}

}  // namespace
