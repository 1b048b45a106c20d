// SPDX-License-Identifier: MIT
// Shipping with rsyslog, end to end: quillet logs written by qlog, a real
// rsyslogd with the shipped shipper configuration reading them, a second
// one with the shipped collector configuration writing JSON records. Both
// run in the foreground on 127.0.0.1, each with its own configuration, work
// folder and pid file in the test's scratch folder; the collector listens
// on a port the system picks. Every wait polls; nothing is left running.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log_expectations.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRsyslogRoot[] = QUILLET_RSYSLOG_ROOT;
constexpr char kConfigFolder[] = QUILLET_RSYSLOG_CONFIGS;
constexpr char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::string RsyslogLibraries() {
  return std::string(kRsyslogRoot) + "/usr/lib/" QUILLET_LIBRARY_ARCHITECTURE;
}
std::string Rsyslogd() { return std::string(kRsyslogRoot) + "/usr/sbin/rsyslogd"; }
std::string ShippedFile(const std::string& name) {
  return qtest::ReadFileBytes(std::string(kConfigFolder) + "/" + name);
}

// Replaces the one occurrence of `from`; an empty result tells the test
// that the shipped file no longer has the line it adapts.
std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return "";
  return text.replace(at, from.size(), to);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// ---- the records --------------------------------------------------------

// One JSON record of the collector, its fields as text (strings unescaped,
// numbers as written). The records are flat objects of strings and numbers.
using Record = std::map<std::string, std::string>;

bool ReadJsonString(const std::string& text, std::size_t* at, std::string* value) {
  if (*at >= text.size() || text[*at] != '"') return false;
  value->clear();
  for (++*at; *at < text.size(); ++*at) {
    char c = text[*at];
    if (c == '"') {
      ++*at;
      return true;
    }
    if (c == '\\') {
      if (++*at >= text.size()) return false;
      c = text[*at];
      switch (c) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'u':
          if (*at + 4 >= text.size()) return false;
          c = static_cast<char>(std::stoi(text.substr(*at + 1, 4), nullptr, 16));
          *at += 4;
          break;
        default: break;  // \" \\ \/
      }
    }
    value->push_back(c);
  }
  return false;
}

bool ParseRecord(const std::string& line, Record* record) {
  std::size_t at = 0;
  const auto skipSpace = [&] {
    while (at < line.size() && line[at] == ' ') ++at;
  };
  skipSpace();
  if (at >= line.size() || line[at++] != '{') return false;
  for (;;) {
    skipSpace();
    std::string key, value;
    if (!ReadJsonString(line, &at, &key)) return false;
    skipSpace();
    if (at >= line.size() || line[at++] != ':') return false;
    skipSpace();
    if (at < line.size() && line[at] == '"') {
      if (!ReadJsonString(line, &at, &value)) return false;
    } else {
      while (at < line.size() && line[at] != ',' && line[at] != '}' && line[at] != ' ') {
        value.push_back(line[at++]);
      }
    }
    (*record)[key] = value;
    skipSpace();
    if (at < line.size() && line[at] == ',') {
      ++at;
      continue;
    }
    return at < line.size() && line[at] == '}';
  }
}

// ---- the two rsyslogd ---------------------------------------------------

struct Daemon {
  pid_t pid = -1;
  std::string folder;  // its configuration, work folder, pid file and output
};

class Shipping : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qtest::FileExists(Rsyslogd())) {
      // On CI scripts/setup has unpacked it; a missing rsyslog there is a fault, not a skip.
      const char* ci = std::getenv("CI");
      ASSERT_FALSE(ci != nullptr && std::string(ci) == "true")
          << "rsyslog is not unpacked in " << kRsyslogRoot;
      GTEST_SKIP() << "rsyslog is not unpacked in " << kRsyslogRoot << ": run scripts/setup";
    }
    ASSERT_TRUE(qtest::MakeFolder(dir / "host"));
    ASSERT_TRUE(qtest::MakeFolder(dir / "host/log"));
    ASSERT_TRUE(qtest::MakeFolder(dir / "collector"));
    ASSERT_TRUE(qtest::MakeFolder(dir / "shipper"));
  }

  void TearDown() override {
    for (Daemon* daemon : {&collector, &shipper}) {
      Stop(*daemon, SIGKILL);
      // rsyslog goes on past a configuration line it does not take, saying so.
      if (!daemon->folder.empty()) {
        EXPECT_EQ(Output(*daemon).find("error"), std::string::npos) << Output(*daemon);
        EXPECT_EQ(Output(*daemon).find("warning"), std::string::npos) << Output(*daemon);
      }
    }
  }

  // Starts the collector; port 0 lets the system pick one, written to the
  // port file, and a restart takes the port it had.
  void StartCollector() {
    std::string config = ShippedFile("quillet-collector.conf");
    const std::string portFile = dir / "collector/port";
    std::remove(portFile.c_str());
    const std::string listen = port.empty()
                                   ? "port=\"0\" listenPortFileName=\"" + portFile + "\""
                                   : "port=\"" + port + "\"";
    config = ReplaceOnce(config, "input(type=\"imtcp\" port=\"10514\"",
                         "input(type=\"imtcp\" address=\"127.0.0.1\" " + listen);
    config = ReplaceOnce(config, "/usr/share/quillet/rsyslog/quillet.rulebase",
                         std::string(kConfigFolder) + "/quillet.rulebase");
    config = ReplaceOnce(config, "file=\"/var/log/quillet/records.json\"",
                         "file=\"" + RecordsPath() + "\"");
    ASSERT_FALSE(config.empty()) << "the collector configuration has changed";
    Start(collector, dir / "collector", config);
    if (port.empty()) {
      ASSERT_TRUE(WaitUntil([&] { return !qtest::ReadFileBytes(portFile).empty(); }))
          << Output(collector);
      port = qtest::ReadFileBytes(portFile);
      while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    } else {
      // Listening again on the port it had: the shipper connects when it can.
      ASSERT_TRUE(WaitUntil([&] { return qtest::FileExists(dir / "collector/pid"); }))
          << Output(collector);
    }
  }

  void StartShipper() {
    std::string config = ShippedFile("quillet-shipper.conf");
    config = ReplaceOnce(config, "File=\"/srv/myhost/log/*.log\"",
                         "File=\"" + (dir / "host/log/*.log") + "\"");
    config = ReplaceOnce(config, "target=\"collector.example.org\" port=\"10514\"",
                         "target=\"127.0.0.1\" port=\"" + port + "\"");
    ASSERT_FALSE(config.empty()) << "the shipper configuration has changed";
    Start(shipper, dir / "shipper", config);
    // Its pid file is written once the configuration is loaded and the
    // inputs are about to run.
    ASSERT_TRUE(WaitUntil([&] { return qtest::FileExists(dir / "shipper/pid"); }))
        << Output(shipper);
  }

  void Start(Daemon& daemon, const std::string& folder, const std::string& config) {
    daemon.folder = folder;
    const std::string work = folder + "/work";
    qtest::MakeFolder(work);  // kept across restarts: the state files and the queue
    const std::string configPath = folder + "/rsyslog.conf";
    qtest::WriteFileBytes(configPath, "global(workDirectory=\"" + work + "\")\n" + config);
    std::remove((folder + "/pid").c_str());

    std::vector<std::string> args = {Rsyslogd(), "-n", "-f", configPath, "-i",
                                     folder + "/pid", "-M", RsyslogLibraries() + "/rsyslog"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The test's environment without a service manager's socket, with the
    // unpacked libraries first.
    std::string libraries = "LD_LIBRARY_PATH=" + RsyslogLibraries();
    std::vector<char*> envp = {libraries.data()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("NOTIFY_SOCKET=", 0) != 0 && text.rfind("LD_LIBRARY_PATH=", 0) != 0) {
        envp.push_back(*entry);
      }
    }
    envp.push_back(nullptr);
    const int out = open((folder + "/output").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls here. The daemon dies with the test,
      // whatever ends it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    ASSERT_GT(pid, 0);
    daemon.pid = pid;
  }

  // SIGTERM: rsyslog stops in order (state files, queue saved); SIGKILL:
  // it stops on the spot.
  void Stop(Daemon& daemon, int signal) {
    if (daemon.pid <= 0) return;
    kill(daemon.pid, signal);
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(daemon.pid, &status, WNOHANG) != 0; });
    if (!ended) {
      kill(daemon.pid, SIGKILL);
      waitpid(daemon.pid, &status, 0);
      ADD_FAILURE() << "rsyslogd did not stop on signal " << signal;
    }
    daemon.pid = -1;
  }

  std::string Output(const Daemon& daemon) const {
    return "rsyslogd said: " + qtest::ReadFileBytes(daemon.folder + "/output");
  }

  std::string RecordsPath() const { return dir / "collector/records.json"; }

  std::vector<Record> Records() const {
    std::vector<Record> records;
    const std::string bytes = qtest::ReadFileBytes(RecordsPath());
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
      Record record;
      EXPECT_TRUE(ParseRecord(bytes.substr(start, end - start), &record))
          << bytes.substr(start, end - start);
      records.push_back(record);
    }
    return records;
  }

  // How many message records carry text2 `batch`, and how often each text1.
  std::map<std::string, int> Received(const std::string& batch) const {
    std::map<std::string, int> counts;
    for (const Record& r : Records()) {
      if (r.count("type") && r.at("type") == "message" && r.at("text2") == batch) {
        ++counts[r.at("text1")];
      }
    }
    return counts;
  }

  // Writes `count` messages "<batch> <i>" with text2 `batch` through one qlog run.
  void Write(const std::string& batch, int count,
             const std::vector<std::string>& environment = {}) {
    std::string input;
    for (int i = 0; i < count; ++i) input += batch + " " + std::to_string(i) + "\t" + batch + "\n";
    qtest::RunOptions options;
    options.workingDirectory = dir / "host";
    options.input = input;
    options.environment = environment;
    const auto result = qtest::RunProcess(qtest::SiblingProgram("qlog"), {"job"}, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    written[batch] += count;
  }

  bool AllArrived(const std::string& batch) const {
    return static_cast<int>(Received(batch).size()) >= written.at(batch);
  }

  // Every message of every batch written is a record exactly once, and every
  // opening (one per qlog run) came with its four header lines once.
  void ExpectEachLineOnce() {
    for (const auto& [batch, count] : written) {
      EXPECT_TRUE(WaitUntil([&] { return AllArrived(batch); }))
          << batch << ": " << Received(batch).size() << " of " << count << "\n"
          << Output(shipper) << "\n" << Output(collector);
      const auto received = Received(batch);
      EXPECT_EQ(static_cast<int>(received.size()), count) << batch;
      for (const auto& [text1, times] : received) EXPECT_EQ(times, 1) << text1;
    }
    std::map<std::string, int> types;
    for (const Record& r : Records()) ++types[r.at("type")];
    const int openings = Openings();
    EXPECT_EQ(types["opening"], openings);
    EXPECT_EQ(types["header"], 4 * openings);
    EXPECT_EQ(types["other"], 0);
  }

  // The header blocks in the log files: one per qlog run.
  int Openings() const {
    int openings = 0;
    for (const auto& name : qtest::ListFolder(dir / "host/log")) {
      const std::string log = qtest::ReadFileBytes(dir / "host/log/" + name);
      for (std::size_t at = log.find("\r\nHOST:\t"); at != std::string::npos;
           at = log.find("\r\nHOST:\t", at + 1)) {
        ++openings;
      }
    }
    return openings;
  }

  // How far the shipper has read the file, from its state file (JSON with
  // "curr_offs"), so that a test knows the lines left the file.
  bool ShipperHasRead(const std::string& logPath) const {
    const auto size = static_cast<long long>(qtest::ReadFileBytes(logPath).size());
    for (const auto& name : qtest::ListFolder(dir / "shipper/work")) {
      if (name.rfind("imfile-state:", 0) != 0) continue;
      const std::string state = qtest::ReadFileBytes(dir / "shipper/work/" + name);
      const std::size_t at = state.find("\"curr_offs\"");
      if (at == std::string::npos) continue;
      const std::size_t digits = state.find_first_of("0123456789", at);
      if (digits != std::string::npos && std::atoll(state.c_str() + digits) == size) return true;
    }
    return false;
  }

  std::string TodaysLog() const { return qtest::LogPathFor(dir / "host", "job", qtest::Today()); }

  qtest::ScratchDir dir;
  Daemon collector, shipper;
  std::string port;
  std::map<std::string, int> written;  // messages by batch
};

// ---- what a record holds ------------------------------------------------

std::string ShortHostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  const std::string text = name;
  return text.substr(0, text.find('.'));
}

std::string IsoDate(const qtest::Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

TEST_F(Shipping, EachLineBecomesOneParsedRecord) {
  StartCollector();
  StartShipper();
  const std::string longText(10240, 'x');
  qtest::RunOptions options;
  options.workingDirectory = dir / "host";
  options.input = "disk low\t12% free\n"
                  "\ttext1 empty\n"
                  "text2 empty\n"
                  "tabs\tstay\tin text2\n"
                  "cr\rinside\tthe CR of CR LF goes\n"
                  "bytes \xE4\xF6\xFC\t\xCE\xDE\xB7\xA8 kept\n"
                  "quote \" backslash \\\tslash /\n" +
                  longText + "\t10 KB\n";
  ASSERT_EQ(qtest::RunProcess(qtest::SiblingProgram("qlog"), {"-l", "wrn", "job"}, options)
                .exitCode, 0);
  ASSERT_EQ(qtest::RunProcess(qtest::SiblingProgram("qlog"),
                              {"-t", "-9", "-l", "-3", "job", "first\nsecond", "number"}, options)
                .exitCode, 0);
  // 2 openings of 5 header lines, 8 messages, and a text with a line feed
  // that makes two lines of the file.
  ASSERT_TRUE(WaitUntil([&] { return Records().size() >= 20; }))
      << Records().size() << "\n" << Output(shipper) << "\n" << Output(collector);

  const auto records = Records();
  ASSERT_EQ(records.size(), 20u);
  const qtest::HostIdentity host = qtest::ThisHost();
  const std::string file = TodaysLog();
  const std::string date = IsoDate(qtest::Today());
  for (const Record& r : records) {
    EXPECT_EQ(r.at("host"), ShortHostName());
    EXPECT_EQ(r.at("file"), file);
    EXPECT_EQ(r.at("date"), date);
  }
  for (std::size_t opening : {0u, 13u}) {
    EXPECT_EQ(records[opening].at("type"), "opening");
    EXPECT_EQ(records[opening].at("path"), file);
    const std::vector<std::pair<std::string, std::string>> header = {
        {"HOST", host.name}, {"IP", host.ip}, {"DATE", qtest::HeaderDate(qtest::Today())},
        {"", ""}};
    for (std::size_t i = 0; i < header.size(); ++i) {
      const Record& r = records[opening + 1 + i];
      EXPECT_EQ(r.at("type"), "header");
      EXPECT_EQ(r.at("field"), header[i].first);
      EXPECT_EQ(r.at("value"), header[i].second);
    }
  }
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"disk low", "12% free"},
      {"", "text1 empty"},
      {"text2 empty", ""},
      {"tabs", "stay\tin text2"},
      {"cr\rinside", "the CR of CR LF goes"},
      {"bytes \xE4\xF6\xFC", "\xCE\xDE\xB7\xA8 kept"},
      {"quote \" backslash \\", "slash /"},
      {longText, "10 KB"},
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Record& r = records[5 + i];
    EXPECT_EQ(r.at("type"), "message") << i;
    EXPECT_EQ(r.at("level"), "WRN");
    EXPECT_EQ(r.at("level_number"), "4");
    EXPECT_EQ(r.at("time_of_day").size(), 8u);
    EXPECT_EQ(r.at("text1"), texts[i].first);
    EXPECT_EQ(r.at("text2"), texts[i].second);
  }
  // The line feed in the text ends a line of the file: the first part has no
  // text2 separator and the second no time, so both are kept as they are.
  EXPECT_EQ(records[18].at("type"), "other");
  EXPECT_EQ(records[18].at("text").substr(8), "   -3   first");
  EXPECT_EQ(records[19].at("type"), "other");
  EXPECT_EQ(records[19].at("text"), "second   number");

  // The exact bytes of one record.
  const std::string bytes = qtest::ReadFileBytes(RecordsPath());
  const std::size_t first = bytes.find("{ \"type\": \"message\"");
  ASSERT_NE(first, std::string::npos);
  std::string expected = "{ \"type\": \"message\", \"host\": \"" + ShortHostName() +
                         "\", \"file\": \"" + file + "\", \"date\": \"" + date +
                         "\", \"time_of_day\": \"" + records[5].at("time_of_day") +
                         "\", \"level\": \"WRN\", \"level_number\": 4, \"text1\": \"disk low\", "
                         "\"text2\": \"12% free\" }\n";
  std::string escaped;
  for (char c : expected) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(bytes.substr(first, escaped.size()), escaped);
}

TEST_F(Shipping, LinesWrittenWhileTheShipperIsStoppedArriveOnceAfterItsRestart) {
  StartCollector();
  StartShipper();
  Write("before", 50);
  ASSERT_TRUE(WaitUntil([&] { return AllArrived("before"); })) << Output(shipper);
  Write("at the stop", 50);  // stopped while these may still be on their way
  Stop(shipper, SIGTERM);
  Write("while stopped", 50);
  StartShipper();
  Write("after", 50);
  ExpectEachLineOnce();
}

// With its position saved after every line (persistStateInterval="1"), a
// shipper killed outright sends no line twice after its restart.
TEST_F(Shipping, ShipperKilledOutrightSendsNoLineTwice) {
  StartCollector();
  StartShipper();
  Write("before", 50);
  ASSERT_TRUE(WaitUntil([&] { return AllArrived("before"); })) << Output(shipper);
  Stop(shipper, SIGKILL);
  Write("while killed", 50);
  StartShipper();
  Write("after", 50);
  ExpectEachLineOnce();
}

TEST_F(Shipping, CollectorDownForAWhileLosesNothing) {
  StartCollector();
  StartShipper();
  Write("before", 50);
  ASSERT_TRUE(WaitUntil([&] { return AllArrived("before"); })) << Output(shipper);
  Stop(collector, SIGTERM);
  Write("while down", 50);
  // The shipper has read them and holds them in its queue, retrying.
  ASSERT_TRUE(WaitUntil([&] { return ShipperHasRead(TodaysLog()); })) << Output(shipper);
  Write("while down again", 50);
  ASSERT_TRUE(WaitUntil([&] { return ShipperHasRead(TodaysLog()); })) << Output(shipper);
  StartCollector();
  Write("after", 50);
  ExpectEachLineOnce();
}

TEST_F(Shipping, ANewDaysFileIsPickedUp) {
  if (!qtest::FileExists(kFakeTimeLibrary)) GTEST_SKIP() << "needs libfaketime (package faketime)";
  StartCollector();
  StartShipper();
  Write("today", 20);
  ASSERT_TRUE(WaitUntil([&] { return AllArrived("today"); })) << Output(shipper);
  // The host's clock a day on: its next opening starts a new day's file.
  Write("tomorrow", 20, {std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=+1d"});
  ExpectEachLineOnce();

  const auto files = qtest::ListFolder(dir / "host/log");
  ASSERT_EQ(files.size(), 2u);
  const std::string tomorrowFile = dir / "host/log/" + files[1];
  const std::string tomorrowName = files[1];
  const std::string tomorrow = tomorrowName.substr(4, 4) + "-" + tomorrowName.substr(8, 2) + "-" +
                               tomorrowName.substr(10, 2);
  for (const Record& r : Records()) {
    if (r.at("type") != "message") continue;
    const bool late = r.at("text2") == "tomorrow";
    EXPECT_EQ(r.at("file"), late ? tomorrowFile : TodaysLog());
    EXPECT_EQ(r.at("date"), late ? tomorrow : IsoDate(qtest::Today()));
  }
}

// The time a line takes from qlog's Log2Print to the collector's file, for
// the README: measured and shown, never judged.
TEST_F(Shipping, TimeFromTheLogToTheCollectorsFile) {
  StartCollector();
  StartShipper();
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const std::string batch = "timed " + std::to_string(i);
    const auto start = Clock::now();
    Write(batch, 1);
    ASSERT_TRUE(WaitUntil([&] { return AllArrived(batch); })) << Output(shipper);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const std::string figures = "median " + std::to_string(ms[ms.size() / 2]) + " ms, slowest " +
                              std::to_string(ms.back()) + " ms over " +
                              std::to_string(ms.size()) + " lines";
  RecordProperty("log_to_collector", figures);
  std::printf("from qlog's start to the collector's record: %s\n", figures.c_str());
  ExpectEachLineOnce();
}

}  // namespace
