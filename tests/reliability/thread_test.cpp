// SPDX-License-Identifier: MIT
// Concurrent calls from many threads of one host: every line whole, none
// interleaved with another, every message in exactly one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kThreads = 8;
constexpr int kMessages = 20000;
constexpr int kSwitchEvery = 1000;  // messages between two switches of the log

const char* const kLevelNames[] = {"PRN", "DBG", "INF", "NOTICE", "WRN", "ERR", "CRI", "FATAL"};

std::vector<std::string> SplitLines(const std::string& bytes, const std::string& end,
                                    std::string* rest) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t next; (next = bytes.find(end, at)) != std::string::npos;) {
    lines.push_back(bytes.substr(at, next - at));
    at = next + end.size();
  }
  *rest = bytes.substr(at);
  return lines;
}

bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return text == "0" || text[0] != '0';
}

// "t<thread>   <index>" as both the file line and the echo carry it.
bool ParseMessage(const std::string& text, int* thread, int* index) {
  const std::size_t gap = text.find("   ");
  if (text.size() < 2 || text[0] != 't' || gap == std::string::npos) return false;
  const std::string t = text.substr(1, gap - 1);
  const std::string i = text.substr(gap + 3);
  if (!IsNumber(t) || !IsNumber(i)) return false;
  *thread = std::stoi(t);
  *index = std::stoi(i);
  return *thread < kThreads && *index < kMessages;
}

bool IsTimeStamp(const std::string& s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return s.size() == 8 && digit(s[0]) && digit(s[1]) && s[2] == ':' && digit(s[3]) && digit(s[4]) &&
         s[5] == ':' && digit(s[6]) && digit(s[7]);
}

struct Tally {
  // seen[thread][index]: how often the message was found.
  std::vector<std::vector<int>> seen =
      std::vector<std::vector<int>>(kThreads, std::vector<int>(kMessages, 0));
  int headers = 0;
  std::vector<std::string> faults;  // the first few malformed lines
  void Fault(const std::string& what) {
    if (faults.size() < 5) faults.push_back(what);
  }
};

// Reads one log file: header blocks and message lines, nothing else. Within
// one file each thread's messages must come in the order it recorded them.
void TallyLog(const std::string& path, const std::string& header, Tally* tally) {
  std::string rest;
  const std::vector<std::string> lines = SplitLines(qtest::ReadFileBytes(path), "\r\n", &rest);
  if (!rest.empty()) tally->Fault(path + ": unterminated tail '" + rest + "'");
  std::string headerRest;
  const std::vector<std::string> headerLines = SplitLines(header, "\r\n", &headerRest);
  std::vector<int> last(kThreads, -1);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line == headerLines[0]) {
      bool whole = n + headerLines.size() <= lines.size();
      for (std::size_t k = 1; whole && k < headerLines.size(); ++k) {
        whole = lines[n + k] == headerLines[k];
      }
      if (!whole) tally->Fault(path + ": broken header at line " + std::to_string(n));
      ++tally->headers;
      n += headerLines.size() - 1;
      continue;
    }
    // hh:mm:ss   LEVEL   t<thread>   <index>
    int thread = 0, index = 0;
    const std::size_t levelEnd = line.find("   ", 11);
    const bool parsed = line.size() > 11 && IsTimeStamp(line.substr(0, 8)) &&
                        line.compare(8, 3, "   ") == 0 && levelEnd != std::string::npos &&
                        ParseMessage(line.substr(levelEnd + 3), &thread, &index) &&
                        line.substr(11, levelEnd - 11) == kLevelNames[1 + index % 7];
    if (!parsed) {
      tally->Fault(path + ": malformed line '" + line + "'");
      continue;
    }
    if (index <= last[thread]) tally->Fault(path + ": out of order '" + line + "'");
    last[thread] = index;
    ++tally->seen[thread][index];
  }
}

// The echo: one "t<thread>   <index>" line per recorded message, and
// "LastErr:<code>" for each close that met no log. Lines are split at LF,
// so each keeps what the console put before it (CR, or CR CR on Windows).
void TallyEcho(const std::string& out, Tally* tally, int* lastErrLines) {
  const std::string lineEnd = qtest::kEchoLineEnd;
  const std::string beforeLf = lineEnd.substr(0, lineEnd.size() - 1);
  std::string rest;
  for (const std::string& line : SplitLines(out, "\n", &rest)) {
    int thread = 0, index = 0;
    const std::size_t textLength = line.size() - beforeLf.size();
    const bool message = line.size() > beforeLf.size() &&
                         line.compare(textLength, beforeLf.size(), beforeLf) == 0 &&
                         ParseMessage(line.substr(0, textLength), &thread, &index);
    if (message) {
      ++tally->seen[thread][index];
    } else if (line.rfind("LastErr:", 0) == 0) {
      ++*lastErrLines;
    } else {
      tally->Fault("echo: malformed line '" + line + "'");
    }
  }
  if (!rest.empty()) tally->Fault("echo: unterminated tail '" + rest + "'");
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { qtest::KeepClearOfMidnight(); }  // the files are named by today
  qtest::ProcessResult RunHost(const char* mode) {
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    return qtest::RunProcess(
        qtest::SiblingProgram("quillet-thread-host"),
        {std::to_string(kThreads), std::to_string(kMessages), std::to_string(kSwitchEvery), mode},
        options);
  }
  std::string LogPath(const std::string& name) const {
    return qtest::LogPathFor(dir.path, name, qtest::Today());
  }
  // Tallies every log file the host can have written.
  Tally TallyFiles() const {
    Tally tally;
    std::vector<std::string> expected = {"main"};
    for (int t = 0; t < kThreads; ++t) expected.push_back("side" + std::to_string(t));
    std::vector<std::string> files;
    for (const auto& name : expected) {
      files.push_back(name + "_" + qtest::FileDate(qtest::Today()) + ".log");
      TallyLog(LogPath(name), qtest::ExpectedHeader(LogPath(name), qtest::Today()), &tally);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(qtest::ListFolder(dir / "log"), files);
    return tally;
  }

  qtest::ScratchDir dir;
};

TEST_F(Threads, EveryMessageLandsExactlyOnceWhileOpensSwitchTheLog) {
  const qtest::ProcessResult result = RunHost("reopen");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");

  Tally files = TallyFiles();
  EXPECT_EQ(files.faults, std::vector<std::string>{});
  // The main log once at the start and once after every switch; each side
  // log once per switch of its thread.
  EXPECT_EQ(files.headers, 1 + 2 * kThreads * (kMessages / kSwitchEvery));
  Tally echo;
  int lastErrLines = 0;
  TallyEcho(result.out, &echo, &lastErrLines);
  EXPECT_EQ(echo.faults, std::vector<std::string>{});
  EXPECT_EQ(lastErrLines, 0);

  int wrongInFiles = 0, wrongInEcho = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      if (files.seen[t][i] != 1 && wrongInFiles++ < 5) {
        ADD_FAILURE() << "t" << t << " " << i << " is in the files " << files.seen[t][i]
                      << " times";
      }
      if (echo.seen[t][i] != 1 && wrongInEcho++ < 5) {
        ADD_FAILURE() << "t" << t << " " << i << " is echoed " << echo.seen[t][i] << " times";
      }
    }
  }
  EXPECT_EQ(wrongInFiles, 0);
  EXPECT_EQ(wrongInEcho, 0);
}

TEST_F(Threads, ClosesRacingWithMessagesLoseNothingThatWasEchoed) {
  const qtest::ProcessResult result = RunHost("close");
  ASSERT_EQ(result.exitCode, 0) << result.err;

  Tally files = TallyFiles();
  EXPECT_EQ(files.faults, std::vector<std::string>{});
  Tally echo;
  int lastErrLines = 0;
  TallyEcho(result.out, &echo, &lastErrLines);
  EXPECT_EQ(echo.faults, std::vector<std::string>{});

  // A message is echoed exactly when it meets an open log, and a log that
  // is open has its file: what was echoed is in the files, once.
  int mismatches = 0, recorded = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      recorded += echo.seen[t][i];
      const bool agree = files.seen[t][i] == echo.seen[t][i] && files.seen[t][i] <= 1;
      if (!agree && mismatches++ < 5) {
        ADD_FAILURE() << "t" << t << " " << i << ": " << files.seen[t][i]
                      << " times in the files, echoed " << echo.seen[t][i] << " times";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // How many met an open log depends on the scheduling; some always do.
  EXPECT_GT(recorded, 0);
  RecordProperty("recorded", recorded);
}

}  // namespace
