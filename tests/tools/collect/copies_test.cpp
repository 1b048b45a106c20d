// SPDX-License-Identifier: MIT
// One host's copies, taken line by line as the collector's lane takes them:
// where each line may go, what may never change, and the day's .log.gz.
#include "copies.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using quillet::tools::CopyStore;
using quillet::tools::Outcome;
using quillet::tools::TakeLine;

constexpr char kPath[] = "/srv/app/log/job_20250317.log";

class Copies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qtest::MakeFolder(dir / "copies"));
    store.root = dir / "copies";
    store.host = "h1";
  }
  void TearDown() override { quillet::tools::CloseCopies(&store); }

  std::string folder() const { return dir / "copies/h1"; }
  std::string copy(const std::string& name = "job_20250317.log") const {
    return qtest::ReadFileBytes(folder() + "/" + name);
  }
  void Seed(const std::string& bytes, const std::string& name = "job_20250317.log") {
    quillet::tools::CloseCopies(&store);
    qtest::MakeFolder(folder());
    qtest::WriteFileBytes(folder() + "/" + name, bytes);
  }
  Outcome Take(std::uint64_t offset, const std::string& line, const std::string& path = kPath) {
    std::string reason;
    const Outcome outcome = TakeLine(&store, path, offset, line, &reason);
    if (outcome == Outcome::kFailed) lastReason = reason;
    return outcome;
  }
  // Standard error while `run` runs: what the store said.
  template <typename Run>
  std::string Said(Run run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
  }

  qtest::ScratchDir dir;
  CopyStore store;
  std::string lastReason;
};

// What each line does to a copy holding "a\r\nbb\r\n" (7 bytes) or one with
// LFs put in for two empty lines before "d\r" ("a\r\n\n\nd\r\n").
TEST_F(Copies, WhereEachLineGoes) {
  struct Case {
    const char* what;
    std::string start;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    std::string copy;
    const char* said;  // a part of what it says; empty: nothing
    std::uint64_t refused;
  };
  const std::string ab = "a\r\nbb\r\n";
  const std::string gap = "a\r\n\n\nd\r\n";
  const std::vector<Case> cases = {
      {"the next line", ab, {{7, "c\r"}}, ab + "c\r\n", "", 0},
      {"a line sent again", ab, {{3, "bb\r"}}, ab, "", 0},
      {"after two empty lines", ab, {{9, "c\r"}}, ab + "\n\nc\r\n", "", 0},
      {"a line sent again that differs", ab, {{3, "bx\r"}}, ab, "differs", 1},
      {"a line sent again that is longer", ab, {{3, "bb\rx"}}, ab, "overlaps the copy's end", 1},
      {"a late line filling the gap exactly", gap, {{3, "c"}}, "a\r\nc\nd\r\n", "came late", 0},
      {"a late line filling one of two empty lines", gap, {{4, ""}}, gap, "", 0},
      {"a late line with no room for its own LF", gap, {{3, "cc"}}, gap, "differs", 1},
      {"a late line over the LF ending a real line", "A\nB\n", {{1, "ZB"}}, "A\nB\n", "differs", 1},
      {"a late line starting inside a real line",
       "ab\n\nd\n",
       {{1, "x"}},
       "ab\n\nd\n",
       "differs",
       1},
      {"a late line over a real line's LF and an empty line's",
       "a\n\nc\n",
       {{1, "x"}},
       "a\n\nc\n",
       "differs",
       1},
      {"a late line over part of a real line",
       "a\n\n\nd\n",
       {{2, "xxd"}},
       "a\n\n\nd\n",
       "differs",
       1},
      {"lines in reverse order",
       "",
       {{0, "a"}, {8, "d"}, {6, "c"}, {2, "bbb"}},
       "a\nbbb\nc\nd\n",
       "came late",
       0},
      {"a gap no run of empty lines explains",
       ab,
       {{7 + 70000, "c\r"}},
       ab,
       "lines lost on the way",
       1},
      {"a new copy not starting at 0", "", {{5, "c"}}, "", "lines lost on the way", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seed(c.start);
    store.refused = 0;
    const std::string said = Said([&] {
      for (const auto& [offset, line] : c.lines) {
        EXPECT_NE(Take(offset, line), Outcome::kFailed) << lastReason;
      }
      quillet::tools::CloseCopies(&store);
    });
    EXPECT_EQ(copy(), c.copy);
    EXPECT_EQ(store.refused, c.refused) << said;
    if (*c.said != 0) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    } else {
      EXPECT_EQ(said.find("differs"), std::string::npos) << said;
    }
  }
}

// A path from a Windows host names its file after the last backslash; the
// folder is the store's host, never anything the path says.
TEST_F(Copies, NamesFromTheWire) {
  struct Case {
    std::string path;
    std::string name;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"C:\\srv\\app\\log\\web_20261222.log", "web_20261222.log"},
      {"/srv/app/log/web_20261222.log", "web_20261222.log"},
      {"web_20261222.log", "web_20261222.log"},
      {"C:\\srv\\..\\..\\web_20261222.log", "web_20261222.log"},
      {"/x/..", ""},
      {"/x/../../etc/passwd", ""},
      {"", ""},
      {"/x/", ""},
      {"C:\\x\\", ""},
      {"/x/job.log", ""},
      {"/x/job_20250399.log", ""},
      {"/x/job_20250317.log.gz", ""},
      {"/x/job_20250317.txt", ""},
      {"C:job_20250317.log", ""},
      {"/x/\x1b[2J_20250317.log", ""},
      {std::string("/x/job\0_20250317.log", 20), ""},
      {"/x/.job_20250317.log", ""},
      {"/x/" + std::string(300, 'j') + "_20250317.log", ""},
      // The longest name with room for its ".cut" mark, and one byte more.
      {"/x/" + std::string(238, 'j') + "_20250317.log", std::string(238, 'j') + "_20250317.log"},
      {"/x/" + std::string(239, 'j') + "_20250317.log", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quillet::tools::SafeLogFileName(c.path), c.name);
  }
  for (const char* host : {"web1", "a.b-c_d", "WEB"}) {
    EXPECT_TRUE(quillet::tools::IsSafeHostName(host)) << host;
  }
  for (const std::string& host :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
        std::string("a\\b"), std::string(".h"), std::string("h\x01"), std::string("h\0x", 3),
        std::string(254, 'h')}) {
    EXPECT_FALSE(quillet::tools::IsSafeHostName(host)) << host;
  }
  Said([&] { EXPECT_EQ(Take(0, "x", "/x/../../etc/passwd"), Outcome::kRefused); });
  EXPECT_FALSE(qtest::FileExists(folder()));
}

// A kill in the middle of a write leaves a line without its LF, of any
// length up to the longest line: the next opening cuts it off exactly at
// the last LF, wherever that falls against the blocks it reads back in.
TEST_F(Copies, ATornTailIsCutAtItsLastLf) {
  constexpr std::size_t kBlock = 64 * 1024;
  struct Case {
    std::size_t whole;  // bytes of whole lines before the torn one
    std::size_t torn;
  };
  const std::vector<Case> cases = {
      {3, 1},
      {3, kBlock - 1},
      {3, kBlock},
      {3, kBlock + 1},
      {3, 3 * kBlock},
      {kBlock, kBlock},
      {kBlock - 1, kBlock + 1},
      {kBlock + 1, kBlock - 1},
      {5, 2 * 1024 * 1024 - 1025},
      {0, kBlock + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.whole) + " + " + std::to_string(c.torn));
    std::string lines(c.whole, 'w');
    if (c.whole > 0) lines.back() = '\n';
    Seed(lines + std::string(c.torn, 't'));
    const std::string said = Said([&] {
      EXPECT_EQ(Take(c.whole, "next"), Outcome::kWritten) << lastReason;
      quillet::tools::CloseCopies(&store);
    });
    EXPECT_TRUE(copy() == lines + "next\n") << copy().size();
    EXPECT_NE(said.find(std::to_string(c.torn) + " bytes of a line cut short dropped"),
              std::string::npos)
        << said;
  }
}

// A line at the longest line's length is one cut on the way: not written,
// and the copy remembers it, so that no later gap is taken for empty lines.
TEST_F(Copies, ALineAtTheLimitIsTakenForACutOne) {
  store.longestLine = 6;
  const std::string said = Said([&] {
    EXPECT_EQ(Take(0, "12345"), Outcome::kWritten);
    EXPECT_EQ(Take(6, "123456"), Outcome::kRefused);
    EXPECT_EQ(Take(13, "1234"), Outcome::kRefused);
    quillet::tools::CloseCopies(&store);
    EXPECT_EQ(Take(15, "12"), Outcome::kRefused);
  });
  EXPECT_EQ(copy(), "12345\n");
  EXPECT_EQ(qtest::ReadFileBytes(folder() + "/job_20250317.log.cut"), "6\n");
  EXPECT_NE(said.find("the line at offset 6 arrived with 6 bytes, more than the 5"),
            std::string::npos)
      << said;
}

// The longest name taken still has room for its ".cut" mark: a cut line
// of it is refused, never left waiting for a mark that cannot be made.
TEST_F(Copies, TheLongestNameHasRoomForItsCutMark) {
  store.longestLine = 6;
  const std::string name = std::string(238, 'j') + "_20250317.log";
  Said([&] { EXPECT_EQ(Take(0, "123456", "/x/" + name), Outcome::kRefused) << lastReason; });
  EXPECT_TRUE(qtest::FileExists(folder() + "/" + name + ".cut"));
}

// An open copy is held as a running log holds its file: another exclusive
// flock (qlog-retain's) fails; once closed, it succeeds. A copy that
// another program holds cannot be written now: the line is to wait.
TEST_F(Copies, AnOpenCopyIsHeldAsARunningLog) {
  ASSERT_EQ(Take(0, "a"), Outcome::kWritten);
  const int fd = open((folder() + "/job_20250317.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  quillet::tools::CloseCopies(&store);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Take(2, "b"), Outcome::kFailed);
  EXPECT_NE(lastReason.find("held by another program"), std::string::npos) << lastReason;
  close(fd);
  EXPECT_EQ(Take(2, "b"), Outcome::kWritten) << lastReason;
  EXPECT_EQ(copy(), "a\nb\n");
}

// A copy that cannot be written waits (the lane tries again) and goes on
// where it was once it can.
TEST_F(Copies, ACopyThatCannotBeWrittenWaits) {
  qtest::WriteFileBytes(folder(), "a file where the host's folder belongs");
  Said([&] {
    EXPECT_EQ(Take(0, "a"), Outcome::kFailed);
    EXPECT_EQ(Take(0, "a"), Outcome::kFailed);
  });
  EXPECT_NE(lastReason.find("h1"), std::string::npos) << lastReason;
  std::remove(folder().c_str());
  EXPECT_EQ(Take(0, "a"), Outcome::kWritten) << lastReason;
  EXPECT_EQ(Take(2, "b"), Outcome::kWritten) << lastReason;
  EXPECT_EQ(copy(), "a\nb\n");
}

// Open copies stay within the store's bound, the least recently used closed
// first; every copy stays exact.
TEST_F(Copies, OpenCopiesAreBounded) {
  store.mostOpen = 4;
  for (int round = 0; round < 2; ++round) {
    for (int day = 1; day <= 20; ++day) {
      const std::string name =
          "job_202503" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".log";
      ASSERT_EQ(Take(round * 8, "round " + std::to_string(round), "/x/" + name), Outcome::kWritten)
          << lastReason;
      EXPECT_LE(store.open.size(), 4u);
    }
  }
  quillet::tools::CloseCopies(&store);
  EXPECT_EQ(copy("job_20250301.log"), "round 0\nround 1\n");
  EXPECT_EQ(copy("job_20250320.log"), "round 0\nround 1\n");
}

// gzip made by the system's gzip, as qlog-retain's output stands in for.
void Gzip(const std::string& path, const std::string& bytes) {
  qtest::WriteFileBytes(path, bytes);
  ASSERT_EQ(qtest::RunProcess("/bin/gzip", {"-n", "-f", path}).exitCode, 0);
}

// A day held only as .gz: lines it holds are dropped, later ones go into a
// fresh .log beside it, never dropped; a .log beside a .gz that holds its
// start is the whole day, and one beside a .gz of other lines goes on from it.
TEST_F(Copies, ADayCompressedByRetain) {
  qtest::MakeFolder(folder());
  Gzip(folder() + "/job_20250317.log", "a\nbb\n");
  Said([&] {
    EXPECT_EQ(Take(0, "a"), Outcome::kDuplicate);
    EXPECT_EQ(Take(2, "bb"), Outcome::kDuplicate);
    EXPECT_FALSE(qtest::FileExists(folder() + "/job_20250317.log"));
    EXPECT_EQ(Take(5, "c"), Outcome::kWritten) << lastReason;
    EXPECT_EQ(Take(8, "d"), Outcome::kWritten) << lastReason;  // after an empty line
    EXPECT_EQ(Take(7, "x"), Outcome::kRefused);                // over the empty line's LF: differs
  });
  EXPECT_EQ(copy(), "c\n\nd\n");
  quillet::tools::CloseCopies(&store);
  // Opened again: the .log still goes on from the .gz.
  Said([&] {
    EXPECT_EQ(Take(10, "e"), Outcome::kWritten) << lastReason;
    EXPECT_EQ(Take(5, "c"), Outcome::kDuplicate);
  });
  EXPECT_EQ(copy(), "c\n\nd\ne\n");

  // The .gz holds the start of the .log (a compression stopped after its
  // rename): the .log alone is the day.
  Seed("a\nbb\ncc\n", "web_20250317.log");
  Gzip(folder() + "/web_gz.tmp", "a\nbb\n");
  std::rename((folder() + "/web_gz.tmp.gz").c_str(), (folder() + "/web_20250317.log.gz").c_str());
  Said([&] {
    EXPECT_EQ(Take(5, "cc", "/x/web_20250317.log"), Outcome::kDuplicate) << lastReason;
    EXPECT_EQ(Take(8, "dd", "/x/web_20250317.log"), Outcome::kWritten) << lastReason;
  });
  EXPECT_EQ(copy("web_20250317.log"), "a\nbb\ncc\ndd\n");

  // A .gz that is no whole gzip file may hold lines of its own: nothing is
  // written until someone looks.
  Seed("x\n", "app_20250317.log");
  qtest::WriteFileBytes(folder() + "/app_20250317.log.gz", "not gzip");
  EXPECT_EQ(Take(2, "y", "/x/app_20250317.log"), Outcome::kFailed);
  EXPECT_NE(lastReason.find("no whole gzip file"), std::string::npos) << lastReason;
  EXPECT_EQ(copy("app_20250317.log"), "x\n");
}

// A .log beside a .gz that repeats its start (a compression stopped after
// its rename): a late line over empty lines the .gz holds too is refused,
// so that the .log still starts with the .gz and is read, after a restart,
// as the whole day, never as going on from the .gz.
TEST_F(Copies, ALateLineLeavesWhatTheGzBesideItRepeats) {
  Seed("a\n\n\nd\n");
  Gzip(folder() + "/gz.tmp", "a\n\n\nd\n");
  std::rename((folder() + "/gz.tmp.gz").c_str(), (folder() + "/job_20250317.log.gz").c_str());
  Said([&] {
    EXPECT_EQ(Take(6, "e"), Outcome::kWritten) << lastReason;
    EXPECT_EQ(Take(2, "x"), Outcome::kRefused) << lastReason;
    EXPECT_EQ(Take(10, "f"), Outcome::kWritten) << lastReason;  // after two empty lines
    EXPECT_EQ(Take(8, "y"), Outcome::kWritten) << lastReason;   // in the .log only: filled
    quillet::tools::CloseCopies(&store);
    EXPECT_EQ(Take(12, "g"), Outcome::kWritten) << lastReason;
  });
  EXPECT_EQ(copy(), "a\n\n\nd\ne\ny\nf\ng\n");
}

// Durability "synced": a copy is flushed before TakeLine returns, also when
// the line was a duplicate of what an earlier run wrote.
TEST_F(Copies, SyncedCopiesAreFlushedBeforeTheLineIsTaken) {
  store.synced = true;
  Seed("a\n");
  EXPECT_EQ(Take(0, "a"), Outcome::kDuplicate);
  EXPECT_FALSE(store.open.begin()->second.unsynced);
  EXPECT_EQ(Take(2, "b"), Outcome::kWritten);
  EXPECT_FALSE(store.open.begin()->second.unsynced);
  EXPECT_EQ(copy(), "a\nb\n");
}

}  // namespace
