// SPDX-License-Identifier: MIT
// The order of calls: open, record, close, and what happens out of order.
#include <gtest/gtest.h>

#include <string>

#include "log_expectations.h"
#include "test_support.h"

namespace {

using qtest::Echo;
using qtest::Line;

// Drives the scenario host with a list of commands and checks what opening, recording and closing
// leave behind when they come in order, out of order or repeatedly. The tests build such a list,
// let a host process carry it out in a scratch folder, then compare its stdout, its stderr and the
// log's bytes with text built by the Header, Line and Log helpers. One test keeps a host running
// while a second one opens the same log, and two files, "ready" and "go", keep them in step.
class Lifecycle : public qtest::HostInScratch {};

// "LastErr:<decimal>\n", whatever the code is (through a text-mode stdout
// unless the host switched it to binary).
::testing::AssertionResult IsLastErrLine(std::string text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
    // Drops the CR but keeps the LF, so the checks below see one form of line end.
    text.erase(text.size() - 2, 1);
  }
  const std::string prefix = "LastErr:";
  // The shortest line let through is the prefix, one character and the newline: "LastErr:2\n" has
  // 8 + 1 + 1 = 10 characters, while "LastErr:\n" has 9 and fails.
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size() + 2 ||
      text.back() != '\n') {
    return ::testing::AssertionFailure() << "not a LastErr line: " << text;
  }
  std::size_t at = prefix.size();
  if (text[at] == '-') ++at;
  // Stops one short of the end, where the newline already checked stands. A second line in the
  // text would fail here, as its newline is not a digit.
  for (; at + 1 < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return ::testing::AssertionFailure() << text;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Lifecycle, PrintWithoutAnOpenLogDoesNothing) {
  const auto result = Run(
      {"print", "7", "before", "open", "open", "0", "s", "close", "print", "7", "after", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(qtest::ReadFileBytes(LogPath("s")), Header("s"));
}

TEST_F(Lifecycle, CloseWithoutAnOpenLogPrintsTheLastError) {
  const auto result = Run({"close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(IsLastErrLine(result.out));
  EXPECT_TRUE(qtest::ListFolder(dir.path).empty());
}

TEST_F(Lifecycle, SecondCloseReportsAndChangesNothing) {
  const auto result = Run({"binary-stdout", "open", "0", "s", "print", "2", "a", "b", "close",
                           "close", "print", "2", "c", "d"});
  // "a   b\r\n" is 1 + 3 + 1 + 2 = 7 bytes. This has to be an ASSERT: with shorter output,
  // substr(7) below would throw.
  ASSERT_EQ(result.out.substr(0, 7), "a   b\r\n");
  EXPECT_TRUE(IsLastErrLine(result.out.substr(7)));
  EXPECT_EQ(Log("s"), Header("s") + Line("INF", "a", "b"));
}

// An error the host ran into just before: its code is the one reported.
struct LastErrorCase {
  // Also the suffix of the test's name, so letters, digits and underscores only.
  const char* what;
  const char* path;  // opened for writing, under the scratch folder
  long posixCode;    // errno
  long windowsCode;  // GetLastError()
  friend void PrintTo(const LastErrorCase& c, std::ostream* os) { *os << c.what; }
};

class LastError : public qtest::HostInScratch,
                  public ::testing::WithParamInterface<LastErrorCase> {};

TEST_P(LastError, CloseWithoutAnOpenLogReportsTheCodeOfTheLastFailure) {
  const LastErrorCase& c = GetParam();
  // These two make the failures differ: "file/inner" goes through a plain file, "folder" is a
  // directory, and "missing" stays absent.
  qtest::WriteFileBytes(dir / "file", "");
  ASSERT_TRUE(qtest::MakeFolder(dir / "folder"));
#if defined(_WIN32)
  const long code = c.windowsCode;
#else
  const long code = c.posixCode;
#endif
  // A log opened and closed before changes nothing about it.
  const auto result = Run({"open", "0", "s", "close", "open-for-writing", dir / c.path, "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, qtest::ThroughTextMode("LastErr:" + std::to_string(code) + "\n"));
  EXPECT_EQ(Log("s"), Header("s"));
}

INSTANTIATE_TEST_SUITE_P(Failures, LastError,
                         ::testing::Values(
                             // ENOENT, ERROR_FILE_NOT_FOUND (a Win32 path takes either separator)
                             LastErrorCase{"missing_file", "missing", 2, 2},
                             // ENOTDIR, ERROR_PATH_NOT_FOUND
                             LastErrorCase{"file_as_a_folder", "file/inner", 20, 3},
                             // EISDIR, ERROR_ACCESS_DENIED
                             LastErrorCase{"folder_as_a_file", "folder", 21, 5}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Lifecycle, ReopenTakesTheNewThresholdAndName) {
  const auto result =
      Run({"open", "5",     "one",  "print", "4",   "dropped", "x", "print", "6",   "kept",
           "one",  "close", "open", "0",     "two", "print",   "4", "kept",  "two", "close"});
  EXPECT_EQ(result.err, "open=0\nopen=0\n");
  EXPECT_EQ(Log("one"), Header("one") + Line("CRI", "kept", "one"));
  EXPECT_EQ(Log("two"), Header("two") + Line("WRN", "kept", "two"));
}

TEST_F(Lifecycle, OpeningWhileOpenClosesTheEarlierLogFirst) {
  // The earlier file is closed (so another opener can have it) and keeps
  // everything written to it; the new log is the current one.
  const std::string go = dir / "go";
  const std::string ready = dir / "ready";
  auto host = qtest::StartScenario(
      dir.path, {"open", "0", "first", "print", "2", "to", "first", "open", "0", "second", "print",
                 "2", "to", "second", "touch", ready, "wait-for", go, "close"});
  ASSERT_TRUE(qtest::WaitForFile(ready));
  const auto other = Run({"open", "0", "first", "print", "3", "other", "process", "close"});
  qtest::WriteFileBytes(go, "");
  const auto result = qtest::WaitProcess(host);

  EXPECT_EQ(result.err, "open=0\nopen=0\n");
  EXPECT_EQ(other.err, "open=0\n");
  EXPECT_EQ(Log("first"), Header("first") + Line("INF", "to", "first") + Header("first") +
                              Line("NOTICE", "other", "process"));
  EXPECT_EQ(Log("second"), Header("second") + Line("INF", "to", "second"));
}

TEST_F(Lifecycle, SameLogOpenedTwiceInOneProcessGetsTwoHeaders) {
  const auto result = Run({"open", "0", "s", "print", "2", "a", "b", "open", "0", "s", "print", "2",
                           "c", "d", "close"});
  EXPECT_EQ(result.err, "open=0\nopen=0\n");
  EXPECT_EQ(Log("s"), Header("s") + Line("INF", "a", "b") + Header("s") + Line("INF", "c", "d"));
}

TEST_F(Lifecycle, ManyOpenCloseCyclesInOneProcess) {
  std::vector<std::string> commands;
  std::string expected;
  // The cycles share one file, so the expected text grows by a header and a line each time; a lost
  // or repeated cycle shows up by its number.
  for (int cycle = 0; cycle < 50; ++cycle) {
    const std::string n = std::to_string(cycle);
    commands.insert(commands.end(), {"open", "1", "cycle", "print", "2", "cycle", n, "close"});
    expected += Header("cycle") + Line("INF", "cycle", n);
  }
  const auto result = Run(commands);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Log("cycle"), expected);
}

}  // namespace
