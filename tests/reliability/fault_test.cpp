// SPDX-License-Identifier: MIT
// Faults around a running log: writes that fail, a host killed while it
// logs, files and folders taken away, long runs. Nothing that a call
// acknowledged may be lost, and no call may crash.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <signal.h>
#  include <unistd.h>
#endif

#include "log_expectations.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const char* const kLevelNames[] = {"PRN", "DBG", "INF", "NOTICE", "WRN", "ERR", "CRI", "FATAL"};

using qtest::Echo;

std::string Line(int level, const std::string& text1, const std::string& text2) {
  return qtest::Line(kLevelNames[level], text1, text2);
}

qtest::ProcessResult RunFaultHost(const std::string& workingDirectory,
                                  const std::vector<std::string>& commands) {
  qtest::RunOptions options;
  options.workingDirectory = workingDirectory;
  return qtest::RunProcess(qtest::SiblingProgram("quillet-fault-host"), commands, options);
}

class Faults : public qtest::HostInScratch {};

// ---- writes that fail ---------------------------------------------------

#if !defined(_WIN32)

// Each line below is 27 bytes: "hh:mm:ss   INF   line   <digit>\r\n".
constexpr std::size_t kLineSize = 27;

TEST_F(Faults, WritesPastTheFileSizeLimitFailAndLaterLinesAreWhole) {
  // Room for two lines and ten bytes of a third: line 2 is cut short by
  // the limit and must be taken back; lines 3 and 4 get no byte at all.
  const std::size_t limit = Header("full").size() + 2 * kLineSize + 10;
  const auto result = RunFaultHost(dir.path, {"open",
                                              "0",
                                              "full",
                                              "limit-file-size",
                                              std::to_string(limit),
                                              "print",
                                              "2",
                                              "line",
                                              "0",
                                              "print",
                                              "2",
                                              "line",
                                              "1",
                                              "print",
                                              "2",
                                              "line",
                                              "2",
                                              "print",
                                              "2",
                                              "line",
                                              "3",
                                              "print",
                                              "2",
                                              "line",
                                              "4",
                                              "lift-file-size",
                                              "print",
                                              "2",
                                              "line",
                                              "5",
                                              "print",
                                              "2",
                                              "line",
                                              "6",
                                              "close"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(Log("full"), Header("full") + Line(2, "line", "0") + Line(2, "line", "1") +
                             Line(2, "line", "5") + Line(2, "line", "6"));
  std::string echo;
  for (int i = 0; i <= 6; ++i) echo += Echo("line", std::to_string(i));
  EXPECT_EQ(result.out, echo);
}

TEST_F(Faults, HeaderCutShortByTheLimitIsTakenBackAndTheOpenSucceeds) {
  const auto result =
      RunFaultHost(dir.path, {"limit-file-size", "20",  // less than the header and less than a line
                              "open", "0", "tight", "print", "2", "line", "0", "lift-file-size",
                              "print", "2", "line", "1", "close"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(Log("tight"), Line(2, "line", "1"));
  EXPECT_EQ(result.out, Echo("line", "0") + Echo("line", "1"));
}

// A small file system of its own, mounted in a private mount namespace
// and filled up; freeing the filler gives the space back. Needs the right
// to make namespaces and mounts.
TEST_F(Faults, FullFileSystemLosesTheWritesButNotLaterLines) {
  const std::string fsDir = dir / "fs";
  const std::string copyDir = dir / "copy";
  ASSERT_TRUE(qtest::MakeFolder(fsDir));
  ASSERT_TRUE(qtest::MakeFolder(copyDir));
  const std::string name = "full_" + qtest::FileDate(qtest::Today()) + ".log";
  const std::string script =
      "mount -t tmpfs -o size=64k,nr_inodes=64 quillet-full \"$1\" || exit 77\n"
      "cd \"$1\" && mkdir log\n"
      "cat /dev/zero > filler 2>/dev/null\n"
      "\"$2\" open 0 full print 2 line 0 remove-file filler print 2 line 1 close\n"
      "status=$?\n"
      "cp log/" +
      name +
      " \"$3\"/ || exit 78\n"
      "exit $status\n";
  const auto result = qtest::RunProcess(
      "/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script, "sh", fsDir,
                           qtest::SiblingProgram("quillet-fault-host"), copyDir});
  if (result.exitCode == 77 || result.exitCode == 127 || result.exitCode == 1) {
    GTEST_SKIP() << "cannot mount a file system of our own here: " << result.err;
  }
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "open=0\nremove-file=ok\n");
  // The header found no space at all; the line after the space came back
  // is there whole.
  EXPECT_EQ(qtest::MaskTimes(qtest::ReadFileBytes(copyDir + "/" + name)), Line(2, "line", "1"));
  EXPECT_EQ(result.out, Echo("line", "0") + Echo("line", "1"));
}

#endif  // !_WIN32

// ---- killed while logging -----------------------------------------------

void KillNow(qtest::BackgroundProcess& process) {
#if defined(_WIN32)
  TerminateProcess(reinterpret_cast<HANDLE>(process.handle), 137);
#else
  kill(static_cast<pid_t>(process.handle), SIGKILL);
#endif
}

// The lines "n   <i><padding>" that count-forever records, as MaskTimes
// shows them.
std::string CountedLine(unsigned long i) {
  static const std::string padding(97, '.');
  return Line(1 + static_cast<int>(i % 7), "n", std::to_string(i) + padding.substr(0, i % 97));
}

// How many of the host's calls returned: the open, then one per message
// whose number it wrote to stderr.
std::size_t AcknowledgedCalls(const std::string& err) {
  if (err.rfind("open=0\n", 0) != 0) return 0;
  std::size_t calls = 1;
  for (std::size_t at = 7, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    if (err.substr(at, end - at) != std::to_string(calls - 1)) break;
    ++calls;
  }
  return calls;
}

// `raw` is the start of `record` (a header, or a line whose time stamp
// reads "TT:TT:TT"), with digits for the time stamp's T's.
bool IsStartOf(const std::string& raw, const std::string& record, bool isLine) {
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const bool stamp = isLine && k < 8 && record[k] == 'T';
    if (stamp ? !(raw[k] >= '0' && raw[k] <= '9') : raw[k] != record[k]) return false;
  }
  return true;
}

// A write(2) to a regular file that meets SIGKILL can stop short at a page
// boundary of the file (the kernel copies page by page and gives up between
// pages on a fatal signal); the host is dead before it could take the
// fragment back. The one record that can be cut so is the last, whose call
// never returned, and the cut is at a multiple of the page size.
constexpr std::size_t kPageSize = 4096;

TEST_F(Faults, KilledAtRandomMomentsKeepsEveryAcknowledgedLineWhole) {
  constexpr int kTrials = 60;
  std::random_device entropy;
  const unsigned seed = entropy();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayUs(0, 20000);
  int withLines = 0, cutAtAPage = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::string name = "k" + std::to_string(trial);
    qtest::BackgroundProcess host =
        qtest::StartProcess(qtest::SiblingProgram("quillet-fault-host"), {"count-forever", name},
                            qtest::RunOptions{dir.path, "", {}});
    // Every fifth host dies at once, perhaps inside its open; the others
    // once their log is open and they are recording.
    if (trial % 5 != 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (qtest::ReadFileBytes(host.errPath).find('\n') == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    KillNow(host);
    const qtest::ProcessResult result = qtest::WaitProcess(host);
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_NE(result.exitCode, 0) << "the host ended by itself: " << result.err;

    // The file holds the header, then the lines 0, 1, ..., each whole.
    const std::string bytes = qtest::ReadFileBytes(LogPath(name));
    const std::string header = Header(name);
    std::size_t at = 0, calls = 0;
    bool cut = false;
    while (at < bytes.size()) {
      const std::string record = calls == 0 ? header : CountedLine(calls - 1);
      const std::string raw = bytes.substr(at, record.size());
      ASSERT_TRUE(IsStartOf(raw, record, calls != 0))
          << "foreign bytes at offset " << at << " after " << calls << " records: '" << raw << "'";
      if (raw.size() < record.size()) {
        cut = true;
        break;
      }
      at += raw.size();
      ++calls;
    }
    // Every call that returned has its record whole; at most the one after
    // it too.
    const std::size_t acknowledged = AcknowledgedCalls(result.err);
    EXPECT_GE(calls, acknowledged);
    EXPECT_LE(calls, acknowledged + 1);
    if (cut) {
      EXPECT_EQ(calls, acknowledged) << "a record cut short although its call returned";
      EXPECT_EQ(bytes.size() % kPageSize, 0u) << "a record cut short off a page boundary";
      ++cutAtAPage;
    }
    if (calls > 1) ++withLines;
  }
  RecordProperty("trials_killed_while_recording", withLines);
  RecordProperty("records_cut_at_a_page_boundary", cutAtAPage);
  EXPECT_GT(withLines, 0);
}

// ---- refused opens ------------------------------------------------------

TEST_F(Faults, RefusedOpensLeaveNoDescriptorOrHandleBehind) {
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  auto holder = qtest::StartScenario(
      dir.path, {"open", "0", "held", "touch", ready, "wait-for", go, "close"});
  ASSERT_TRUE(qtest::WaitForFile(ready));
  // The first refusal may set up what any later one reuses; from then on
  // each refused open must give back all it took.
  constexpr int kRefusals = 200;
  const auto result =
      RunFaultHost(dir.path, {"open", "0", "held", "count-handles", "open-many",
                              std::to_string(kRefusals), "0", "held", "count-handles", "close"});
  qtest::WriteFileBytes(go, "");
  qtest::WaitProcess(holder);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string counted = "open=1\nhandles=";
  ASSERT_EQ(result.err.substr(0, counted.size()), counted) << result.err;
  const std::string before =
      result.err.substr(counted.size(), result.err.find('\n', counted.size()) - counted.size());
  if (before == "unknown") GTEST_SKIP() << "this system does not count a process's handles";
  EXPECT_EQ(result.err, counted + before + "\nopen-many=" + std::to_string(kRefusals) +
                            "\nhandles=" + before + "\n");
  std::string refusals;
  for (int i = 0; i <= kRefusals; ++i) refusals += qtest::ThroughTextMode(qtest::kOpenFailed);
  EXPECT_EQ(result.out, refusals);
}

// ---- a heap that refuses ------------------------------------------------

#if !defined(_WIN32)

TEST_F(Faults, OpenWithoutHeapThrowsAndLeavesTheEarlierLogOpenAndUntouched) {
  const auto result = RunFaultHost(
      dir.path, {"open", "0", "first", "print", "2", "before", "1", "open-without-heap", "0",
                 "second", "print", "2", "after", "2", "close"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "open=0\nopen=bad_alloc\n");
  // No failure message, no header: the earlier log simply goes on.
  EXPECT_EQ(result.out, Echo("before", "1") + Echo("after", "2"));
  EXPECT_EQ(Log("first"), Header("first") + Line(2, "before", "1") + Line(2, "after", "2"));
  EXPECT_EQ(qtest::ListFolder(dir / "log"),
            std::vector<std::string>{"first_" + qtest::FileDate(qtest::Today()) + ".log"});
}

TEST_F(Faults, OpenWithoutHeapAndNoEarlierLogDoesNothing) {
  const auto result =
      RunFaultHost(dir.path, {"open-without-heap", "0", "s", "print", "2", "a", "b", "close"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "open=bad_alloc\n");
  // No log is open afterwards: the message goes nowhere, the close reports.
  EXPECT_EQ(result.out.rfind("LastErr:", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("a   b"), std::string::npos) << result.out;
  EXPECT_TRUE(qtest::ListFolder(dir.path).empty());
}

#endif  // !_WIN32

// ---- files and folders taken away ---------------------------------------

TEST_F(Faults, LogFileRemovedWhileOpen) {
  const auto result = RunFaultHost(
      dir.path, {"open",          "0",     "gone", "print", "2", "before", "1",    "remove-file",
                 LogPath("gone"), "print", "2",    "after", "2", "close",  "open", "0",
                 "gone",          "print", "2",    "again", "3", "close"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Echo("before", "1") + Echo("after", "2") + Echo("again", "3"));
#if defined(_WIN32)
  // The log is opened without delete sharing: nobody removes it meanwhile.
  EXPECT_EQ(result.err, "open=0\nremove-file=failed\nopen=0\n");
  EXPECT_EQ(Log("gone"), Header("gone") + Line(2, "before", "1") + Line(2, "after", "2") +
                             Header("gone") + Line(2, "again", "3"));
#else
  // The open file lives on unnamed until closed; the next open starts a
  // new one.
  EXPECT_EQ(result.err, "open=0\nremove-file=ok\nopen=0\n");
  EXPECT_EQ(Log("gone"), Header("gone") + Line(2, "again", "3"));
#endif
}

TEST_F(Faults, LogFileRenamedWhileOpen) {
  const std::string moved = dir / "moved.log";
  const auto result =
      RunFaultHost(dir.path, {"open", "0", "name", "print", "2", "before", "1", "rename-file",
                              LogPath("name"), moved, "print", "2", "after", "2", "close"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Echo("before", "1") + Echo("after", "2"));
  const std::string all = Header("name") + Line(2, "before", "1") + Line(2, "after", "2");
#if defined(_WIN32)
  EXPECT_EQ(result.err, "open=0\nrename-file=failed\n");
  EXPECT_EQ(Log("name"), all);
  EXPECT_FALSE(qtest::FileExists(moved));
#else
  // The lines follow the file under its new name.
  EXPECT_EQ(result.err, "open=0\nrename-file=ok\n");
  EXPECT_EQ(qtest::MaskTimes(qtest::ReadFileBytes(moved)), all);
  EXPECT_FALSE(qtest::FileExists(LogPath("name")));
#endif
}

TEST_F(Faults, WorkingDirectoryRemovedByTheHostBeforeTheOpen) {
  const std::string sub = dir / "sub";
  const auto result =
      RunFaultHost(dir.path, {"make-folder", sub, "chdir", sub, "remove-folder", sub, "open", "0",
                              "x", "print", "2", "a", "b", "close", "close"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string lastErr = qtest::ThroughTextMode("LastErr:");
  if (result.err.find("remove-folder=failed") != std::string::npos) {
    // Windows keeps a working directory from being removed.
    EXPECT_EQ(result.err, "make-folder=ok\nremove-folder=failed\nopen=0\n");
    EXPECT_EQ(qtest::MaskTimes(qtest::ReadFileBytes(qtest::LogPathFor(sub, "x", qtest::Today()))),
              qtest::ExpectedHeader(qtest::LogPathFor(sub, "x", qtest::Today()), qtest::Today()) +
                  Line(2, "a", "b"));
  } else {
    EXPECT_EQ(result.err, "make-folder=ok\nremove-folder=ok\nopen=1\n");
    EXPECT_EQ(result.out.substr(0, result.out.rfind(lastErr)),
              qtest::ThroughTextMode(qtest::kOpenFailed) + Echo("a", "b"));
    EXPECT_EQ(qtest::ListFolder(dir.path), std::vector<std::string>{});
  }
  // The second close meets no log and says so.
  EXPECT_NE(result.out.find(lastErr), std::string::npos) << result.out;
}

// Places the log cannot be written to. Root is not stopped by rights, so a
// host run as root on POSIX first gives them up for those of the
// unprivileged user "nobody" (65534). Where the test cannot do that (Wine
// run as root), a place whose read-only mark does not stop this user is
// skipped.
enum class Blocked { ReadOnlyFolder, ReadOnlyFile, FolderInTheWay };

struct BlockedCase {
  const char* what;
  Blocked how;
  friend void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.what; }
};

class Unwritable : public Faults, public ::testing::WithParamInterface<BlockedCase> {};

bool CanStillWrite(const std::string& path, bool folder) {
  const std::string probe = folder ? path + qtest::kSeparator + "probe" : path;
  FILE* file = std::fopen(probe.c_str(), folder ? "wb" : "r+b");
  if (file == nullptr) return false;
  std::fclose(file);
  if (folder) std::remove(probe.c_str());
  return true;
}

TEST_P(Unwritable, OpenFailsCleanlyAndLaterCallsDoNoHarm) {
  const BlockedCase& c = GetParam();
  // Open to every user whatever the umask: the rights of the target alone
  // stop the open.
  ASSERT_TRUE(qtest::MakeOpenFolder(dir / "log"));
  const std::string target = c.how == Blocked::ReadOnlyFolder ? dir / "log" : LogPath("ro");
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  if (c.how == Blocked::FolderInTheWay) {
    ASSERT_TRUE(qtest::MakeFolder(target));
  } else {
    if (c.how == Blocked::ReadOnlyFile) qtest::WriteFileBytes(target, "kept\r\n");
    fs::permissions(target, readOnly);
  }

  std::vector<std::string> commands;
  bool givesUpRoot = false;
#if !defined(_WIN32)
  givesUpRoot = geteuid() == 0;
  if (givesUpRoot) {
    // The host's own program and library are loaded before it gives up
    // root; its working directory must be one that nobody may enter.
    const std::string closed =
        qtest::FolderOthersCannotEnter(fs::path(dir.path).parent_path().string());
    if (!closed.empty()) {
      GTEST_SKIP() << "the user nobody may not enter " << closed
                   << ", which holds the scratch folders (set TMPDIR to a folder open to all)";
    }
    commands = {"as-user", "65534"};
    fs::permissions(dir.path, fs::perms::all);  // so that nobody may enter it
  }
#endif
  if (c.how != Blocked::FolderInTheWay && !givesUpRoot &&
      CanStillWrite(target, c.how == Blocked::ReadOnlyFolder)) {
    GTEST_SKIP() << "a read-only " << c.what << " does not stop this user here";
  }

  commands.insert(commands.end(), {"open", "0", "ro", "print", "2", "a", "b", "close"});
  const auto result = RunFaultHost(dir.path, commands);
  if (result.exitCode == 5) GTEST_SKIP() << "cannot give up root's rights: " << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, std::string(givesUpRoot ? "as-user=ok\n" : "") + "open=1\n");
  EXPECT_EQ(result.out, qtest::ThroughTextMode(qtest::kOpenFailed) + Echo("a", "b"));
  switch (c.how) {
    case Blocked::ReadOnlyFolder:
      EXPECT_EQ(qtest::ListFolder(target), std::vector<std::string>{});
      break;
    case Blocked::ReadOnlyFile: EXPECT_EQ(qtest::ReadFileBytes(target), "kept\r\n"); break;
    case Blocked::FolderInTheWay:
      EXPECT_EQ(qtest::ListFolder(target), std::vector<std::string>{});
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, Unwritable,
                         ::testing::Values(BlockedCase{"folder", Blocked::ReadOnlyFolder},
                                           BlockedCase{"file", Blocked::ReadOnlyFile},
                                           BlockedCase{"folder_named_like_the_file",
                                                       Blocked::FolderInTheWay}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- long runs ----------------------------------------------------------

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QUILLET_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define QUILLET_ASAN 1
#endif
#if defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define QUILLET_TSAN 1
#  endif
#endif
#if defined(__SANITIZE_THREAD__)
#  define QUILLET_TSAN 1
#endif

// Parses "<key>=<a> <b>\n" out of the host's report.
std::pair<long long, long long> Measured(const std::string& err, const std::string& key) {
  const std::size_t at = err.find(key + "=");
  if (at == std::string::npos) return {-1, -1};
  long long a = -1, b = -1;
  std::sscanf(err.c_str() + at + key.size() + 1, "%lld %lld", &a, &b);
  return {a, b};
}

TEST_F(Faults, AThousandCyclesAndAMillionMessagesLeakNothing) {
  constexpr int kCycles = 1000;
  constexpr int kMessages = 1000;
  const auto result =
      RunFaultHost(dir.path, {"soak", std::to_string(kCycles), std::to_string(kMessages)});
  // Built with AddressSanitizer, a leak would fail the host at its exit.
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("failed-opens=0\n"), std::string::npos) << result.err;

  // The heap in use after cycle 10 and at the end: a leak of one record per
  // cycle would show as a megabyte.
  const auto heap = Measured(result.err, "heap");
  ASSERT_GT(heap.first, 0) << result.err;
  EXPECT_LE(heap.second - heap.first, 64 * 1024) << result.err;
#if !defined(QUILLET_ASAN) && !defined(QUILLET_TSAN)
  // Resident memory, where no sanitizer keeps freed memory aside.
  const auto rss = Measured(result.err, "rss");
  ASSERT_GT(rss.first, 0) << result.err;
  EXPECT_LE(rss.second - rss.first, 2 * 1024 * 1024) << result.err;
#endif

  // Every message reached the file and the console: their sizes are
  // exactly those of the headers, lines and echoes.
  std::size_t lines = 0, echoes = 0;
  for (int i = 0; i < kMessages; ++i) {
    const std::size_t number = std::to_string(i).size();
    lines += 8 + 3 + std::string(kLevelNames[1 + i % 7]).size() + 3 + 4 + 3 + number + 2;
    echoes += 4 + 3 + number + std::string(qtest::kEchoLineEnd).size();
  }
  EXPECT_EQ(fs::file_size(LogPath("soak")), kCycles * (Header("soak").size() + lines));
  EXPECT_EQ(result.out.size(), kCycles * echoes);
  const std::string last = Echo("soak", std::to_string(kMessages - 1));
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
}

#if defined(QUILLET_ASAN) && !defined(_WIN32)
// Shows that the leak check of the long run is awake.
TEST_F(Faults, LeakCheckCatchesADeliberateLeak) {
  const auto result = RunFaultHost(dir.path, {"open", "0", "l", "leak", "4096", "close"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("LeakSanitizer"), std::string::npos) << result.err;
}
#endif

}  // namespace
