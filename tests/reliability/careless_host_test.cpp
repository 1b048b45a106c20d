// SPDX-License-Identifier: MIT
// Hosts that do what real daemons, plug-in hosts and shell pipelines do:
// close their standard descriptors, lose their console, fork, unload the
// library, crash mid-line, put odd things at the log's path, run with a
// name service that never answers or at the root of the file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#  include <signal.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

#include "log_expectations.h"
#include "test_support.h"

namespace {

using qtest::Echo;
using qtest::Line;

class CarelessHost : public qtest::HostInScratch {
 protected:
  qtest::ProcessResult RunHost(const std::vector<std::string>& commands,
                               const std::vector<std::string>& environment = {}) {
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = environment;
    return qtest::RunProcess(qtest::SiblingProgram("quillet-careless-host"), commands, options);
  }
};

// ---- the console ----------------------------------------------------------

// The file line goes out before the echo: a console that kills the host
// (SIGPIPE on Linux) or fails must not keep a dying program's last words
// out of the file.
TEST_F(CarelessHost, LastMessageReachesTheFileWhenTheConsoleIsGone) {
  const auto result = RunHost({"open", "0", "dying", "dead-stdout", "print", "7", "out of retries",
                               "shutting down", "close"});
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(Log("dying"), Header("dying") + Line("FATAL", "out of retries", "shutting down"));
}

// ---- unloading --------------------------------------------------------------

// A plug-in host that unloads the library with its log still open, then
// loads it again and opens the same log, three times over.
TEST_F(CarelessHost, UnloadingWithoutLogCloseEndsTheLog) {
  qtest::RunOptions options;
  options.workingDirectory = dir.path;
  const auto result = qtest::RunProcess(qtest::SiblingProgram("quillet-plugin-host"),
                                        {QUILLET_LIBRARY_FILE, "plugin", "3"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string expected = "open=0\nopen=0\nopen=0\nunloaded=yes\n";
  std::string log;
  for (int i = 0; i < 3; ++i) log += Header("plugin") + Line("INF", "cycle", std::to_string(i));
#if !defined(_WIN32)
  // No descriptor is left behind by any cycle.
  const std::size_t counts = result.err.find("descriptors=");
  ASSERT_NE(counts, std::string::npos) << result.err;
  std::istringstream numbers(result.err.substr(counts + 12));
  int first = -1, last = -2;
  numbers >> first >> last;
  EXPECT_EQ(first, last);
  expected += result.err.substr(counts);
#endif
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(Log("plugin"), log);
}

// Exit is no unload: threads still logging while main returns keep
// getting their lines into the file until the process is gone.
TEST_F(CarelessHost, ThreadsLoggingWhileMainReturnsLoseNoReturnedLine) {
  const auto result = RunHost({"exit-while-logging", "late", "4"});
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_EQ(result.err.rfind("open=0\n", 0), 0u) << result.err.substr(0, 200);
  const std::string log = Log("late");
  std::set<std::string> lines;
  std::istringstream in(log.substr(Header("late").size()));
  for (std::string line; std::getline(in, line, '\n');) lines.insert(line + "\n");
  // Every call that returned (and said so on stderr) has its line.
  std::istringstream reports(result.err.substr(7));
  int returned = 0;
  for (std::string report; std::getline(reports, report);) {
    if (reports.eof()) break;  // the last report may be cut off by the exit
    const std::size_t space = report.find(' ');
    ASSERT_NE(space, std::string::npos) << report;
    const std::string line = Line("INF", "t" + report.substr(0, space), report.substr(space + 1));
    EXPECT_EQ(lines.count(line), 1u) << "missing: " << report;
    ++returned;
  }
  EXPECT_GE(returned, 4 * 200);
}

// ---- a torn tail --------------------------------------------------------------

struct TailCase {
  const char* what;
  std::string before;  // the file's bytes before the opening
  std::string lead;    // what the opening writes before its header
  friend void PrintTo(const TailCase& c, std::ostream* os) { *os << c.what; }
};

class TornTail : public CarelessHost, public ::testing::WithParamInterface<TailCase> {};

// A host killed mid-write leaves half a line; the next header starts a line
// of its own, so readers still find it, and the earlier bytes stay.
TEST_P(TornTail, HeaderStartsALineOfItsOwn) {
  const TailCase& c = GetParam();
  ASSERT_TRUE(qtest::MakeFolder(dir / "log"));
  qtest::WriteFileBytes(LogPath("tail"), c.before);
  const auto result = Run({"open", "0", "tail", "print", "2", "next", "line", "close"});
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(qtest::ReadFileBytes(LogPath("tail")).substr(0, c.before.size()), c.before);
  EXPECT_EQ(Log("tail"),
            qtest::MaskTimes(c.before) + c.lead + Header("tail") + Line("INF", "next", "line"));
}

INSTANTIATE_TEST_SUITE_P(
    Tails, TornTail,
    ::testing::Values(TailCase{"half_a_line", "09:05:07   INF   order 12345 acc", "\r\n"},
                      TailCase{"cut_between_cr_and_lf", "09:05:07   INF   a   b\r", "\r\n"},
                      TailCase{"one_byte", "x", "\r\n"},
                      TailCase{"whole_lines", "09:05:07   INF   a   b\r\n", ""},
                      TailCase{"lf_alone", "written by another tool\n", ""},
                      TailCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

#if defined(_WIN32)

// ---- closed standard handles ---------------------------------------------------

struct StdHandleCase {
  const char* what;
  std::vector<std::string> before;  // done before the first LogOpen
  std::vector<std::string> after;   // done after it, before the second
  friend void PrintTo(const StdHandleCase& c, std::ostream* os) { *os << c.what; }
};

class ClosedStandardHandle : public CarelessHost,
                             public ::testing::WithParamInterface<StdHandleCase> {};

// A host that lets go of its console in any of the ways Win32 and the C
// runtime allow, before or after LogOpen. A freed handle value that the C
// runtime's descriptor still names is the next one CreateFile hands out:
// the log must never be opened on it, or the buffered echo and the host's
// own output land in the file. Each opening writes enough echo to flush
// the runtime's buffer several times over.
TEST_P(ClosedStandardHandle, LogHoldsExactlyItsLines) {
  const StdHandleCase& c = GetParam();
  std::vector<std::string> commands = c.before;
  const std::vector<std::string> round = {"open", "0",   "console",    "print-many",
                                          "1000", "say", "host output"};
  commands.insert(commands.end(), round.begin(), round.end());
  commands.insert(commands.end(), c.after.begin(), c.after.end());
  commands.insert(commands.end(), {"print-many", "1000", "say", "host output", "close"});
  commands.insert(commands.end(), round.begin(), round.end());
  commands.push_back("close");
  const auto result = RunHost(commands);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string first, second;
  for (int i = 0; i < 1000; ++i) first += Line("INF", "m", std::to_string(i));
  second = first;
  first += first;
  EXPECT_EQ(Log("console"), Header("console") + first + Header("console") + second);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, ClosedStandardHandle,
    ::testing::Values(
        StdHandleCase{"stdout_closed_before", {"close-std-handle", "out"}, {}},
        StdHandleCase{"stdout_closed_after", {}, {"close-std-handle", "out"}},
        StdHandleCase{"stderr_closed_before", {"close-std-handle", "err"}, {}},
        StdHandleCase{"stderr_closed_after", {}, {"close-std-handle", "err"}},
        StdHandleCase{"stdin_closed_before", {"close-std-handle", "in"}, {}},
        StdHandleCase{"stdin_closed_after", {}, {"close-std-handle", "in"}},
        StdHandleCase{
            "all_closed_before",
            {"close-std-handle", "in", "close-std-handle", "out", "close-std-handle", "err"},
            {}},
        StdHandleCase{
            "all_closed_after",
            {},
            {"close-std-handle", "in", "close-std-handle", "out", "close-std-handle", "err"}},
        StdHandleCase{"stdout_set_invalid_before", {"invalidate-std-handle", "out"}, {}},
        StdHandleCase{"stdout_set_invalid_after", {}, {"invalidate-std-handle", "out"}},
        // Only the runtime's descriptor still names the freed value: its
        // output (the host's reports on stderr, the echo on stdout) would
        // land in a log opened on it.
        StdHandleCase{"stdout_closed_and_set_invalid_before",
                      {"close-std-handle", "out", "invalidate-std-handle", "out"},
                      {}},
        StdHandleCase{"stdout_closed_and_set_invalid_after",
                      {},
                      {"close-std-handle", "out", "invalidate-std-handle", "out"}},
        StdHandleCase{"stderr_closed_and_set_invalid_before",
                      {"close-std-handle", "err", "invalidate-std-handle", "err"},
                      {}},
        StdHandleCase{"stderr_closed_and_set_invalid_after",
                      {},
                      {"close-std-handle", "err", "invalidate-std-handle", "err"}},
        StdHandleCase{"crt_fd1_closed_before", {"crt-close", "1"}, {}},
        StdHandleCase{"crt_fd1_closed_after", {}, {"crt-close", "1"}},
        StdHandleCase{"console_freed_before", {"free-console"}, {}},
        StdHandleCase{"console_freed_after", {}, {"free-console"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A host that points its stdout at the log's own handle after LogOpen: the
// echo is left out rather than written into the file. The host ends with
// its stdout on a handle that is closed by then, so nothing else follows.
TEST_F(CarelessHost, NoEchoIntoTheLogThroughStdout) {
  const auto result = RunHost({"open", "0", "onto", "print", "2", "a", "b", "stdout-onto-log",
                               "print-many", "1000", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=0\nonto-log=yes\n");
  EXPECT_EQ(result.out, Echo("a", "b"));
  std::string lines = Line("INF", "a", "b");
  for (int i = 0; i < 1000; ++i) lines += Line("INF", "m", std::to_string(i));
  EXPECT_EQ(Log("onto"), Header("onto") + lines);
}

#endif  // _WIN32

#if !defined(_WIN32)

// ---- closed standard descriptors ---------------------------------------------

class ClosedStandardDescriptor : public CarelessHost, public ::testing::WithParamInterface<int> {};

// A daemon that closed 0, 1 or 2 before LogOpen: the log never takes that
// number, so neither the echo nor the host's own output land in the file.
TEST_P(ClosedStandardDescriptor, LogHoldsExactlyItsLines) {
  const std::string fd = std::to_string(GetParam());
  const std::string report = dir / "std-fds";
  const auto result =
      RunHost({"close-fd", fd, "open", "0", "daemon", "std-fds", report, "log-fd-cloexec",
               "print-many", "1000", "say", "host output", "close"});
  EXPECT_EQ(result.exitCode, 0);
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += Line("INF", "m", std::to_string(i));
  EXPECT_EQ(Log("daemon"), Header("daemon") + lines);
  std::string expected = "ooo";
  expected[GetParam()] = '-';
  EXPECT_EQ(qtest::ReadFileBytes(report), expected);
  if (GetParam() != 2) {
    EXPECT_EQ(result.err, "open=0\ncloexec=yes\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptor, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "fd" + std::to_string(info.param); });

// ---- a console that blocks ---------------------------------------------------

// A full pipe that nobody reads blocks the echo for good; the line is in
// the file before that.
TEST_F(CarelessHost, LineReachesTheFileBeforeAFullConsoleBlocks) {
  qtest::RunOptions options;
  options.workingDirectory = dir.path;
  auto host = qtest::StartProcess(qtest::SiblingProgram("quillet-careless-host"),
                                  {"open", "0", "blocked", "full-stdout", "print", "7",
                                   "out of retries", "shutting down", "close"},
                                  options);
  const std::string expected = Header("blocked") + Line("FATAL", "out of retries", "shutting down");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Log("blocked") != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Log("blocked"), expected);
  kill(static_cast<pid_t>(host.handle), SIGKILL);
  qtest::WaitProcess(host);
}

// ---- fork ---------------------------------------------------------------------

// Children forked while another thread is inside a call start with the
// call lock free, log, close and exit.
TEST_F(CarelessHost, ChildrenForkedWhileAThreadLogsDoNotHang) {
  const auto result = RunHost({"open", "0", "forks", "fork-busy", "12", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=0\nhung=0\n");
  // Every line whole: the busy thread's and one of each child's.
  const std::string log = Log("forks");
  ASSERT_EQ(log.rfind(Header("forks"), 0), 0u);
  std::istringstream in(log.substr(Header("forks").size()));
  std::set<std::string> children;
  for (std::string line; std::getline(in, line, '\n');) {
    const std::string busy = "TT:TT:TT   INF   busy   ";
    const std::string child = "TT:TT:TT   INF   child   ";
    ASSERT_FALSE(line.empty() || line.back() != '\r') << line;
    if (line.rfind(child, 0) == 0) {
      children.insert(line.substr(child.size()));
    } else {
      ASSERT_EQ(line.rfind(busy, 0), 0u) << line;
    }
  }
  EXPECT_EQ(children.size(), 12u);
}

// A forked child keeps logging into the same file, and the parent's
// LogClose frees the log for a new LogOpen while the child still runs.
// The host holds the child before it can reopen its own file until the
// parent is seen waiting for it inside fork(): a fork() that returned
// before the child's reopen, or a child that never reopens, fails the
// parent's reopen in every run.
TEST_F(CarelessHost, ParentReopensTheLogWhileItsChildLogs) {
  auto result = RunHost({"fork-reopen", "shared", "close"});
  const std::size_t off = result.err.find("barrier=off\n");
  const bool barrier = off == std::string::npos;
  if (!barrier) result.err.erase(off, 12);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=0\nreopen=0\nchild=done\n");
  EXPECT_EQ(Log("shared"), Header("shared") + Line("INF", "parent", "before") + Header("shared") +
                               Line("INF", "child", "after the reopen") +
                               Line("INF", "parent", "after"));
  if (!barrier) GTEST_SKIP() << "no /proc/self/task/*/syscall: the child was not held";
}

// ---- something other than a file at the log's path ---------------------------

class NotAFile : public CarelessHost, public ::testing::WithParamInterface<const char*> {
 protected:
  bool MakeThing(const std::string& kind, const std::string& path) {
    if (kind == "fifo") return mkfifo(path.c_str(), 0666) == 0;
    if (kind == "device") return symlink("/dev/null", path.c_str()) == 0;
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const bool made = bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(server);
    return made;
  }
};

// Refused like a file that cannot be opened, and no write can block.
TEST_P(NotAFile, OpenFailsWithoutWaiting) {
  ASSERT_TRUE(qtest::MakeFolder(dir / "log"));
  if (!MakeThing(GetParam(), LogPath("odd"))) GTEST_SKIP() << "cannot make a " << GetParam();
  const auto result = RunHost({"open", "0", "odd", "print", "2", "a", "b", "close"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "open=1\n");
  EXPECT_EQ(result.out, std::string(qtest::kOpenFailed) + Echo("a", "b"));
  EXPECT_EQ(qtest::ListFolder(dir / "log").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Things, NotAFile, ::testing::Values("fifo", "socket", "device"),
                         [](const auto& info) { return std::string(info.param); });

// ---- a name service that never answers ---------------------------------------

// In private mount and network namespaces: a hosts file without the host's
// name, and a resolver at 127.0.0.53 that never replies. The header needs
// no name service at all: nothing is asked, and with loopback as the only
// interface, the address is 127.0.0.1. Needs the right to make namespaces.
TEST_F(CarelessHost, OpenAsksNoNameService) {
  const std::string etc = dir / "etc";
  ASSERT_TRUE(qtest::MakeFolder(etc));
  qtest::WriteFileBytes(etc + "/hosts", "127.0.0.1 localhost\n");
  qtest::WriteFileBytes(etc + "/resolv.conf",
                        "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n");
  qtest::WriteFileBytes(etc + "/nsswitch.conf", "hosts: files dns\n");
  const std::string script =
      "ip link set lo up || exit 77\n"
      "for f in hosts resolv.conf nsswitch.conf; do\n"
      "  mount --bind \"$1/$f\" /etc/$f || exit 77\n"
      "done\n"
      "cd \"$2\" && exec \"$3\" silent-name-server open 0 quiet name-server-asked close\n";
  const auto result = qtest::RunProcess(
      "/usr/bin/unshare", {"--mount", "--net", "--propagation", "private", "sh", "-c", script, "sh",
                           etc, dir.path, qtest::SiblingProgram("quillet-careless-host")});
  if (result.exitCode == 77 || result.exitCode == 1) {
    GTEST_SKIP() << "cannot make namespaces here: " << result.err;
  }
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "open=0\nasked=no\n");
  EXPECT_EQ(qtest::ReadFileBytes(LogPath("quiet")),
            LogPath("quiet") + "\r\nHOST:\t" + qtest::ThisHost().name +
                "\r\nIP  :\t127.0.0.1\r\nDATE:\t" + qtest::HeaderDate(qtest::Today()) + "\r\n\r\n");
}

// ---- the root of the file system ---------------------------------------------

// A host whose working directory is "/" (here the root of a scratch
// folder, through chroot): one separator between it and "log".
TEST_F(CarelessHost, WorkingDirectoryAtTheRoot) {
  // LeakSanitizer, in the sanitized build, needs a /proc that the new root
  // does not have.
  const auto result =
      RunHost({"chroot", dir.path, "open", "0", "root", "print", "2", "a", "b", "close"},
              {"ASAN_OPTIONS=detect_leaks=0"});
  if (result.exitCode == 2) GTEST_SKIP() << "cannot change the root here: " << result.err;
  EXPECT_EQ(result.err, "open=0\n");
  const std::string inside = "/log/root_" + qtest::FileDate(qtest::Today()) + ".log";
  EXPECT_EQ(qtest::MaskTimes(qtest::ReadFileBytes(dir.path + inside)),
            qtest::ExpectedHeader(inside, qtest::Today()) + Line("INF", "a", "b"));
}

#endif  // !_WIN32

}  // namespace
