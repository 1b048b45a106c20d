// SPDX-License-Identifier: MIT
// qlog run as a child process in a scratch folder: arguments, standard
// input, level names, usage errors, and logs that cannot be opened and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

#include "log_expectations.h"
#include "log_format.h"
#include "test_support.h"

namespace {

using qtest::Line;

// qlog's stdout is binary on every platform: the echo ends in CR LF alone.
std::string Echo(const std::string& text1, const std::string& text2) {
  // The three spaces stand even when the second text is empty, so "only one" is echoed as "only
  // one", three spaces and CR LF.
  return text1 + "   " + text2 + "\r\n";
}

const char kUsageFirstLine[] = "usage: qlog [-t THRESHOLD] [-l LEVEL] NAME [TEXT1 [TEXT2]]\n";

// Each test runs qlog with the scratch folder as its working directory, so the logs land in a
// `log` folder below it. Expected files are put together from Header and Line and compared whole,
// so a surplus line or header fails a test too.
class Qlog : public qtest::HostInScratch {
 protected:
  // What qlog says on stderr when the log `name` cannot be opened.
  std::string Why(const std::string& name, const std::string& reason) const {
    // The tests compare all of stderr with this, so anything further that is printed there makes
    // them fail.
    return "qlog: cannot open the log " + LogPath(name) + ": " + reason + "\n";
  }
  // Without an `input` the child gets an empty standard input, which qlog reads when it has a name
  // but no texts.
  qtest::ProcessResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.input = input;
    return qtest::RunProcess(qtest::SiblingProgram("qlog"), args, options);
  }
};

// ---- texts on the command line -------------------------------------------

TEST_F(Qlog, RecordsTheTwoTextsOnceAtInfo) {
  // Input is supplied along with the texts to show that it is left alone: neither the echo nor the
  // log may contain it.
  const auto result = Run({"nightly", "backup started", "disk 1"}, "not read\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Echo("backup started", "disk 1"));
  EXPECT_EQ(Log("nightly"), Header("nightly") + Line("INF", "backup started", "disk 1"));
}

TEST_F(Qlog, SecondTextDefaultsToEmpty) {
  const auto result = Run({"nightly", "only one"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, Echo("only one", ""));
  EXPECT_EQ(Log("nightly"), Header("nightly") + Line("INF", "only one", ""));
}

TEST_F(Qlog, AfterTheNameEverythingIsText) {
  // Options are looked for only before the name. After it, "-5" is no option and "--help" prints
  // no help; both are recorded as they stand.
  const auto result = Run({"-l", "wrn", "nightly", "-5", "--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Log("nightly"), Header("nightly") + Line("WRN", "-5", "--help"));
}

TEST_F(Qlog, DoubleDashLetsTheNameStartWithADash) {
  // The double dash ends the options, so "-odd" is taken as the name and not refused as an unknown
  // option. The level set before it still applies.
  const auto result = Run({"-l", "4", "--", "-odd", "text"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Log("-odd"), Header("-odd") + Line("WRN", "text", ""));
}

// ---- levels and thresholds -------------------------------------------------

TEST_F(Qlog, LevelTakesANameInAnyCaseOrANumber) {
  struct Case {
    std::vector<std::string> options;
    std::string shown;
  };
  // The names stand for 0 (PRN) to 7 (FATAL), and a number without a name is shown as digits, as
  // with 12. Level -3 needs the lower threshold -9, because the default of -1 would drop it. The
  // last row is the largest 32-bit int.
  const std::vector<Case> cases = {
      {{"-l", "prn"}, "PRN"},
      {{"-l", "Dbg"}, "DBG"},
      {{"-l", "inf"}, "INF"},
      {{"-l", "notice"}, "NOTICE"},
      {{"-l", "wRn"}, "WRN"},
      {{"-l", "ERR"}, "ERR"},
      {{"-l", "cri"}, "CRI"},
      {{"-l", "FATAL"}, "FATAL"},
      {{"-l", "5"}, "ERR"},
      {{"-l", "+3"}, "NOTICE"},
      {{"-l", "0"}, "PRN"},
      {{"-l", "12"}, "12"},
      {{"-t", "-9", "-l", "-3"}, "-3"},
      {{"-lwrn"}, "WRN"},
      {{"-l", "2147483647"}, "2147483647"},
  };
  // All runs append to one log, each with its own header block, so the expected text grows with
  // them and is compared once at the end.
  std::string expected;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    // The expected level is also passed as the second text, so a line in the log shows which row
    // it came from.
    args.insert(args.end(), {"levels", "at", c.shown});
    const auto result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << c.shown;
    EXPECT_EQ(result.out, Echo("at", c.shown));
    expected += Header("levels") + Line(c.shown, "at", c.shown);
  }
  EXPECT_EQ(Log("levels"), expected);
}

TEST_F(Qlog, ThresholdTakesANameOrANumberAndOnlyLevelsAboveItPass) {
  struct Case {
    std::vector<std::string> options;
    std::string shown;  // empty: dropped
  };
  // A message passes when its level is greater than the threshold, not when it is equal. WRN
  // against wrn is 4 > 4 and dropped; ERR is 5 > 4 and recorded. The default threshold of -1 is
  // what lets level 0 through.
  const std::vector<Case> cases = {
      {{"-t", "wrn", "-l", "WRN"}, ""},
      {{"-t", "WRN", "-l", "err"}, "ERR"},
      {{"-t", "7", "-l", "fatal"}, ""},
      {{"-t", "Fatal", "-l", "8"}, "8"},
      {{"-t", "0", "-l", "0"}, ""},
      {{"-l", "prn"}, "PRN"},  // default threshold -1
      {{"-tdbg", "-lINF"}, "INF"},
      {{"-t", "dbg"}, "INF"},  // default level 2
      {{"-t", "inf"}, ""},
  };
  std::string expected;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"filter", "message", "text"});
    const auto result = Run(args);
    // A dropped message is no failure: the exit code stays 0, and only the echo and the log line
    // are missing.
    EXPECT_EQ(result.exitCode, 0);
    // Every row has at least two option words, so options[1] exists for the message.
    EXPECT_EQ(result.out, c.shown.empty() ? "" : Echo("message", "text")) << c.options[1];
    // The header belongs to opening the log, so it is there even when the run's only message is
    // dropped.
    expected += Header("filter");
    if (!c.shown.empty()) expected += Line(c.shown, "message", "text");
  }
  EXPECT_EQ(Log("filter"), expected);
}

// ---- standard input ----------------------------------------------------------

TEST_F(Qlog, EachInputLineIsOneMessageSplitAtTheFirstTab) {
  // Only the first tab divides a line: "a\tb\tc" gives "a" and "b\tc". An empty line still counts
  // as a message with two empty texts, and the last line counts without a line end.
  const auto result = Run({"-l", "4", "job"},
                          "first\tsecond\r\n"
                          "no tab\n"
                          "\n"
                          "\tstarts with a tab\n"
                          "a\tb\tc\r\n"
                          "last line without an end");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Echo("first", "second") + Echo("no tab", "") + Echo("", "") +
                            Echo("", "starts with a tab") + Echo("a", "b\tc") +
                            Echo("last line without an end", ""));
  EXPECT_EQ(Log("job"), Header("job") + Line("WRN", "first", "second") + Line("WRN", "no tab", "") +
                            Line("WRN", "", "") + Line("WRN", "", "starts with a tab") +
                            Line("WRN", "a", "b\tc") + Line("WRN", "last line without an end", ""));
}

TEST_F(Qlog, OnlyTheLineEndIsTakenOffAnInputLine) {
  using namespace std::string_literals;
  // A CR goes only as part of a CR LF: "two crs\r\r\n" keeps its first CR, and the CR at the very
  // end stays because no LF follows. The s suffix keeps the literal's full length, which would
  // otherwise end at the NUL. "second" is still found behind that NUL, so the line is divided at
  // its tab before the library cuts the first text.
  const auto result = Run({"job"},
                          "cr\rinside\r\n"
                          "ctrl-z \x1A is no end of input\n"
                          "bytes \xE4\xF6\xFC kept\n"
                          "two crs\r\r\n"
                          "nul\0cut off\tsecond\n"
                          "a cr at the very end\r"s);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Log("job"), Header("job") + Line("INF", "cr\rinside", "") +
                            Line("INF", "ctrl-z \x1A is no end of input", "") +
                            Line("INF", "bytes \xE4\xF6\xFC kept", "") +
                            Line("INF", "two crs\r", "") +
                            Line("INF", "nul", "second") +  // the library stops at a NUL
                            Line("INF", "a cr at the very end\r", ""));
}

TEST_F(Qlog, ManyAndLongInputLinesAreRecordedWholeInOrder) {
  std::string input;
  std::string expected = Header("bulk");
  for (int i = 0; i < 2000; ++i) {
    const std::string text = "line " + std::to_string(i);
    input += text + "\tof 2000\n";
    expected += Line("INF", text, "of 2000");
  }
  // This one line holds 10001 characters before its end, to show that neither text is cut or
  // divided.
  const std::string longText(5000, 'x');
  input += longText + "\t" + longText + "\n";
  expected += Line("INF", longText, longText);

  const auto result = Run({"bulk"}, input);
  EXPECT_EQ(result.exitCode, 0);
  // There is a single header before all 2001 messages, since one run opens the log once.
  EXPECT_EQ(Log("bulk"), expected);
}

// The log is opened whether or not a line arrives, so an empty input still leaves a header block
// behind.
TEST_F(Qlog, EmptyInputLeavesOnlyTheHeader) {
  const auto result = Run({"quiet"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(Log("quiet"), Header("quiet"));
}

// ---- usage -------------------------------------------------------------------

TEST_F(Qlog, HelpPrintsTheUsageAndLogsNothing) {
  // Help wins even after an unknown option and a bad level, as the last row shows, so those must
  // not end the run before -h is seen.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-l", "4", "--help"}, {"-x", "-l", "loud", "-h", "job"}}) {
    const auto result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << args[0];
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the usage line.
    EXPECT_EQ(result.out.rfind(kUsageFirstLine, 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
  }
  // An empty folder means that not even the `log` folder was made: help is answered before
  // anything is opened.
  EXPECT_TRUE(qtest::ListFolder(dir.path).empty());
}

// The usage lists the levels by hand, so that it reads as plain text; it
// must list exactly the library's names, in the order of their numbers.
TEST_F(Qlog, HelpListsTheLevelNamesOfTheFormat) {
  // Builds the one line expected in the help, beginning "  0 PRN, 1 DBG, 2 INF" and going on
  // through the library's table.
  std::string levels = "  ";
  for (int level = 0; level < quillet::format::kLevelCount; ++level) {
    if (level > 0) levels += ", ";
    levels += std::to_string(level) + " " + quillet::format::kLevelNames[level];
  }
  const std::string help = Run({"--help"}).out;
  // The line end on both sides makes this the whole line, so a name too many in the help is
  // noticed as well as one missing.
  EXPECT_NE(help.find("level names in any case:\n" + levels + "\n"), std::string::npos)
      << levels << "\n"
      << help;
  EXPECT_NE(help.find(std::string("(default 2, ") + quillet::format::kLevelNames[2] + ")"),
            std::string::npos)
      << help;
}

// What the help says about header blocks is what the file shows: a run
// with texts is one opening, a run reading standard input is one opening
// for all of its lines.
TEST_F(Qlog, EachRunIsOneOpeningWithItsHeaderBlock) {
  // The sentences are searched for with the help's own line breaks, so wrapping that text
  // differently makes this test fail too.
  const std::string help = Run({"--help"}).out;
  EXPECT_NE(help.find("Each run opens the log once, and every opening appends a header block"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("give them to one run on\nstandard input: they all follow a single header "
                      "block."),
            std::string::npos)
      << help;
  EXPECT_EQ(Run({"job", "one"}).exitCode, 0);
  EXPECT_EQ(Run({"job", "two"}).exitCode, 0);
  EXPECT_EQ(Run({"job"}, "three\nfour\nfive\n").exitCode, 0);
  // Three runs leave three header blocks. The third run's block stands once before its three
  // lines, although the first two runs needed one for each message.
  EXPECT_EQ(Log("job"), Header("job") + Line("INF", "one", "") + Header("job") +
                            Line("INF", "two", "") + Header("job") + Line("INF", "three", "") +
                            Line("INF", "four", "") + Line("INF", "five", ""));
}

TEST_F(Qlog, VersionPrintsTheLibraryVersion) {
  const auto result = Run({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "qlog (quillet) " QUILLET_VERSION "\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(Qlog, BadUsageExitsWithTwoAndPrintsOneLineAndTheUsage) {
  // The usage printed on an error must equal the help text exactly, so it is taken from the
  // program and not written out again here.
  const std::string usage = Run({"--help"}).out;
  ASSERT_FALSE(usage.empty());
  // The rows cover missing values, a missing or empty name, malformed numbers, unknown options and
  // one text too many. The number -2147483649 is one below the smallest 32-bit int, so it must be
  // refused and not wrapped.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-l"},
      {"-t"},
      {"-l", "4"},
      {"-l", "loud", "job"},
      {"-t", "3x", "job"},
      {"-l", "", "job"},
      {"-l", "-", "job"},
      {"-l", "4.5", "job"},
      {"-l", "99999999999", "job"},
      {"-t", "-2147483649", "job"},
      {"-x", "job"},
      {"--level", "4", "job"},
      {"job", "a", "b", "c"},
      {""},
  };
  for (const auto& args : cases) {
    const std::string shown =
        args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
    // The input line is there for a run that wrongly went on: {"-l", "loud", "job"} would then
    // have something to record.
    const auto result = Run(args, "a line\n");
    EXPECT_EQ(result.exitCode, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    const std::size_t lineEnd = result.err.find('\n');
    // The position is needed for cutting below. With npos, lineEnd + 1 would wrap to 0 and the
    // whole of stderr would be compared with the usage.
    ASSERT_NE(lineEnd, std::string::npos) << shown;
    EXPECT_EQ(result.err.rfind("qlog: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.substr(lineEnd + 1), usage) << shown;
  }
  // None of the runs may have left a log or a log folder, because the arguments are judged before
  // a log is opened.
  EXPECT_TRUE(qtest::ListFolder(dir.path).empty());
}

// ---- a log that cannot be opened ---------------------------------------------

TEST_F(Qlog, LogHeldByAnotherProcessExitsWithOneAfterTheLibrarysMessage) {
  // Two files order the processes. The holder opens the log, makes `ready` and waits for `go`;
  // both qlog runs fall in between, while the log is certainly held.
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  auto holder = qtest::StartScenario(dir.path, {"open", "0", "held", "touch", ready, "wait-for", go,
                                                "print", "2", "holder", "after", "close"});
  // Without this wait qlog could come first and open the log itself.
  ASSERT_TRUE(qtest::WaitForFile(ready));
  const auto withTexts = Run({"held", "from", "qlog"});
  const auto fromInput = Run({"held"}, "a line\nanother\n");
  // This must precede WaitProcess, since the holder does not finish until the file appears.
  qtest::WriteFileBytes(go, "");
  const auto holderResult = qtest::WaitProcess(holder);

  for (const auto& result : {withTexts, fromInput}) {
    EXPECT_EQ(result.exitCode, 1);
    // The library's message goes to stdout and qlog's own reason to stderr, so the two are checked
    // apart.
    EXPECT_EQ(result.out, qtest::kOpenFailed);  // and no echo
    EXPECT_EQ(result.err, Why("held", "another process holds it open (a log is open on it there)"));
  }
  EXPECT_EQ(holderResult.err, "open=0\n");
  // The holder's header and line are all there is: the refused runs added nothing, not even a
  // header.
  EXPECT_EQ(Log("held"), Header("held") + Line("INF", "holder", "after"));
}

TEST_F(Qlog, LogFolderInTheWayExitsWithOne) {
  // A plain file takes the place of the folder qlog would make for its logs.
  qtest::WriteFileBytes(dir / "log", "a file, not a folder");
  const auto result = Run({"blocked", "text"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, qtest::kOpenFailed);
  EXPECT_EQ(result.err,
            Why("blocked", dir / "log" + " is a file, in the way of the folder " + dir / "log"));
  // The file in the way must be left as it was, neither replaced nor written to.
  EXPECT_EQ(qtest::ReadFileBytes(dir / "log"), "a file, not a folder");
}

TEST_F(Qlog, OpenFailureSaysWhichFileAndWhy) {
  const std::string sep(1, qtest::kSeparator);
  const std::string logFolder = dir / "log";
  // The folder and the name together come to 300 characters, so the path exceeds 259 however long
  // the scratch folder's own path is. This needs a folder path shorter than 300, as the
  // subtraction is unsigned.
  const std::string longName(300 - logFolder.size(), 'n');
  struct Case {
    const char* what;
    std::string name;
    std::string made;  // a file (or, ending in the separator, a folder) made first
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a folder at the file's place", "taken", LogPath("taken") + sep,
       "it is not a regular file but a folder"},
      {"a folder below log that is missing", "missing" + sep + "job", "",
       "the folder " + logFolder + sep + "missing does not exist"},
      {"a file in the way of a folder below log", "plain" + sep + "deeper" + sep + "job",
       logFolder + sep + "plain",
       logFolder + sep + "plain is a file, in the way of the folder " + logFolder + sep + "plain" +
           sep + "deeper"},
      {"a path longer than 259 characters", longName, "",
       "the path is " + std::to_string(LogPath(longName).size()) +
           " characters long, and a log's path may have at most 259"},
  };
  // The log folder exists before any row runs, so each failure arises at or below it and not in
  // making it.
  ASSERT_TRUE(qtest::MakeFolder(logFolder));
  for (const auto& c : cases) {
    if (!c.made.empty() && c.made.back() == qtest::kSeparator) {
      // The separator at the end only marks the entry as a folder and is taken off before the
      // folder is made.
      ASSERT_TRUE(qtest::MakeFolder(c.made.substr(0, c.made.size() - 1))) << c.what;
    } else if (!c.made.empty()) {
      qtest::WriteFileBytes(c.made, "in the way");
    }
    const auto result = Run({c.name, "text"});
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_EQ(result.out, qtest::kOpenFailed) << c.what;
    EXPECT_EQ(result.err, Why(c.name, c.reason)) << c.what;
  }
}

#if !defined(_WIN32)
// Each thing at the log's path named for what it is. (A folder is in the
// table above; the Windows build has the same words under Wine, made on the
// Linux side by not_a_file_under_wine.sh.)
TEST_F(Qlog, OpenFailureNamesWhatIsAtTheLogsPath) {
  struct Case {
    const char* name;
    std::string words;
    // Makes the thing at the given path and returns false where that cannot be done. The lambdas
    // capture nothing, so they convert to this plain function pointer.
    bool (*make)(const std::string& path);
  };
  const std::vector<Case> cases = {
      {"fifo", "a named pipe",
       [](const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }},
      {"socket", "a socket",
       [](const std::string& path) {
         const int server = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (server < 0 || path.size() >= sizeof address.sun_path) return false;
         // The address was zeroed and the path is shorter than sun_path, so a NUL remains behind
         // the copied characters.
         std::copy(path.begin(), path.end(), address.sun_path);
         const bool made = bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         // Closing the socket does not remove the file that bind made, so it is still at the log's
         // path when qlog runs.
         close(server);
         return made;
       }},
      {"device_link", "a device",
       [](const std::string& path) { return symlink("/dev/null", path.c_str()) == 0; }},
      // The node of /dev/null itself; making one takes root's rights.
      {"device_node", "a device",
       [](const std::string& path) {
         return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       }},
  };
  ASSERT_TRUE(qtest::MakeFolder(dir / "log"));
  for (const auto& c : cases) {
    if (!c.make(LogPath(c.name))) {
      // Making some of these depends on rights and on the path's length, so a case that cannot be
      // set up is reported and passed over, not failed.
      std::printf("not tried: cannot make a %s here\n", c.name);
      continue;
    }
    const auto result = Run({c.name, "text"});
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_EQ(result.out, qtest::kOpenFailed) << c.name;
    EXPECT_EQ(result.err, Why(c.name, "it is not a regular file but " + c.words)) << c.name;
  }
}

TEST_F(Qlog, OpenFailureSaysWhenTheWorkingDirectoryIsGone) {
  const std::string gone = dir / "gone";
  ASSERT_TRUE(qtest::MakeFolder(gone));
  qtest::RunOptions options;
  options.workingDirectory = gone;
  // The shell starts in the folder, removes it and then becomes qlog through exec, so qlog runs in
  // a working directory that no longer exists. The first argument after the command string is the
  // shell's $0, here the path of qlog.
  const auto result = qtest::RunProcess(
      "/bin/sh", {"-c", "rmdir \"$PWD\" && exec \"$0\" job text", qtest::SiblingProgram("qlog")},
      options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, qtest::kOpenFailed);
  // With no working directory there is no full path to show, so the message names the log only as
  // "job". What follows the bracket is not compared.
  EXPECT_EQ(result.err.rfind("qlog: cannot open the log job: the working directory cannot be "
                             "read (",
                             0),
            0u)
      << result.err;
}
#endif

// Rights stop no root: as root on POSIX, qlog runs as the unprivileged
// user "nobody" (65534). The build tree may sit where nobody cannot enter
// (a checkout under /root or in a private folder), so nobody runs copies
// of qlog and of the library from a scratch folder open to every user.
// Where that cannot be done (Wine run as root), a read-only mark that does
// not stop this user is skipped.
TEST_F(Qlog, OpenFailureSaysWhenRightsAreMissing) {
  namespace fs = std::filesystem;
  const std::string logFolder = dir / "log";
  ASSERT_TRUE(qtest::MakeOpenFolder(logFolder));
  // Write is missing for everyone. The execute bits stay because a folder with this mark must
  // still be enterable; on the log file they make no difference.
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  // The file is written before it is marked, as the mark could refuse the writing afterwards.
  qtest::WriteFileBytes(LogPath("kept"), "kept\r\n");
  fs::permissions(LogPath("kept"), readOnly);
  std::string program = qtest::SiblingProgram("qlog");
  std::vector<std::string> prefix;
  qtest::RunOptions options;
  options.workingDirectory = dir.path;
#if !defined(_WIN32)
  // Declared outside the block below because the copied program is run until the end of the test,
  // and its folder must last that long.
  qtest::ScratchDir copies;
  if (geteuid() == 0) {
    const std::string closed =
        qtest::FolderOthersCannotEnter(fs::path(copies.path).parent_path().string());
    if (!closed.empty()) {
      GTEST_SKIP() << "the user nobody may not enter " << closed
                   << ", which holds the scratch folders (set TMPDIR to a folder open to all)";
    }
    fs::permissions(dir.path, fs::perms::all);  // so that nobody may enter it
    // Others may enter the folder and read the copies, while its owner can still put files into
    // it.
    fs::permissions(copies.path, readOnly | fs::perms::owner_write);
    const std::string library = QUILLET_LIBRARY_FILE;
    const std::string libraryCopy = copies / fs::path(library).filename().string();
    fs::copy_file(library, libraryCopy);
    fs::copy_file(program, copies / "qlog");
    fs::permissions(libraryCopy, readOnly);
    fs::permissions(copies / "qlog", readOnly);
    // The copied qlog has to load the copied library, since the one in the build tree may be out
    // of reach for this user.
    options.environment = {"LD_LIBRARY_PATH=" + copies.path};
    // As root the program started is setpriv. It drops the user, the group and the extra groups,
    // then runs the copied qlog, whose path therefore comes last, right before qlog's own
    // arguments.
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", copies / "qlog"};
    program = "/usr/bin/setpriv";
  }
#endif
  // An empty prefix means that qlog runs as the current user, so whether the mark stops this user
  // can be tried directly.
  if (prefix.empty()) {
    // Opening with r+ asks for the right to write without emptying the file, so the trial leaves
    // its contents alone.
    FILE* file = std::fopen(LogPath("kept").c_str(), "r+b");
    if (file != nullptr) {
      std::fclose(file);
      GTEST_SKIP() << "a read-only file does not stop this user here";
    }
  }
  auto args = prefix;
  // With a prefix these words follow the copied qlog's path; without one they are the only
  // arguments.
  args.insert(args.end(), {"kept", "text"});
  const auto result = qtest::RunProcess(program, args, options);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out, qtest::kOpenFailed);
  EXPECT_EQ(result.err, Why("kept", "no permission to write to it"));
  // A refused open must leave the old contents in place and add no header.
  EXPECT_EQ(qtest::ReadFileBytes(LogPath("kept")), "kept\r\n");

#if !defined(_WIN32)
  // Folders that let nobody make anything in them (on Windows a folder's
  // read-only mark stops no one): the log folder, and a working directory
  // without one, where the log folder cannot be made.
  fs::permissions(logFolder, readOnly);
  // Cuts the arguments back to the prefix, so that the next name replaces "kept" and its text.
  args.resize(prefix.size());
  args.insert(args.end(), {"new", "text"});
  const auto inFolder = qtest::RunProcess(program, args, options);
  EXPECT_EQ(inFolder.exitCode, 1);
  EXPECT_EQ(inFolder.err, Why("new", "no permission to make a file in the folder " + logFolder));

  const std::string locked = dir / "locked";
  ASSERT_TRUE(qtest::MakeFolder(locked));
  fs::permissions(locked, readOnly);
  // From here on qlog looks for its log folder below `locked`, where there is none and none can be
  // made. The message must then name both the folder that was wanted and the one that refused it.
  options.workingDirectory = locked;
  const auto noFolder = qtest::RunProcess(program, args, options);
  EXPECT_EQ(noFolder.exitCode, 1);
  // The expected path is built for this working directory, since LogPath gives paths below the
  // scratch folder.
  const std::string path = qtest::LogPathFor(locked, "new", qtest::Today());
  EXPECT_EQ(noFolder.err, "qlog: cannot open the log " + path + ": the folder " + locked +
                              "/log could not be made: no permission to make anything in " +
                              locked + "\n");
  EXPECT_FALSE(qtest::FileExists(locked + "/log"));
  // Gives back the right to write, without which a user other than root could not delete the log
  // in this folder when the scratch folder is cleared. `locked` is empty, so removing it takes
  // rights only in the folder above.
  fs::permissions(logFolder, fs::perms::all);
#endif
}

}  // namespace
