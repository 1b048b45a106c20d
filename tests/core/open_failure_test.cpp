// SPDX-License-Identifier: MIT
// Opens that cannot succeed, and what a host can still do afterwards.
#include <gtest/gtest.h>

#include <string>

#include "log_expectations.h"
#include "test_support.h"

namespace {

using qtest::Echo;
using qtest::Line;

class OpenFailure : public qtest::HostInScratch {};

TEST_F(OpenFailure, FileNamedLogInTheWayOfTheFolder) {
  qtest::WriteFileBytes(dir / "log", "not a folder");
  const auto result = Run({"open", "0", "s", "print", "2", "still", "echoed", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=1\n");
  EXPECT_EQ(result.out, qtest::ThroughTextMode(qtest::kOpenFailed) + Echo("still", "echoed"));
  EXPECT_EQ(qtest::ReadFileBytes(dir / "log"), "not a folder");
  EXPECT_EQ(qtest::ListFolder(dir.path), std::vector<std::string>{"log"});
}

TEST_F(OpenFailure, MessagesAreStillFilteredByTheThreshold) {
  qtest::WriteFileBytes(dir / "log", "not a folder");
  const auto result =
      Run({"open", "3",  "s", "print", "0", "below", "0", "print", "2", "below", "2", "print",
           "3",    "at", "3", "print", "4", "above", "4", "print", "7", "above", "7", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=1\n");
  // Only the levels above 3 are echoed; nothing else reaches stdout.
  EXPECT_EQ(result.out,
            qtest::ThroughTextMode(qtest::kOpenFailed) + Echo("above", "4") + Echo("above", "7"));
  EXPECT_EQ(qtest::ListFolder(dir.path), std::vector<std::string>{"log"});
}

TEST_F(OpenFailure, FailedOpenThenCloseThenAnOpenElsewhere) {
  qtest::WriteFileBytes(dir / "log", "");
  qtest::ScratchDir good;
  const auto result = Run({"open", "0", "s", "close", "chdir", good.path, "open", "0", "s", "print",
                           "2", "a", "b", "close"});
  EXPECT_EQ(result.err, "open=1\nopen=0\n");
  const std::string path = qtest::LogPathFor(good.path, "s", qtest::Today());
  EXPECT_EQ(qtest::MaskTimes(qtest::ReadFileBytes(path)),
            qtest::ExpectedHeader(path, qtest::Today()) + Line("INF", "a", "b"));
}

TEST_F(OpenFailure, FileHeldByAnotherProcess) {
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  auto holder = qtest::StartScenario(dir.path, {"open", "0", "held", "touch", ready, "wait-for", go,
                                                "print", "2", "holder", "after", "close"});
  ASSERT_TRUE(qtest::WaitForFile(ready));
  const auto second = Run({"open", "0", "held", "print", "2", "second", "echo", "close"});
  qtest::WriteFileBytes(go, "");
  const auto first = qtest::WaitProcess(holder);

  EXPECT_EQ(second.err, "open=1\n");
  EXPECT_EQ(second.out, qtest::ThroughTextMode(qtest::kOpenFailed) + Echo("second", "echo"));
  EXPECT_EQ(first.err, "open=0\n");
  // The refused opener wrote nothing: no header of its own, no line.
  EXPECT_EQ(Log("held"), Header("held") + Line("INF", "holder", "after"));

  const auto later = Run({"open", "0", "held", "close"});
  EXPECT_EQ(later.err, "open=0\n");
}

TEST_F(OpenFailure, ReadersCanReadWhileTheLogIsHeld) {
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  auto holder = qtest::StartScenario(dir.path, {"open", "0", "r", "print", "2", "a", "b", "touch",
                                                ready, "wait-for", go, "close"});
  ASSERT_TRUE(qtest::WaitForFile(ready));
  // The test's own reader shares reading and writing, as a reader must.
  const std::string whileHeld = qtest::MaskTimes(qtest::ReadFileBytes(LogPath("r")));
  qtest::WriteFileBytes(go, "");
  qtest::WaitProcess(holder);
  EXPECT_EQ(whileHeld, Header("r") + Line("INF", "a", "b"));
}

TEST_F(OpenFailure, ChildOfTheHostHoldsNeitherTheFileNorItsLock) {
  // The host opens the log and starts a child that lives on after the host
  // has closed the log and ended. Another opener must get the file.
  const std::string release = dir / "release";
  const std::string ready = dir / "ready";
  auto host = qtest::StartScenario(dir.path, {"open", "0", "c", "spawn-waiter", release, "print",
                                              "2", "child", "started", "close", "touch", ready});
  ASSERT_TRUE(qtest::WaitForFile(ready));
  qtest::WaitProcess(host);
  const auto other = Run({"open", "0", "c", "print", "2", "other", "opener", "close"});
  qtest::WriteFileBytes(release, "");
  EXPECT_EQ(other.err, "open=0\n");
  EXPECT_EQ(Log("c"), Header("c") + Line("INF", "child", "started") + Header("c") +
                          Line("INF", "other", "opener"));
}

TEST_F(OpenFailure, ChildOfTheHostCannotWriteWhileTheHostHoldsTheLog) {
  // Inheritance aside, the host itself still holds the log against others
  // while its child runs.
  const std::string release = dir / "release";
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  auto host = qtest::StartScenario(dir.path, {"open", "0", "h", "spawn-waiter", release, "touch",
                                              ready, "wait-for", go, "close"});
  ASSERT_TRUE(qtest::WaitForFile(ready));
  const auto other = Run({"open", "0", "h", "close"});
  qtest::WriteFileBytes(go, "");
  qtest::WriteFileBytes(release, "");
  qtest::WaitProcess(host);
  EXPECT_EQ(other.err, "open=1\n");
  EXPECT_EQ(other.out, qtest::ThroughTextMode(qtest::kOpenFailed));
}

// The longest base name whose path still fits the 260 bytes of filePath
// (259 characters and the NUL): cwd + "/log/" + name + "_YYYYMMDD.log".
std::size_t LongestFittingName(const std::string& workingDirectory) {
  return 259 - workingDirectory.size() - 5 - 13;
}

TEST_F(OpenFailure, PathThatFitsExactlyOpens) {
  const std::string name(LongestFittingName(dir.path), 'n');
  const auto result = Run({"open", "0", name, "close"});
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(LogPath(name).size(), 259u);
  EXPECT_EQ(qtest::ReadFileBytes(LogPath(name)), Header(name));
}

TEST_F(OpenFailure, PathOneTooLongIsRefusedNotCut) {
  const std::string name(LongestFittingName(dir.path) + 1, 'n');
  const auto result = Run({"open", "0", name, "print", "2", "a", "b", "close"});
  EXPECT_EQ(result.err, "open=1\n");
  EXPECT_EQ(result.out, qtest::ThroughTextMode(qtest::kOpenFailed) + Echo("a", "b"));
  // The folder is made, as for any open; no file with a cut name is.
  EXPECT_TRUE(qtest::ListFolder(dir / "log").empty());
}

TEST_F(OpenFailure, WorkingDirectoryTooLongForTheFolderPath) {
  // Nested folders down to a working directory of 256 characters: still a
  // valid working directory everywhere, but with "/log/" it needs 261
  // bytes and the field holds 260.
  std::string deep = dir.path;
  std::size_t target = 256;
  while (deep.size() < target) {
    const std::size_t remaining = target - deep.size();
    if (remaining == 1) {
      ++target;
      continue;
    }
    deep += qtest::kSeparator + std::string(remaining > 41 ? 40 : remaining - 1, 'd');
    ASSERT_TRUE(qtest::MakeFolder(deep)) << deep;
  }
  ASSERT_GE(deep.size(), 256u);
  const auto result = Run({"chdir", deep, "open", "0", "s", "close"});
  EXPECT_EQ(result.err, "open=1\n");
  EXPECT_EQ(result.out, qtest::ThroughTextMode(qtest::kOpenFailed));
  EXPECT_TRUE(qtest::ListFolder(deep).empty());
}

}  // namespace
