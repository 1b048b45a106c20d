// SPDX-License-Identifier: MIT
// The log file and the console echo, byte for byte, as a host sees them.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

#include "log_expectations.h"
#include "test_support.h"

namespace {

using qtest::Echo;
using qtest::Line;

// Drives a small host program with scripted commands such as open, print and close, then compares
// the log file and the captured stdout and stderr with the bytes expected. Expected text is put
// together from Header(), Line() and Echo(), while Log() gives the file's content with clock times
// masked as TT:TT:TT, so a comparison doesn't depend on when the test runs. Tests that need the
// real bytes read LogPath() directly. The parameterized fixtures repeat the same pattern over
// thresholds and umasks.
class LogFile : public qtest::HostInScratch {};

TEST_F(LogFile, OpenCreatesTheFolderAndAppendsTheHeaderBlock) {
  // The arguments after "open" are the threshold and the base name of the log. The outcome of the
  // open is reported on stderr, which leaves stdout to the echo alone.
  const auto result = Run({"open", "0", "server", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(qtest::ListFolder(dir.path), std::vector<std::string>{"log"});
  const std::string name = "server_" + qtest::FileDate(qtest::Today()) + ".log";
  EXPECT_EQ(qtest::ListFolder(dir / "log"), std::vector<std::string>{name});
  EXPECT_EQ(qtest::ReadFileBytes(LogPath("server")), Header("server"));
}

TEST_F(LogFile, HeaderBlockHasFiveCrLfLines) {
  Run({"open", "0", "server", "close"});
  const std::string today = qtest::HeaderDate(qtest::Today());
  const qtest::HostIdentity host = qtest::ThisHost();
  // Spelled out once by hand, independent of the helper that builds it.
  EXPECT_EQ(qtest::ReadFileBytes(LogPath("server")),
            LogPath("server") + "\r\n" + "HOST:\t" + host.name + "\r\n" + "IP  :\t" + host.ip +
                "\r\n" + "DATE:\t" + today + "\r\n" + "\r\n");
  // YYYY/MM/DD is 4 + 1 + 2 + 1 + 2 = 10 characters, with slashes at 4 and 7. The comparison above
  // uses the same `today` on both sides, so only these checks pin down the date's form.
  EXPECT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '/');
  EXPECT_EQ(today[7], '/');
}

TEST_F(LogFile, EveryLevelHasItsNameAndTheEchoHasTheTextsOnly) {
  // Threshold -1 is needed here: level 0 must be greater than it to be recorded.
  const auto result =
      Run({"open", "-1", "app", "print", "0", "a0", "b0", "print", "1", "a1", "b1", "print",
           "2",    "a2", "b2",  "print", "3", "a3", "b3", "print", "4", "a4", "b4", "print",
           "5",    "a5", "b5",  "print", "6", "a6", "b6", "print", "7", "a7", "b7", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Log("app"), Header("app") + Line("PRN", "a0", "b0") + Line("DBG", "a1", "b1") +
                            Line("INF", "a2", "b2") + Line("NOTICE", "a3", "b3") +
                            Line("WRN", "a4", "b4") + Line("ERR", "a5", "b5") +
                            Line("CRI", "a6", "b6") + Line("FATAL", "a7", "b7"));
  EXPECT_EQ(result.out, Echo("a0", "b0") + Echo("a1", "b1") + Echo("a2", "b2") + Echo("a3", "b3") +
                            Echo("a4", "b4") + Echo("a5", "b5") + Echo("a6", "b6") +
                            Echo("a7", "b7"));
}

TEST_F(LogFile, LineIsTimeLevelAndTextsSeparatedByThreeSpaces) {
  Run({"open", "2", "app", "print", "4", "A", "B", "close"});
  // Read raw, because Log() would mask the digits this test looks at.
  const std::string bytes = qtest::ReadFileBytes(LogPath("app"));
  const std::string line = bytes.substr(Header("app").size());
  // An ASSERT, since the indexing below relies on the length: 8 for the time, 3 + 3 + 3 for the
  // level and its separators, 1 + 3 + 1 for the texts and 2 for CR LF make 24.
  ASSERT_EQ(line.size(), std::string("09:05:07   WRN   A   B\r\n").size());
  for (std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u}) {
    EXPECT_TRUE(line[at] >= '0' && line[at] <= '9') << line;
  }
  EXPECT_EQ(line.substr(2, 1), ":");
  EXPECT_EQ(line.substr(5, 1), ":");
  EXPECT_EQ(line.substr(8), "   WRN   A   B\r\n");
}

// Every threshold is tried against the same levels: each name, their
// neighbours outside the table and the ends of int. A level is recorded
// when it is greater than the threshold, so the levels recorded are those
// from `lowestRecorded` up.
const int kLevels[] = {INT_MIN, INT_MIN + 1, -5, -3, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, INT_MAX};

// `lowestRecorded` is the lowest entry of kLevels above the threshold, not simply threshold + 1:
// for -5 it is -3 and for 8 it is 12, because -4 and 9 are not tried.
struct FilterCase {
  int threshold;
  long long lowestRecorded;  // past INT_MAX: none
  // GoogleTest finds this by argument-dependent lookup and shows it when a case fails.
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << "threshold " << c.threshold; }
};

// A level's name, or its decimal number where the table has none.
std::string LevelText(int level) {
  static const char* const names[] = {"PRN", "DBG", "INF", "NOTICE", "WRN", "ERR", "CRI", "FATAL"};
  return level >= 0 && level <= 7 ? names[level] : std::to_string(level);
}

class LevelFilter : public qtest::HostInScratch,
                    public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LevelFilter, RecordsOnlyLevelsAboveTheThreshold) {
  const FilterCase& c = GetParam();
  std::vector<std::string> commands = {"open", std::to_string(c.threshold), "f"};
  std::string lines, echo;
  // One run prints all the levels, and the expected file and echo grow in the same loop, so order
  // is checked too. Each text carries its level, such as "m-3", which shows in a mismatch which
  // message is missing or extra.
  for (int level : kLevels) {
    const std::string text = "m" + std::to_string(level);
    commands.insert(commands.end(), {"print", std::to_string(level), text, "x"});
    // Compared as long long: for threshold INT_MAX the bound is 2147483648, which no int level
    // reaches, so nothing is expected.
    if (level >= c.lowestRecorded) {
      lines += Line(LevelText(level), text, "x");
      echo += Echo(text, "x");
    }
  }
  commands.push_back("close");
  const auto result = Run(commands);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(Log("f"), Header("f") + lines);
  EXPECT_EQ(result.out, echo);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, LevelFilter,
                         ::testing::Values(FilterCase{INT_MIN, INT_MIN + 1LL}, FilterCase{-5, -3},
                                           FilterCase{-1, 0}, FilterCase{0, 1}, FilterCase{1, 2},
                                           FilterCase{2, 3}, FilterCase{3, 4}, FilterCase{6, 7},
                                           FilterCase{7, 8}, FilterCase{8, 12},
                                           FilterCase{INT_MAX, INT_MAX + 1LL}),
                         [](const auto& info) {
                           // Widened before the sign is changed, as -INT_MIN overflows an int.
                           // Test names can't hold a minus sign, so -5 becomes "minus_5".
                           const long long t = info.param.threshold;
                           return (t < 0 ? "minus_" : "") + std::to_string(t < 0 ? -t : t);
                         });

TEST_F(LogFile, EmptyTextsGiveSixSpacesInTheFileAndThreeOnTheConsole) {
  const auto result = Run({"open", "0", "e", "print", "2", "", "", "close"});
  // Both separators stay when the texts are empty: three spaces after the level and three between
  // the texts.
  EXPECT_EQ(Log("e"), Header("e") + "TT:TT:TT   INF      \r\n");
  EXPECT_EQ(result.out, std::string("   ") + qtest::kEchoLineEnd);
}

// Time, separators and CR LF take 8 + 9 + 2 = 19 characters. NOTICE gives 19 + 6 + 117 + 118 =
// 260, FATAL 19 + 5 + 118 + 118 = 260, and INF 19 + 3 + 119 + 118 = 259.
TEST_F(LogFile, LongLinesAreWrittenWholeForEveryLevelName) {
  // 260 bytes of lineBuf hold 259 characters: one more than fits, per name.
  const auto result = Run({"binary-stdout", "open", "-1", "w", "print", "3", "\\{117}a",
                           "\\{118}b",                            // NOTICE: 1 over
                           "print", "7", "\\{118}a", "\\{118}b",  // FATAL: 1 over
                           "print", "2", "\\{119}a", "\\{118}b",  // INF: fits exactly
                           "close"});
  const std::string a117(117, 'a'), a118(118, 'a'), a119(119, 'a'), b118(118, 'b');
  EXPECT_EQ(Log("w"), Header("w") + Line("NOTICE", a117, b118) + Line("FATAL", a118, b118) +
                          Line("INF", a119, b118));
  EXPECT_EQ(result.out, a117 + "   " + b118 + "\r\n" + a118 + "   " + b118 + "\r\n" + a119 + "   " +
                            b118 + "\r\n");
}

TEST_F(LogFile, ReopeningAppendsASecondHeaderAfterTheLines) {
  Run({"open", "0", "again", "print", "2", "first", "run", "close"});
  Run({"open", "0", "again", "print", "5", "second", "run", "close"});
  EXPECT_EQ(Log("again"), Header("again") + Line("INF", "first", "run") + Header("again") +
                              Line("ERR", "second", "run"));
}

TEST_F(LogFile, ExistingContentIsKeptAndLinesGoAtTheEnd) {
  const std::string earlier = "written by someone else\r\n";
  Run({"open", "0", "keep", "close"});
  const std::string header = qtest::ReadFileBytes(LogPath("keep"));
  // Puts foreign text ahead of a real header, so the next open meets a file that doesn't begin
  // with one.
  qtest::WriteFileBytes(LogPath("keep"), earlier + header);
  Run({"open", "0", "keep", "print", "2", "a", "b", "close"});
  EXPECT_EQ(Log("keep"), earlier + header + Header("keep") + Line("INF", "a", "b"));
}

// The folder is made with 0777 and the file with 0666, less the umask.
struct ModeCase {
  const char* umask;  // octal
  // With umask 027, 0777 becomes 0750 and 0666 becomes 0640.
  unsigned folderMode, fileMode;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << "umask " << c.umask; }
};

class CreationModes : public qtest::HostInScratch,
                      public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CreationModes, AreThoseOfAnyProgramLessTheUmask) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file modes";
#else
  const ModeCase& c = GetParam();
  // The umask comes before the open, since it takes effect when the folder and file are created.
  const auto result = Run({"umask", c.umask, "open", "0", "m", "close"});
  ASSERT_EQ(result.err, "open=0\n");
  struct stat folder {
  }, file{};
  ASSERT_EQ(stat((dir / "log").c_str(), &folder), 0);
  ASSERT_EQ(stat(LogPath("m").c_str(), &file), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one fails
  // the test as well.
  EXPECT_EQ(folder.st_mode & 07777, c.folderMode) << std::oct << folder.st_mode;
  EXPECT_EQ(file.st_mode & 07777, c.fileMode) << std::oct << file.st_mode;
#endif
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreationModes,
                         ::testing::Values(ModeCase{"0", 0777, 0666}, ModeCase{"022", 0755, 0644},
                                           ModeCase{"027", 0750, 0640}),
                         [](const auto& info) { return "umask_" + std::string(info.param.umask); });

TEST_F(LogFile, EchoSharesTheHostsStdoutInCallOrder) {
  // The host's own output surrounds the first echo, so an echo buffered apart from the host's
  // stdout could show up here as a changed order.
  const auto result = Run({"binary-stdout", "say", "host before\\n", "open", "0", "s", "print", "2",
                           "A", "B", "say", "host after\\n", "print", "3", "C", "D", "close"});
  EXPECT_EQ(result.out, "host before\nA   B\r\nhost after\nC   D\r\n");
}

TEST_F(LogFile, TextModeStdoutIsLeftAsTheHostHasIt) {
  const auto result = Run({"open", "0", "s", "print", "2", "A", "B", "close"});
  // On Windows the runtime turns the echo's LF into CR LF; elsewhere the
  // bytes pass unchanged.
  EXPECT_EQ(result.out, std::string("A   B") + qtest::kEchoLineEnd);
}

}  // namespace
