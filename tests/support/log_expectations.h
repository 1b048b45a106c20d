// SPDX-License-Identifier: MIT
// What a recorded message looks like in the file and on the console, and a
// fixture that runs a host in a scratch folder and reads back its log.
#ifndef QUILLET_TESTS_SUPPORT_LOG_EXPECTATIONS_H
#define QUILLET_TESTS_SUPPORT_LOG_EXPECTATIONS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace qtest {

// A file line with its time stamp masked: "TT:TT:TT   LVL   a   b\r\n".
inline std::string Line(const std::string& level, const std::string& text1,
                        const std::string& text2) {
  return "TT:TT:TT   " + level + "   " + text1 + "   " + text2 + "\r\n";
}

// The console echo of one message through a text-mode stdout.
inline std::string Echo(const std::string& text1, const std::string& text2) {
  return text1 + "   " + text2 + kEchoLineEnd;
}

// One row of a table of texts: how the scenario host is given them (with
// its escapes, such as \0 and \xCE) and the bytes the file and the echo
// must carry.
struct TextCase {
  const char* what;
  std::string arg1, arg2;
  std::string text1, text2;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }
};

// Runs the scenario host in its own scratch folder. Its checks name the
// log by today's date, so a test does not begin close to midnight.
class HostInScratch : public ::testing::Test {
 protected:
  void SetUp() override { KeepClearOfMidnight(); }
  ProcessResult Run(const std::vector<std::string>& commands) {
    return RunScenario(dir.path, commands);
  }
  std::string LogPath(const std::string& name) const { return LogPathFor(dir.path, name, Today()); }
  std::string Header(const std::string& name) const {
    return ExpectedHeader(LogPath(name), Today());
  }
  // The file's bytes with every time stamp masked.
  std::string Log(const std::string& name) const { return MaskTimes(ReadFileBytes(LogPath(name))); }

  ScratchDir dir;
};

}  // namespace qtest

#endif  // QUILLET_TESTS_SUPPORT_LOG_EXPECTATIONS_H
