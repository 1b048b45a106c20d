// SPDX-License-Identifier: MIT
// qlog-collect as a child process, fed as rsyslog's omprog feeds it: its
// replies on standard output, its copies under a scratch root.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct Replies {
  int exitCode = -1;
  std::vector<std::string> replies;
  std::string said;  // standard error
};

class Collect : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qtest::MakeFolder(root())); }

  std::string root() const { return dir / "copies"; }
  std::string copy(const std::string& name = "h1/job_20250317.log") const {
    return qtest::ReadFileBytes(root() + "/" + name);
  }

  Replies Feed(const std::string& input, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = args;
    if (all.empty()) all.push_back(root());
    qtest::RunOptions options;
    options.input = input;
    const auto result = qtest::RunProcess(qtest::SiblingProgram("qlog-collect"), all, options);
    Replies run;
    run.exitCode = result.exitCode;
    run.said = result.err;
    std::size_t start = 0;
    for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      run.replies.push_back(result.out.substr(start, end - start));
    }
    return run;
  }

  static std::string Line(std::size_t offset, const std::string& text,
                          const std::string& host = "h1",
                          const std::string& path = "/srv/app/log/job_20250317.log") {
    return host + "\t" + path + "\t" + std::to_string(offset) + "\t" + text + "\n";
  }

  qtest::ScratchDir dir;
};

TEST_F(Collect, AppendsEachLineWhereItBelongsAndConfirmsIt) {
  const Replies run = Feed(Line(0, "first\r") + Line(7, "second\t\xCE\xDE\x01\r") +
                       "BEGIN TRANSACTION\n" + Line(19, "third\r") + "COMMIT TRANSACTION\n");
  EXPECT_EQ(run.exitCode, 0) << run.said;
  EXPECT_EQ(run.replies, (std::vector<std::string>{"OK", "OK", "OK", "OK", "DEFER_COMMIT", "OK"}));
  EXPECT_EQ(copy(), "first\r\nsecond\t\xCE\xDE\x01\r\nthird\r\n");
  EXPECT_NE(run.said.find("3 lines written, 0 duplicates dropped"), std::string::npos) << run.said;
}

// Kept to one core with rsyslog (as the shipping documentation suggests for
// speed), it reads and confirms the same way.
TEST_F(Collect, KeptToOneCoreItConfirmsTheSame) {
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  int core = 0;
  while (!CPU_ISSET(core, &cores)) ++core;
  qtest::RunOptions options;
  options.input = Line(0, "first\r") + "BEGIN TRANSACTION\n" + Line(7, "second\r") +
                  "COMMIT TRANSACTION\n" + Line(0, "first\r");
  const auto result = qtest::RunProcess(
      "/usr/bin/taskset",
      {"-c", std::to_string(core), qtest::SiblingProgram("qlog-collect"), root()}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "OK\nOK\nOK\nDEFER_COMMIT\nOK\nOK\n");
  EXPECT_EQ(copy(), "first\r\nsecond\r\n");
  EXPECT_NE(result.err.find("2 lines written, 1 duplicates dropped"), std::string::npos)
      << result.err;
}

// What each offset does to a copy holding "a\r\nbb\r\n" (7 bytes).
TEST_F(Collect, OffsetsDecideWhatIsWritten) {
  struct Case {
    const char* what;
    std::string input;
    std::string copy;
    const char* said;  // a part of what it says; empty: nothing of note
  };
  const std::string start = "a\r\nbb\r\n";
  const std::vector<Case> cases = {
      {"the next line", Line(7, "c\r"), start + "c\r\n", ""},
      {"a line sent again", Line(3, "bb\r"), start, "1 lines already in the copy dropped"},
      {"all sent again, then the next",
       Line(0, "a\r") + Line(3, "bb\r") + Line(7, "c\r"), start + "c\r\n",
       "2 lines already in the copy dropped (offsets 0 to 3)"},
      {"after two empty lines", Line(9, "c\r"), start + "\n\nc\r\n", ""},
      {"a line sent again that is not the copy's", Line(3, "xx\r"), start, "differs"},
      {"a line that comes after the next one", Line(10, "d\r") + Line(7, "c\r"),
       start + "c\r\nd\r\n", "came late; written where empty lines had been assumed"},
      {"late lines, and one sent again", Line(13, "e\r") + Line(7, "c\r") + Line(10, "d\r") +
       Line(7, "c\r"), start + "c\r\nd\r\ne\r\n", "1 lines already in the copy dropped"},
      {"a late line longer than the LFs left for it", Line(9, "d\r") + Line(7, "cc\r"),
       start + "\n\nd\r\n", "differs"},
      {"a gap no run of empty lines explains", Line(7 + 70000, "c\r"), start,
       "lines lost on the way"},
  };
  // A new copy starts at offset 0, with the header's path line.
  const Replies late = Feed(Line(5, "c\r", "h2"));
  EXPECT_FALSE(qtest::FileExists(root() + "/h2/job_20250317.log") &&
               !qtest::ReadFileBytes(root() + "/h2/job_20250317.log").empty());
  EXPECT_NE(late.said.find("lines lost on the way"), std::string::npos) << late.said;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qtest::MakeFolder(root() + "/h1");
    qtest::WriteFileBytes(root() + "/h1/job_20250317.log", start);
    const Replies run = Feed(c.input);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(copy(), c.copy);
    for (std::size_t i = 1; i < run.replies.size(); ++i) EXPECT_EQ(run.replies[i], "OK");
    if (*c.said != 0) {
      EXPECT_NE(run.said.find(c.said), std::string::npos) << run.said;
    }
  }
}

// Lines of several hosts and files in turn each go into their own copy; a
// line whose host or file differs from the line before's in any byte is
// taken on its own names, not for the copy before.
TEST_F(Collect, LinesOfSeveralCopiesInTurn) {
  const std::string other = "/srv/app/log/web_20250317.log";
  const Replies run = Feed(Line(0, "a1\r") + Line(0, "b1\r", "h2") + Line(4, "a2\r") +
                           Line(0, "c1\r", "h1", other) + Line(4, "b2\r", "h2") +
                           Line(8, "x\r", "..") + Line(8, "x\r", "h1", "/srv/app/log/../x") +
                           Line(8, "a3\r") + Line(4, "c2\r", "h1", other));
  EXPECT_EQ(run.exitCode, 0) << run.said;
  EXPECT_EQ(run.replies, std::vector<std::string>(10, "OK"));
  EXPECT_EQ(copy(), "a1\r\na2\r\na3\r\n");
  EXPECT_EQ(copy("h2/job_20250317.log"), "b1\r\nb2\r\n");
  EXPECT_EQ(copy("h1/web_20250317.log"), "c1\r\nc2\r\n");
  EXPECT_EQ(qtest::ListFolder(root()), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_NE(run.said.find("7 lines written, 0 duplicates dropped, 0 empty lines filled, "
                          "2 refused"),
            std::string::npos)
      << run.said;
}

// A line longer than one read of the input is put together before it is
// taken, and the lines of one read are answered each.
TEST_F(Collect, ALineLongerThanOneRead) {
  std::string longLine(700 * 1024, 'x');
  for (std::size_t i = 0; i < longLine.size(); i += 1000) longLine[i] = '\t';
  const Replies run = Feed(Line(0, "a\r") + Line(3, longLine) +
                           Line(3 + longLine.size() + 1, "b\r") +
                           Line(3 + longLine.size() + 1 + 3, "c\r"));
  EXPECT_EQ(run.exitCode, 0) << run.said;
  EXPECT_EQ(run.replies, std::vector<std::string>(5, "OK"));
  EXPECT_TRUE(copy() == "a\r\n" + longLine + "\nb\r\nc\r\n");
}

// --sync flushes each copy before its lines are confirmed, also the copies
// that a transaction of more hosts than are kept open closes on the way.
TEST_F(Collect, FlushedCopiesAreConfirmedTheSame) {
  std::string input = Line(0, "a\r") + Line(3, "b\r") + "BEGIN TRANSACTION\n";
  std::vector<std::string> expected = {"OK", "OK", "OK", "OK"};
  constexpr int kHosts = 300;
  for (int i = 0; i < kHosts; ++i) {
    input += Line(0, "line of " + std::to_string(i), "host" + std::to_string(i));
    expected.push_back("DEFER_COMMIT");
  }
  input += "COMMIT TRANSACTION\n" + Line(3, "b\r") + Line(6, "c\r");
  expected.insert(expected.end(), {"OK", "OK", "OK"});
  const Replies run = Feed(input, {"--sync", root()});
  EXPECT_EQ(run.exitCode, 0) << run.said;
  EXPECT_EQ(run.replies, expected);
  EXPECT_EQ(copy(), "a\r\nb\r\nc\r\n");
  for (int i = 0; i < kHosts; i += 37) {
    EXPECT_EQ(copy("host" + std::to_string(i) + "/job_20250317.log"),
              "line of " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(run.said.find("cannot flush"), std::string::npos) << run.said;
}

// rsyslog cuts a line at its limit and sends the cut part like a whole
// line: one at the limit given is reported and not written.
TEST_F(Collect, ALineAtTheLimitIsTakenForACutOne) {
  const Replies run = Feed(Line(0, "12345") + Line(6, "123456") + Line(13, "1234"),
                           {"--longest-line", "6", root()});
  EXPECT_EQ(run.replies, (std::vector<std::string>{"OK", "OK", "OK", "OK"}));
  EXPECT_EQ(copy(), "12345\n");
  EXPECT_NE(run.said.find("the line at offset 6 arrived with 6 bytes, more than the 5"),
            std::string::npos)
      << run.said;
  EXPECT_NE(run.said.find("lines lost on the way"), std::string::npos) << run.said;
  // Said once more after a restart: the copy remembers the cut.
  const Replies again = Feed(Line(15, "12"), {"--longest-line", "6", root()});
  EXPECT_EQ(copy(), "12345\n");
  EXPECT_EQ(qtest::ReadFileBytes(root() + "/h1/job_20250317.log.cut"), "6\n");
  EXPECT_NE(again.said.find("lines lost on the way"), std::string::npos) << again.said;
}

// A kill in the middle of a write leaves a line without its LF: the next
// start cuts it off, and the line sent again completes the copy.
TEST_F(Collect, ALineCutShortByAKillIsTakenOffAndWrittenAgain) {
  qtest::MakeFolder(root() + "/h1");
  qtest::WriteFileBytes(root() + "/h1/job_20250317.log", "a\r\nhalf of b");
  const Replies run = Feed(Line(3, "half of both\r") + Line(17, "c\r"));
  EXPECT_EQ(copy(), "a\r\nhalf of both\r\nc\r\n");
  EXPECT_NE(run.said.find("9 bytes of a line cut short dropped"), std::string::npos) << run.said;
  // A copy holding only a cut line starts again from nothing.
  qtest::WriteFileBytes(root() + "/h1/job_20250317.log", "cut");
  Feed(Line(0, "whole\r"));
  EXPECT_EQ(copy(), "whole\r\n");
}

// Host and file names come from the wire: none may lead out of the root or
// make anything but a daily log file in a host's folder.
// A day's copy that qlog-retain has compressed is complete: lines sent
// again for it are dropped, not started as a new copy.
TEST_F(Collect, ACompressedDayTakesNoMoreLines) {
  qtest::MakeFolder(root() + "/h1");
  qtest::WriteFileBytes(root() + "/h1/job_20250317.log.gz", "gzip bytes");
  const Replies run = Feed(Line(0, "a\r") + Line(3, "b\r"));
  EXPECT_EQ(run.replies, (std::vector<std::string>{"OK", "OK", "OK"}));
  EXPECT_EQ(qtest::ListFolder(root() + "/h1"), (std::vector<std::string>{"job_20250317.log.gz"}));
  EXPECT_NE(run.said.find("2 duplicates dropped"), std::string::npos) << run.said;
}

TEST_F(Collect, HostileNamesAreRefused) {
  struct Case {
    std::string host;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"..", "/x/job_20250317.log"},
      {".", "/x/job_20250317.log"},
      {"", "/x/job_20250317.log"},
      {"a/b", "/x/job_20250317.log"},
      {"../etc", "/x/job_20250317.log"},
      {".hidden", "/x/job_20250317.log"},
      {"h\x01", "/x/job_20250317.log"},
      {std::string("h\0x", 3), "/x/job_20250317.log"},
      {std::string(254, 'h'), "/x/job_20250317.log"},
      {"h1", "/x/.."},
      {"h1", "/x/../../etc/passwd"},
      {"h1", ""},
      {"h1", "/x/"},
      {"h1", "/x/job.log"},
      {"h1", "/x/job_20250399.log"},
      {"h1", "/x/job_20250317.log.gz"},
      {"h1", "/x/job_20250317.txt"},
      {"h1", "/x/a\\..\\job_20250317.log"},
      {"h1", "/x/\x1b[2J_20250317.log"},
      {"h1", std::string("/x/job\0_20250317.log", 20)},
      {"h1", "/x/.job_20250317.log"},
  };
  std::string input;
  for (const Case& c : cases) input += Line(0, "line\r", c.host, c.path);
  input += "not a shipped line\n";
  input += "h1\t/x/job_20250317.log\t12x\tline\n";
  const Replies run = Feed(input);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.replies.size(), cases.size() + 3);
  for (const std::string& reply : run.replies) EXPECT_EQ(reply, "OK");
  EXPECT_TRUE(qtest::ListFolder(root()).empty());
  EXPECT_TRUE(qtest::ListFolder(dir.path).size() == 1u);  // the root alone
  EXPECT_NE(run.said.find(std::to_string(cases.size() + 2) + " refused"), std::string::npos)
      << run.said;
}

// A copy that cannot be written is not confirmed: rsyslog keeps the line and
// sends it again.
TEST_F(Collect, ACopyThatCannotBeWrittenIsNotConfirmed) {
  ASSERT_TRUE(qtest::MakeFolder(root() + "/h1"));
  ASSERT_TRUE(qtest::MakeFolder(root() + "/h1/job_20250317.log"));
  const Replies run = Feed(Line(0, "a\r") + "BEGIN TRANSACTION\n" + Line(0, "a\r") +
                       "COMMIT TRANSACTION\n");
  ASSERT_EQ(run.replies.size(), 5u);
  EXPECT_NE(run.replies[1], "OK");
  EXPECT_NE(run.replies[3], "DEFER_COMMIT");
  EXPECT_NE(run.replies[4], "OK");
}

TEST_F(Collect, HelpAndVersion) {
  const Replies help = Feed("", {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.replies.at(0), "usage: qlog-collect [--sync] [--longest-line BYTES] ROOT");
  const Replies version = Feed("", {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.replies, (std::vector<std::string>{"qlog-collect (quillet) " QUILLET_VERSION}));
}

TEST_F(Collect, BadUsage) {
  EXPECT_EQ(Feed("", {"--nope", root()}).exitCode, 2);
  EXPECT_EQ(Feed("", {root(), root()}).exitCode, 2);
  const Replies missing = Feed("", {dir / "missing"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.said.find("is not a folder"), std::string::npos);
}

}  // namespace
