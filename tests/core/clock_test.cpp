// SPDX-License-Identifier: MIT
// Dates and times from a clock set by the test (libfaketime, Linux only):
// the year's two paddings, the seconds of each line, and a log that runs
// past midnight.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "log_expectations.h"
#include "test_support.h"

namespace {

using qtest::Line;

// Found by the build in the installed faketime package; Linux only.
#if defined(QUILLET_FAKETIME_LIBRARY)
constexpr char kFakeTimeLibrary[] = QUILLET_FAKETIME_LIBRARY;
#else
constexpr char kFakeTimeLibrary[] = "";
#endif

class Clock : public qtest::HostInScratch {
 protected:
  void SetUp() override {
    if (kFakeTimeLibrary[0] == '\0' || !qtest::FileExists(kFakeTimeLibrary)) {
      GTEST_SKIP() << "needs libfaketime (Debian package faketime) on Linux";
    }
  }

  // Runs the scenario host with its clock starting at `start` and running on.
  qtest::ProcessResult RunAt(const std::string& start, const std::vector<std::string>& commands,
                             const std::string& zone = "UTC") {
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = {std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=@" + start,
                           "FAKETIME_DONT_RESET=1", "TZ=" + zone,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    return qtest::RunProcess(qtest::SiblingProgram("quillet-scenario"), commands, options);
  }

  // Starts the scenario host with its clock stopped at the time the file
  // `clock` holds ("YYYY-MM-DD hh:mm:ss", local time), read again at every
  // reading of the clock: the test moves it with SetClock while the host
  // waits, so that no line depends on how soon the host got there.
  qtest::BackgroundProcess StartWithClock(const std::string& clock,
                                          const std::vector<std::string>& commands,
                                          const std::string& zone) {
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = {std::string("LD_PRELOAD=") + kFakeTimeLibrary,
                           "FAKETIME_TIMESTAMP_FILE=" + clock,
                           "FAKETIME_NO_CACHE=1",
                           "FAKETIME_DONT_FAKE_MONOTONIC=1",
                           "TZ=" + zone,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    return qtest::StartProcess(qtest::SiblingProgram("quillet-scenario"), commands, options);
  }
  // Whole at every moment: written beside it and renamed over it.
  static void SetClock(const std::string& clock, const std::string& time) {
    qtest::WriteFileBytes(clock + ".new", time + "\n");
    std::rename((clock + ".new").c_str(), clock.c_str());
  }
};

TEST_F(Clock, DateInTheFileNameAndInTheHeader) {
  RunAt("2008-03-07 10:00:00", {"open", "0", "server", "close"});
  const std::string path = dir.path + qtest::kLogFolder + "server_20080307.log";
  EXPECT_EQ(qtest::ReadFileBytes(path), qtest::ExpectedHeader(path, {2008, 3, 7}));
  EXPECT_NE(qtest::ReadFileBytes(path).find("\r\nDATE:\t2008/03/07\r\n"), std::string::npos);
}

TEST_F(Clock, YearIsSpacePaddedInTheHeaderAndZeroPaddedInTheName) {
  RunAt("0999-11-30 10:00:00", {"open", "0", "old", "close"});
  const std::string path = dir.path + qtest::kLogFolder + "old_09991130.log";
  const std::string bytes = qtest::ReadFileBytes(path);
  EXPECT_NE(bytes.find("\r\nDATE:\t 999/11/30\r\n"), std::string::npos) << bytes;
}

TEST_F(Clock, TimeOfDayIsTwoDigitsEach) {
  const std::string clock = dir / "clock";
  SetClock(clock, "2008-03-17 09:05:07");
  auto host = StartWithClock(clock, {"open", "2", "t", "print", "4", "A", "B", "close"}, "UTC");
  qtest::WaitProcess(host);
  const std::string path = dir.path + qtest::kLogFolder + "t_20080317.log";
  const std::string bytes = qtest::ReadFileBytes(path);
  const std::string header = qtest::ExpectedHeader(path, {2008, 3, 17});
  ASSERT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(bytes.substr(header.size()), "09:05:07   WRN   A   B\r\n");
}

TEST_F(Clock, MessagesSecondsApartInOneMinuteEachShowTheirOwnSecond) {
  // This clock steps two seconds at every reading, so each message is at
  // least two seconds after the one before, all within 10:00.
  RunAt("2008-03-17 10:00:05 i2", {"open", "0", "s", "print", "2", "one", "x", "print", "2", "two",
                                   "x", "print", "2", "three", "x", "close"});
  const std::string path = dir.path + qtest::kLogFolder + "s_20080317.log";
  const std::string bytes = qtest::ReadFileBytes(path);
  const std::string header = qtest::ExpectedHeader(path, {2008, 3, 17});
  ASSERT_EQ(bytes.substr(0, header.size()), header);
  const std::string lines = bytes.substr(header.size());
  ASSERT_EQ(qtest::MaskTimes(lines),
            Line("INF", "one", "x") + Line("INF", "two", "x") + Line("INF", "three", "x"));
  int previous = 5;
  for (std::size_t at = 0; at < lines.size(); at = lines.find("\r\n", at) + 2) {
    ASSERT_EQ(lines.substr(at, 6), "10:00:") << lines;
    const int second = std::stoi(lines.substr(at + 6, 2));
    EXPECT_GE(second, previous + 2) << lines;
    previous = second;
  }
}

TEST_F(Clock, LogKeepsItsFileAfterMidnight) {
  const std::string clock = dir / "clock";
  const std::string opened = dir / "opened";
  const std::string go = dir / "go";
  SetClock(clock, "2008-03-17 23:59:59");
  auto host = StartWithClock(clock,
                             {"open", "0", "night", "touch", opened, "wait-for", go, "print", "2",
                              "after", "midnight", "close"},
                             "UTC");
  const bool reached = qtest::WaitForFile(opened);
  SetClock(clock, "2008-03-18 00:00:01");
  qtest::WriteFileBytes(go, "");
  const auto result = qtest::WaitProcess(host);
  ASSERT_TRUE(reached) << result.err;
  EXPECT_EQ(qtest::ListFolder(dir / "log"), std::vector<std::string>{"night_20080317.log"});
  const std::string path = dir.path + qtest::kLogFolder + "night_20080317.log";
  const std::string bytes = qtest::ReadFileBytes(path);
  const std::string header = qtest::ExpectedHeader(path, {2008, 3, 17});
  ASSERT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(bytes.substr(header.size()), "00:00:01   INF   after   midnight\r\n");
}

TEST_F(Clock, SummerTimeStartsInTheMiddleOfALog) {
  // In Berlin the clock jumps from 02:00 to 03:00 on 30 March 2008: the
  // second after 01:59:59 is 03:00:00.
  const std::string clock = dir / "clock";
  const std::string printed = dir / "printed";
  const std::string go = dir / "go";
  SetClock(clock, "2008-03-30 01:59:59");
  auto host = StartWithClock(clock,
                             {"open", "0", "dst", "print", "2", "before", "change", "touch",
                              printed, "wait-for", go, "print", "2", "after", "change", "close"},
                             "Europe/Berlin");
  const bool reached = qtest::WaitForFile(printed);
  SetClock(clock, "2008-03-30 03:00:00");
  qtest::WriteFileBytes(go, "");
  const auto result = qtest::WaitProcess(host);
  ASSERT_TRUE(reached) << result.err;
  const std::string path = dir.path + qtest::kLogFolder + "dst_20080330.log";
  const std::string bytes = qtest::ReadFileBytes(path);
  const std::string header = qtest::ExpectedHeader(path, {2008, 3, 30});
  ASSERT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(bytes.substr(header.size()),
            "01:59:59   INF   before   change\r\n03:00:00   INF   after   change\r\n");
}

}  // namespace
