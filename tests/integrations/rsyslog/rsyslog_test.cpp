// SPDX-License-Identifier: MIT
// Shipping with rsyslog, end to end: quillet logs written by qlog, real
// rsyslogd with the shipped shipper configuration reading them and sending
// them over RELP with TLS (certificates made for the test) to qlog-collect,
// configured as the shipping docs show. All run in the foreground on
// 127.0.0.1, each with its own configuration and work folder in the test's
// scratch folder. What every scenario checks: once the shipper has caught
// up, each copy at the collector is byte for byte the host's file. Every
// wait polls; nothing is left running.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRsyslogRoot[] = QUILLET_RSYSLOG_ROOT;
constexpr char kConfigFolder[] = QUILLET_RSYSLOG_CONFIGS;
constexpr char kOpenssl[] = QUILLET_OPENSSL;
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
  if (text.empty() || at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    return "";
  }
  return text.replace(at, from.size(), to);
}

using qtest::WaitUntil;

// ---- the certificates -----------------------------------------------------

// A certificate authority and certificates signed by it, made with openssl
// in the scratch folder: <name>.pem and <name>-key.pem.
bool MakeAuthority(const std::string& folder, const std::string& name) {
  const auto result = qtest::RunProcess(
      kOpenssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", folder + "/" + name + "-key.pem", "-out",
                 folder + "/" + name + ".pem", "-days", "2", "-subj", "/CN=" + name});
  return result.exitCode == 0;
}

bool MakeCertificate(const std::string& folder, const std::string& authority,
                     const std::string& name) {
  const std::string base = folder + "/" + name;
  qtest::WriteFileBytes(
      base + ".ext", "subjectAltName=DNS:" + name + "\nextendedKeyUsage=serverAuth,clientAuth\n");
  const auto request = qtest::RunProcess(
      kOpenssl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", base + "-key.pem", "-out", base + ".csr", "-subj", "/CN=" + name});
  const auto sign = qtest::RunProcess(
      kOpenssl, {"x509", "-req", "-in", base + ".csr", "-CA", folder + "/" + authority + ".pem",
                 "-CAkey", folder + "/" + authority + "-key.pem", "-set_serial",
                 std::to_string(std::rand() % 1000000 + 1), "-out", base + ".pem", "-days", "2",
                 "-extfile", base + ".ext"});
  return request.exitCode == 0 && sign.exitCode == 0;
}

// ---- the daemons ----------------------------------------------------------

struct Daemon {
  pid_t pid = -1;
  std::string folder;  // its configuration, work folder, pid file and output
};

// One shipping host: its log folder, its certificate and its shipper.
struct Host {
  std::string name;         // the collector's name for it: its copies' folder
  std::string certificate;  // the certificate it presents; empty: none
  std::string port;         // the collector's port it sends to
  std::string claimedName;  // what its messages say it is; empty: its own
  bool plain = false;       // plain TCP, no TLS at all
  Daemon shipper{};
};

class Shipping : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qtest::FileExists(Rsyslogd()) ||
        !qtest::FileExists(RsyslogLibraries() + "/rsyslog/omrelp.so")) {
      // On CI scripts/setup has unpacked it; a missing rsyslog there is a fault, not a skip.
      const char* ci = std::getenv("CI");
      ASSERT_FALSE(ci != nullptr && std::string(ci) == "true")
          << "rsyslog with RELP is not unpacked in " << kRsyslogRoot;
      GTEST_SKIP() << "rsyslog with RELP is not unpacked in " << kRsyslogRoot
                   << ": run scripts/setup";
    }
    ASSERT_TRUE(qtest::MakeFolder(dir / "tls"));
    ASSERT_TRUE(qtest::MakeFolder(dir / "collector"));
    ASSERT_TRUE(qtest::MakeFolder(dir / "copies"));
    const std::string tls = dir / "tls";
    ASSERT_TRUE(MakeAuthority(tls, "ca"));
    for (const char* name : {"collector.test", "host1.test", "host2.test"}) {
      ASSERT_TRUE(MakeCertificate(tls, "ca", name));
    }
    // The collector takes them a moment later, as its configuration names them.
    const std::vector<int> ports = qtest::FreePorts(2);
    ASSERT_TRUE(ports[0] != 0 && ports[1] != 0);
    hosts["host1"] = {"host1", "host1.test", std::to_string(ports[0]), "", {}};
    hosts["host2"] = {"host2", "host2.test", std::to_string(ports[1]), "", {}};
  }

  void TearDown() override {
    Stop(collector, SIGKILL);
    for (auto& [name, host] : hosts) Stop(host.shipper, SIGKILL);
    // Whatever else happened, qlog-collect never found a copy that is not
    // its host's file.
    EXPECT_EQ(Collected().find("differs"), std::string::npos) << Collected();
    if (!lossExpected) {
      EXPECT_EQ(Collected().find("lost on the way"), std::string::npos) << Collected();
    }
    if (!quietDaemons) return;
    // rsyslog goes on past a configuration line it does not take, saying so.
    std::vector<const Daemon*> daemons = {&collector};
    for (auto& [name, host] : hosts) daemons.push_back(&host.shipper);
    for (const Daemon* daemon : daemons) {
      if (daemon->folder.empty()) continue;
      const std::string said = Output(*daemon);
      for (const char* word : {"error", "warning", "refused", "differs", "cut short"}) {
        EXPECT_EQ(said.find(word), std::string::npos) << said;
      }
    }
    EXPECT_EQ(Collected().find("refused"), std::string::npos) << Collected();
  }

  std::string Tls(const std::string& file) const { return dir / ("tls/" + file); }

  // The collector's configuration with a listener per host of `hosts`.
  std::string CollectorConfig(const std::string& certificatePath, const std::string& keyPath,
                              const std::string& extra = "") const {
    std::string config = "root = \"" + (dir / "copies") + "\"\naddress = \"127.0.0.1\"\n" + extra +
                         "\n[tls]\nca = \"" + Tls("ca.pem") + "\"\ncertificate = \"" +
                         certificatePath + "\"\nkey = \"" + keyPath + "\"\n";
    for (const auto& [name, host] : hosts) {
      config += "\n[[host]]\nname = \"" + name + "\"\npeer = \"" + name +
                ".test\"\nport = " + host.port + "\n";
    }
    return config;
  }

  // qlog-collect with a listener per host of `hosts`, presenting the
  // certificate `certificate`, configured as the shipping docs show, in
  // the foreground with what it says in collector/output.
  void StartCollector(const std::string& certificate = "collector.test",
                      const std::string& extra = "") {
    const std::string config =
        CollectorConfig(Tls(certificate + ".pem"), Tls(certificate + "-key.pem"), extra);
    collector.folder = dir / "collector";
    const std::string path = collector.folder + "/collect.toml";
    qtest::WriteFileBytes(path, config);
    const std::string program = qtest::SiblingProgram("qlog-collect");
    const int out = open((collector.folder + "/output").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setpgid(0, 0);
      if (getppid() != parent || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out);
    ASSERT_GT(pid, 0);
    setpgid(pid, pid);
    collector.pid = pid;
    // Listening once every port takes connections.
    for (const auto& [name, host] : hosts) {
      ASSERT_TRUE(WaitUntil([&] { return Listening(host.port); })) << Output(collector);
    }
  }

  // A socket in LISTEN state on the port, from /proc/net/tcp: a probe by
  // connecting would show in the collector's log as a failed handshake.
  static bool Listening(const std::string& port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X",
                  static_cast<unsigned>(std::atoi(port.c_str())));
    std::istringstream table(qtest::ReadFileBytes("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      fields >> slot >> address >> remote >> state;
      if (address == local && state == "0A") return true;  // 0A: LISTEN
    }
    return false;
  }

  void StartShipper(Host& host, const std::string& extraGlobal = "") {
    const std::string folder = dir / host.name;
    qtest::MakeFolder(folder);
    qtest::MakeFolder(folder + "/log");
    std::string config = ShippedFile("quillet-shipper.conf");
    config =
        ReplaceOnce(config, "File=\"/srv/myhost/log/*.log\"", "File=\"" + folder + "/log/*.log\"");
    config = ReplaceOnce(config, "target=\"collector.example.org\" port=\"20514\"",
                         "target=\"127.0.0.1\" port=\"" + host.port + "\"");
    config = ReplaceOnce(config, "[\"collector.example.org\"]", "[\"collector.test\"]");
    config = ReplaceOnce(config, "/etc/quillet/tls/ca.pem", Tls("ca.pem"));
    if (host.certificate.empty()) {
      config = ReplaceOnce(config, "tls.myCert=\"/etc/quillet/tls/host.pem\"", "");
      config = ReplaceOnce(config, "tls.myPrivKey=\"/etc/quillet/tls/host-key.pem\"", "");
    } else {
      config = ReplaceOnce(config, "/etc/quillet/tls/host.pem", Tls(host.certificate + ".pem"));
      config =
          ReplaceOnce(config, "/etc/quillet/tls/host-key.pem", Tls(host.certificate + "-key.pem"));
    }
    if (host.plain) config = ReplaceOnce(config, "tls=\"on\"", "tls=\"off\"");
    for (const auto& [from, to] : shipperChanges) config = ReplaceOnce(config, from, to);
    ASSERT_FALSE(config.empty()) << "the shipper configuration has changed";
    const std::string name = host.claimedName.empty() ? host.name : host.claimedName;
    Start(host.shipper, folder + "/shipper",
          "global(localHostname=\"" + name + "\")\n" + extraGlobal + config);
    // Its pid file is written once the configuration is loaded and the
    // inputs are about to run.
    ASSERT_TRUE(WaitUntil([&] { return qtest::FileExists(folder + "/shipper/pid"); }))
        << Output(host.shipper);
  }

  void Start(Daemon& daemon, const std::string& folder, const std::string& config) {
    daemon.folder = folder;
    qtest::MakeFolder(folder);
    const std::string work = folder + "/work";
    qtest::MakeFolder(work);  // kept across restarts: the state files and the queue
    const std::string configPath = folder + "/rsyslog.conf";
    qtest::WriteFileBytes(configPath, "global(workDirectory=\"" + work + "\")\n" + config);
    std::remove((folder + "/pid").c_str());

    std::vector<std::string> args = {Rsyslogd(), "-n",
                                     "-f",       configPath,
                                     "-i",       folder + "/pid",
                                     "-M",       RsyslogLibraries() + "/rsyslog"};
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
    const int out =
        open((folder + "/output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls here. The daemon dies with the test,
      // whatever ends it; its own process group, so that a kill takes
      // all of it along as a crash of the machine would.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setpgid(0, 0);
      if (getppid() != parent || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    ASSERT_GT(pid, 0);
    setpgid(pid, pid);
    daemon.pid = pid;
  }

  // SIGTERM: a daemon stops in order (rsyslog saves its state files and
  // queue); SIGKILL: it stops on the spot.
  void Stop(Daemon& daemon, int signal) {
    if (daemon.pid <= 0) return;
    if (signal == SIGKILL) {
      kill(-daemon.pid, SIGKILL);
    } else {
      kill(daemon.pid, signal);
    }
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(daemon.pid, &status, WNOHANG) != 0; });
    if (!ended) {
      kill(-daemon.pid, SIGKILL);
      waitpid(daemon.pid, &status, 0);
      ADD_FAILURE() << "the daemon did not stop on signal " << signal;
    }
    WaitUntil([&] { return kill(-daemon.pid, 0) != 0; }, 10000);
    daemon.pid = -1;
  }

  std::string Output(const Daemon& daemon) const {
    return (&daemon == &collector ? "qlog-collect said: " : "rsyslogd said: ") +
           qtest::ReadFileBytes(daemon.folder + "/output");
  }
  // What qlog-collect said.
  std::string Collected() const { return qtest::ReadFileBytes(dir / "collector/output"); }

  // The duplicates qlog-collect dropped, from what it said.
  long long Duplicates() const {
    const std::string said = Collected();
    long long total = 0;
    const std::string mark = " lines already in the copy dropped";
    for (std::size_t at = said.find(mark); at != std::string::npos; at = said.find(mark, at + 1)) {
      std::size_t start = at;
      while (start > 0 && said[start - 1] >= '0' && said[start - 1] <= '9') --start;
      total += std::atoll(said.c_str() + start);
    }
    return total;
  }

  // Writes `count` messages "<batch> <i>" with text2 `batch` through one qlog run.
  void Write(const Host& host, const std::string& batch, int count,
             const std::vector<std::string>& environment = {}) {
    std::string input;
    for (int i = 0; i < count; ++i) input += batch + " " + std::to_string(i) + "\t" + batch + "\n";
    WriteInput(host, input, {"job"}, environment);
  }

  void WriteInput(const Host& host, const std::string& input,
                  const std::vector<std::string>& args = {"job"},
                  const std::vector<std::string>& environment = {}) {
    qtest::RunOptions options;
    options.workingDirectory = dir / host.name;
    options.input = input;
    options.environment = environment;
    const auto result = qtest::RunProcess(qtest::SiblingProgram("qlog"), args, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  std::string LogFolder(const Host& host) const { return dir / (host.name + "/log"); }
  std::string CopyFolder(const Host& host) const { return dir / ("copies/" + host.name); }

  // Every log file of the host and its copy are the same bytes.
  bool CopiesComplete(const Host& host) const {
    const auto files = qtest::ListFolder(LogFolder(host));
    if (files.empty()) return false;
    for (const auto& name : files) {
      const std::string copy = CopyFolder(host) + "/" + name;
      if (qtest::ReadFileBytes(copy) != qtest::ReadFileBytes(LogFolder(host) + "/" + name)) {
        return false;
      }
    }
    return qtest::ListFolder(CopyFolder(host)) == files;
  }

  // The invariant: once the shipper catches up, each copy is its file.
  void ExpectCopiesComplete(const Host& host, int timeoutMs = 60000) {
    const auto start = Clock::now();
    const bool complete = WaitUntil([&] { return CopiesComplete(host); }, timeoutMs);
    catchUpMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_TRUE(complete) << host.name << "'s copies are not its files\n"
                          << Output(host.shipper) << "\n"
                          << Output(collector) << "\n"
                          << Collected();
    if (!complete) {
      for (const auto& name : qtest::ListFolder(LogFolder(host))) {
        const auto file = qtest::ReadFileBytes(LogFolder(host) + "/" + name);
        const auto copy = qtest::ReadFileBytes(CopyFolder(host) + "/" + name);
        std::size_t at = 0;
        while (at < file.size() && at < copy.size() && file[at] == copy[at]) ++at;
        ADD_FAILURE() << name << ": file " << file.size() << " bytes, copy " << copy.size()
                      << ", first difference at " << at;
      }
    }
  }

  // Some, not all, of the host's lines are in its copy: lines on their way.
  bool CopyHasPart(const Host& host, const std::string& name, std::size_t atLeast) const {
    const auto copy = qtest::ReadFileBytes(CopyFolder(host) + "/" + name);
    const auto file = qtest::ReadFileBytes(LogFolder(host) + "/" + name);
    return copy.size() >= atLeast && copy.size() < file.size();
  }

  std::string TodaysName() const { return qtest::ListFolder(LogFolder(hosts.at("host1"))).front(); }

  void Report(const std::string& key, const std::string& figures) {
    RecordProperty(key, figures);
    std::printf("%s: %s\n", key.c_str(), figures.c_str());
  }

  qtest::ScratchDir dir;
  Daemon collector;
  std::map<std::string, Host> hosts;
  bool quietDaemons = true;   // no error or warning from any daemon expected
  bool lossExpected = false;  // qlog-collect may find lines missing
  double catchUpMs = 0;
  // Texts of the shipped shipper configuration and what the test puts instead.
  std::vector<std::pair<std::string, std::string>> shipperChanges;
};

// ---- every kind of line -----------------------------------------------------

TEST_F(Shipping, EveryKindOfLineArrivesByteExact) {
  Host& host = hosts["host1"];
  StartCollector();
  StartShipper(host);
  std::string input =
      "disk low\t12% free\n"
      "\ttext1 empty\n"
      "tabs\tstay\tin text2\n"
      "cr\rinside\ta CR in the text\n"
      "GBK \xCE\xDE\xB7\xA8\t\xB4\xF2\xBF\xAA bytes above 0x7F \xE4\xF6\xFC\xFF\n"
      "controls \x01\x1B\x7F\tkept\n" +
      std::string(20 * 1024, 'k') + "\t20 KB\n" + std::string(1024 * 1024, 'm') + "\t1 MB\n";
  WriteInput(host, input, {"-l", "wrn", "job"});
  // A text with line feeds: LF LF makes an empty line of the file, which
  // rsyslog does not send; the offsets tell the collector it was there.
  WriteInput(host, "", {"-t", "-9", "-l", "-3", "job", "first\n\n\nfourth", "x\ny"});
  ExpectCopiesComplete(host);
  EXPECT_EQ(Duplicates(), 0);

  // The collector's folder reads as the host's does: every message with
  // its date and host.
  const auto atHost = qtest::RunProcess(qtest::SiblingProgram("qlog-read"), {LogFolder(host)});
  const auto atCollector =
      qtest::RunProcess(qtest::SiblingProgram("qlog-read"), {CopyFolder(host)});
  ASSERT_EQ(atHost.exitCode, 0);
  ASSERT_EQ(atCollector.exitCode, 0);
  std::string expected = atHost.out;
  const std::string from = "\"file\":\"" + LogFolder(host) + "/";
  const std::string to = "\"file\":\"" + CopyFolder(host) + "/";
  for (std::size_t at = expected.find(from); at != std::string::npos;
       at = expected.find(from, at + to.size())) {
    expected.replace(at, from.size(), to);
  }
  EXPECT_TRUE(atCollector.out == expected) << atCollector.out.size() << " " << expected.size();
  EXPECT_NE(atCollector.out.find("\"type\":\"message\""), std::string::npos);
}

// A line longer than the path carries (maxMessageSize, 2 MiB) cannot
// arrive whole: it is reported, and never written cut.
TEST_F(Shipping, ALineLongerThanThePathCarriesIsReported) {
  quietDaemons = false;
  lossExpected = true;
  Host& host = hosts["host1"];
  StartCollector();
  StartShipper(host);
  WriteInput(host, std::string(3 * 1024 * 1024, 'L') + "\t3 MB\nafter\tit\n");
  const std::string log = LogFolder(host) + "/" + TodaysName();
  const std::string file = qtest::ReadFileBytes(log);
  const std::size_t longLine = file.find("LLLL") - 17;
  ASSERT_TRUE(
      WaitUntil([&] { return Collected().find("lost on the way") != std::string::npos; }, 30000))
      << Output(host.shipper) << Output(collector) << Collected();
  const std::string copy = qtest::ReadFileBytes(CopyFolder(host) + "/" + TodaysName());
  EXPECT_TRUE(copy == file.substr(0, longLine)) << copy.size() << " " << longLine;
  EXPECT_NE(Collected().find("the line at offset " + std::to_string(longLine) + " arrived with"),
            std::string::npos)
      << Collected();
  EXPECT_NE(Collected().find("cut on the way; not written"), std::string::npos);
}

// A host killed in the middle of a line leaves it without CR LF; rsyslog
// sends nothing of it until a later LogOpen ends it and adds its header.
TEST_F(Shipping, ATornLastLineIsSentOnceTheLibraryEndsIt) {
  Host& host = hosts["host1"];
  StartCollector();
  StartShipper(host);
  Write(host, "before", 20);
  ExpectCopiesComplete(host);
  const std::string log = LogFolder(host) + "/" + TodaysName();
  qtest::WriteFileBytes(log, qtest::ReadFileBytes(log) + "00:00:01   INF   cut sho");
  Write(host, "after", 20);
  ExpectCopiesComplete(host);
  EXPECT_NE(qtest::ReadFileBytes(CopyFolder(host) + "/" + TodaysName()).find("cut sho\r\n"),
            std::string::npos);
}

TEST_F(Shipping, ANewDaysFileIsCopiedToo) {
  if (!qtest::FileExists(kFakeTimeLibrary)) GTEST_SKIP() << "needs libfaketime (package faketime)";
  Host& host = hosts["host1"];
  StartCollector();
  StartShipper(host);
  Write(host, "today", 20);
  ExpectCopiesComplete(host);
  // The host's clock a day on: its next opening starts a new day's file.
  Write(host, "tomorrow", 20,
        {std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=+1d",
         "ASAN_OPTIONS=verify_asan_link_order=0"});
  ExpectCopiesComplete(host);
  EXPECT_EQ(qtest::ListFolder(CopyFolder(host)).size(), 2u);
}

TEST_F(Shipping, TwoHostsIntoOneCollector) {
  StartCollector();
  StartShipper(hosts["host1"]);
  StartShipper(hosts["host2"]);
  for (int round = 0; round < 3; ++round) {
    for (auto& [name, host] : hosts) Write(host, name + " round " + std::to_string(round), 2000);
  }
  for (auto& [name, host] : hosts) ExpectCopiesComplete(host);
  EXPECT_EQ(Duplicates(), 0);
  EXPECT_EQ(qtest::ListFolder(dir / "copies"), (std::vector<std::string>{"host1", "host2"}));
}

// The time a line takes from qlog's start to the copy, for the docs:
// measured and shown, never judged.
TEST_F(Shipping, TimeFromTheLogToTheCopy) {
  Host& host = hosts["host1"];
  StartCollector();
  StartShipper(host);
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    Write(host, "timed " + std::to_string(i), 1);
    ASSERT_TRUE(WaitUntil([&] { return CopiesComplete(host); })) << Output(host.shipper);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  Report("log_to_copy", "median " + std::to_string(ms[ms.size() / 2]) + " ms, slowest " +
                            std::to_string(ms.back()) + " ms over " + std::to_string(ms.size()) +
                            " lines");
}

// One host whose copies cannot be written (a regular file where its folder
// belongs) holds up no other: the other host's copy is exact while the
// first one's lines wait at the collector, never answered with an error
// (the shipper would drop them); once mended, its copy is exact too.
TEST_F(Shipping, OneBlockedHostHoldsUpNoOther) {
  quietDaemons = false;  // the collector says what is in the way
  Host& blocked = hosts["host1"];
  Host& free = hosts["host2"];
  qtest::WriteFileBytes(dir / "copies/host1", "in the way");
  StartCollector();
  StartShipper(blocked);
  StartShipper(free);
  Write(blocked, "blocked", 2000);
  ASSERT_TRUE(WaitUntil([&] {
    return Collected().find("host1: cannot open") != std::string::npos;
  })) << Collected()
      << Output(blocked.shipper);
  Write(free, "free", 2000);
  // Held up, its copy could not be whole before the blocked host is mended
  // below: the usual bound for a hang shows it, and how long it took is
  // reported, not judged (a loaded machine may take longer than 10 s).
  ExpectCopiesComplete(free);
  Report("other_host", "exact " + std::to_string(static_cast<long long>(catchUpMs)) +
                           " ms after its 2,000 lines were written");
  EXPECT_EQ(qtest::ReadFileBytes(dir / "copies/host1"), "in the way");
  std::remove((dir / "copies/host1").c_str());
  ExpectCopiesComplete(blocked);
  EXPECT_NE(Collected().find("host1: the line at offset 0 taken after waiting"), std::string::npos)
      << Collected();
  EXPECT_EQ(Duplicates(), 0);
}

// ---- faults -------------------------------------------------------------------

// Stops `daemon` with `signal` while lines are on their way, waits `downMs`
// while more are written, starts it again and checks the copy.
class ShippingFaults : public Shipping {
 protected:
  enum class Which { kShipper, kCollector, kBoth };

  void Run(Which which, int signal, int downMs, int linesWhileDown) {
    // The daemons say that the connection broke.
    quietDaemons = false;
    Host& host = hosts["host1"];
    StartCollector();
    StartShipper(host);
    Write(host, "before", 100);
    ExpectCopiesComplete(host);
    Write(host, "burst", 20000);
    // Some of the burst arrived, not all: the stop comes mid-stream.
    ASSERT_TRUE(WaitUntil([&] { return CopyHasPart(host, TodaysName(), 200000); }, 30000))
        << Output(collector) << Collected();
    if (which != Which::kCollector) Stop(host.shipper, signal);
    if (which != Which::kShipper) Stop(collector, signal);
    const auto down = Clock::now();
    if (linesWhileDown > 0) Write(host, "while down", linesWhileDown);
    std::this_thread::sleep_until(down + std::chrono::milliseconds(downMs));
    if (which != Which::kShipper) StartCollector();
    if (which != Which::kCollector) StartShipper(host);
    Write(host, "after", 100);
    ExpectCopiesComplete(host);
    Report("catch_up", "duplicates dropped " + std::to_string(Duplicates()) + ", caught up " +
                           std::to_string(static_cast<long long>(catchUpMs)) +
                           " ms after the restart's last line");
  }
};

TEST_F(ShippingFaults, ShipperKilledMidStream) { Run(Which::kShipper, SIGKILL, 0, 1000); }
TEST_F(ShippingFaults, ShipperStoppedMidStream) { Run(Which::kShipper, SIGTERM, 0, 1000); }
TEST_F(ShippingFaults, CollectorKilledMidStream) { Run(Which::kCollector, SIGKILL, 0, 1000); }
TEST_F(ShippingFaults, CollectorStoppedMidStream) { Run(Which::kCollector, SIGTERM, 0, 1000); }
TEST_F(ShippingFaults, BothKilledAtOnce) { Run(Which::kBoth, SIGKILL, 0, 1000); }

// Lines written a few at a time while the collector is down wait in the
// shipper's queue; killed then, it must read them again after its start.
TEST_F(ShippingFaults, ShipperKilledWithLinesWaitingInItsQueue) {
  quietDaemons = false;
  Host& host = hosts["host1"];
  StartCollector();
  StartShipper(host);
  Write(host, "before", 100);
  ExpectCopiesComplete(host);
  Stop(collector, SIGKILL);
  for (int i = 0; i < 10; ++i) {
    Write(host, "trickle " + std::to_string(i), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Stop(host.shipper, SIGKILL);
  StartCollector();
  StartShipper(host);
  Write(host, "after", 100);
  ExpectCopiesComplete(host);
}

// The collector down for 10 s while 20,000 lines are written: long enough
// for the shipper's retries to back off and its queue to fill.
TEST_F(ShippingFaults, CollectorDownWhileLinesAreWritten) {
  Run(Which::kCollector, SIGKILL, 10000, 20000);
}

// ---- a backlog larger than the shipper's queue -------------------------------

// The number in `setting="N"` of the shipped shipper configuration; 0: none.
long long ShippedSetting(const std::string& setting) {
  const std::string config = ShippedFile("quillet-shipper.conf");
  const std::size_t at = config.find(" " + setting + "=\"");
  return at == std::string::npos ? 0 : std::atoll(config.c_str() + at + setting.size() + 3);
}

// What rsyslog's statistics (impstats) said last of the shipper's sending
// queue: its fill, the most it held, the lines put into it in the last two
// reports; what its queues dropped, and whether one went to disk.
struct QueueFigures {
  long long size = -1;
  long long maxSize = 0;
  long long enqueued = -1;
  long long enqueuedBefore = -2;
  long long discarded = 0;
  bool spilled = false;
};

long long Field(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? 0 : std::atoll(line.c_str() + at + name.size() + 2);
}

QueueFigures ReadQueueFigures(const std::string& statsFile) {
  QueueFigures figures;
  std::map<std::string, long long> discarded;  // the counters count from the start
  std::istringstream stats(qtest::ReadFileBytes(statsFile));
  std::string line;
  while (std::getline(stats, line)) {
    const std::size_t origin = line.find(": origin=core.queue ");
    if (origin == std::string::npos) continue;
    const std::size_t nameStart = line.rfind(": ", origin - 1);
    const std::size_t from = nameStart == std::string::npos ? 0 : nameStart + 2;
    const std::string name = line.substr(from, origin - from);
    discarded[name] = Field(line, "discarded.full") + Field(line, "discarded.nf");
    const bool disk = name.find("[DA]") != std::string::npos;
    if (disk && Field(line, "enqueued") > 0) figures.spilled = true;
    if (disk || name == "main Q") continue;
    figures.size = Field(line, "size");
    figures.maxSize = std::max(figures.maxSize, Field(line, "maxqsize"));
    figures.enqueuedBefore = figures.enqueued;
    figures.enqueued = Field(line, "enqueued");
  }
  for (const auto& [name, count] : discarded) figures.discarded += count;
  return figures;
}

// The collector away while a host writes several times what the shipper's
// queue holds: the queue fills, and the rest must wait in the log file
// until the collector is back. In the normal suite the queue is cut to a
// fortieth of the shipped one (5,000 lines) and 20,000 lines are written;
// with QUILLET_SHIPPING_LONG=1 the shipped queue and 300,000 lines.
class ShippingBacklog : public Shipping {
 protected:
  // signal 0: the collector simply comes; else the shipper is stopped with
  // `signal` while its queue is full, and started again first.
  void Run(int signal) {
    quietDaemons = false;  // the shipper says it cannot reach the collector
    const char* long_run = std::getenv("QUILLET_SHIPPING_LONG");
    const bool full = long_run != nullptr && std::string(long_run) == "1";
    const long long queueSize = ShippedSetting("queue.size");
    ASSERT_GT(queueSize, 0) << "the shipper's queue has changed";
    const long long scale = full ? 1 : 40;
    const long long held = queueSize / scale;
    const int lines = full ? 300000 : 20000;
    // The queue's marks shrink with it.
    for (const char* setting : {"queue.size", "queue.highWatermark", "queue.fullDelayMark"}) {
      const long long shipped = ShippedSetting(setting);
      if (shipped == 0) continue;
      shipperChanges.push_back(
          {std::string(setting) + "=\"" + std::to_string(shipped) + "\"",
           std::string(setting) + "=\"" + std::to_string(shipped / scale) + "\""});
    }
    Host& host = hosts["host1"];
    const std::string stats = dir / "host1/stats";
    const std::string statistics =
        "module(load=\"impstats\" interval=\"1\" log.syslog=\"off\" "
        "resetCounters=\"off\" log.file=\"" +
        stats + "\")\n";
    StartShipper(host, statistics);
    Write(host, "backlog", lines);
    // The queue takes lines until imfile is held back (about half of it):
    // two reports a second apart with nothing more put in.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const QueueFigures now = ReadQueueFigures(stats);
          return now.size > 0 && now.enqueued == now.enqueuedBefore;
        },
        60000))
        << Output(host.shipper) << qtest::ReadFileBytes(stats);
    const QueueFigures filled = ReadQueueFigures(stats);
    // Held back, not done: the rest of the backlog is still only in the file.
    EXPECT_LT(filled.enqueued, lines) << qtest::ReadFileBytes(stats);
    if (signal != 0) {
      Stop(host.shipper, signal);
      StartShipper(host, statistics);
    }
    StartCollector();
    Write(host, "after", 100);
    ExpectCopiesComplete(host, full ? 300000 : 60000);
    const QueueFigures end = ReadQueueFigures(stats);
    const std::string said = Collected();
    long long late = 0;
    for (std::size_t at = said.find("came late"); at != std::string::npos;
         at = said.find("came late", at + 1)) {
      ++late;
    }
    Report("backlog", std::to_string(lines) + " lines over a queue of " + std::to_string(held) +
                          ": queue held " + std::to_string(filled.maxSize) + ", spilled to disk " +
                          (end.spilled ? "yes" : "no") + ", discarded " +
                          std::to_string(end.discarded) + ", duplicates dropped " +
                          std::to_string(Duplicates()) + ", came late " + std::to_string(late) +
                          ", caught up " + std::to_string(static_cast<long long>(catchUpMs)) +
                          " ms");
    EXPECT_EQ(end.discarded, 0) << qtest::ReadFileBytes(stats);
  }
};

TEST_F(ShippingBacklog, CollectorComesBack) { Run(0); }

// Not exact with rsyslog 8.2302, so kept out of the suite until they are
// (--gtest_also_run_disabled_tests runs them). Killed: imfile saves its
// position once while it runs, when the file first holds the 512 bytes by
// whose hash it knows a file again, although it never stops in order; the
// lines before that, only in the queue, are gone, and the copy of the day
// is never begun. Stopped in order: rsyslog cancels the queue's
// worker and saves only the rest of the queue; the lines the worker held
// are lost and the copy stops growing at the gap.
TEST_F(ShippingBacklog, DISABLED_ShipperKilledWhileItsQueueIsFull) { Run(SIGKILL); }
TEST_F(ShippingBacklog, DISABLED_ShipperStoppedWhileItsQueueIsFull) { Run(SIGTERM); }

// ---- who may write ----------------------------------------------------------

// Shippers the collector must refuse: nothing of theirs is written, and
// the collector says why.
TEST_F(Shipping, UntrustedShippersAreRefused) {
  quietDaemons = false;
  // The trusted host's name, signed by an authority the collector does not
  // trust.
  const std::string rogue = dir / "rogue";
  ASSERT_TRUE(qtest::MakeFolder(rogue));
  ASSERT_TRUE(MakeAuthority(rogue, "rogue"));
  ASSERT_TRUE(MakeCertificate(rogue, "rogue", "host1.test"));
  // Signed by the trusted authority, but not a name the collector permits.
  ASSERT_TRUE(MakeCertificate(dir / "tls", "ca", "intruder.test"));
  struct Case {
    const char* what;
    std::string certificate;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"plain TCP", "", true},
      {"no certificate", "", false},
      {"host1's name signed by another authority", "../rogue/host1.test", false},
      {"a trusted certificate with a name not permitted", "intruder.test", false},
  };
  StartCollector();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host& host = hosts["host1"];
    host.certificate = c.certificate;
    host.plain = c.plain;
    qtest::WriteFileBytes(dir / "collector/output", "");
    StartShipper(host);
    Write(host, c.what, 10);
    ASSERT_TRUE(WaitUntil([&] {
      const std::string said = Output(collector);
      return said.find("refused a connection") != std::string::npos ||
             said.find("a connection failed") != std::string::npos;
    })) << Output(collector)
        << Output(host.shipper);
    Stop(host.shipper, SIGKILL);
    EXPECT_FALSE(qtest::FileExists(CopyFolder(host))) << Output(collector);
    std::printf("%s: the collector said: %s\n", c.what, Output(collector).c_str());
    std::system(("rm -rf '" + LogFolder(host) + "' '" + dir / "host1/shipper" + "'").c_str());
  }
}

// A collector certificate or key that cannot serve a handshake is refused
// at start and by --check, with the file and the reason, rather than
// failing every shipper's handshake later while the collector seems to
// listen.
TEST_F(Shipping, ACollectorCertificateOrKeyThatCannotServeStopsItsStart) {
  quietDaemons = false;
  qtest::WriteFileBytes(Tls("not-pem.pem"), "not a certificate nor a key\n");
  struct Case {
    const char* what;
    std::string certificate;
    std::string key;
    std::string said;
    std::string ca = "";  // the authority's file in place of the usual one
  };
  const std::vector<Case> cases = {
      {"an authority file that holds none", Tls("collector.test.pem"),
       Tls("collector.test-key.pem"),
       "ca: " + Tls("not-pem.pem") + " holds no usable certificate (", Tls("not-pem.pem")},
      {"a certificate file that holds none", Tls("not-pem.pem"), Tls("collector.test-key.pem"),
       "certificate: " + Tls("not-pem.pem") + " holds no usable certificate ("},
      {"a key file that holds none", Tls("collector.test.pem"), Tls("not-pem.pem"),
       "key: " + Tls("not-pem.pem") + " holds no usable private key ("},
      {"the key of another certificate", Tls("collector.test.pem"), Tls("host1.test-key.pem"),
       "key: " + Tls("host1.test-key.pem") + " is not the key of the certificate " +
           Tls("collector.test.pem") + "\n"},
  };
  for (const Case& c : cases) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (check ? ", --check" : ""));
      const std::string path = dir / "collector/collect.toml";
      std::string config = CollectorConfig(c.certificate, c.key);
      if (!c.ca.empty()) {
        const std::string usual = "ca = \"" + Tls("ca.pem") + "\"";
        config.replace(config.find(usual), usual.size(), "ca = \"" + c.ca + "\"");
      }
      qtest::WriteFileBytes(path, config);
      const std::string output = dir / "collector/output";
      qtest::WriteFileBytes(output, "");
      const std::string program = qtest::SiblingProgram("qlog-collect");
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = open(output.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        if (check) {
          execl(program.c_str(), program.c_str(), "--check", path.c_str(),
                static_cast<char*>(nullptr));
        } else {
          execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
      }
      ASSERT_GT(pid, 0);
      int status = 0;
      const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      const std::string said = qtest::ReadFileBytes(output);
      ASSERT_TRUE(ended) << "still running: " << said;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
      // The place in the configuration, then the file and the reason.
      EXPECT_NE(said.find(path + ":"), std::string::npos) << said;
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(said.find("listening on"), std::string::npos) << said;
      EXPECT_EQ(said.find(": good;"), std::string::npos) << said;
    }
  }
}

// A shipper sends nothing to a collector whose certificate is not the one
// it was told to trust: signed by another authority, or of another name.
TEST_F(Shipping, AShipperSendsOnlyToTheCollectorItTrusts) {
  quietDaemons = false;
  const std::string rogue = dir / "rogue";
  ASSERT_TRUE(qtest::MakeFolder(rogue));
  ASSERT_TRUE(MakeAuthority(rogue, "rogue"));
  ASSERT_TRUE(MakeCertificate(rogue, "rogue", "collector.test"));
  ASSERT_TRUE(MakeCertificate(dir / "tls", "ca", "other-collector.test"));
  for (const std::string certificate : {"../rogue/collector.test", "other-collector.test"}) {
    SCOPED_TRACE(certificate);
    Host& host = hosts["host1"];
    StartCollector(certificate);
    StartShipper(host);
    Write(host, "to " + certificate, 10);
    ASSERT_TRUE(WaitUntil([&] {
      const std::string said = Output(host.shipper);
      return said.find("omrelp") != std::string::npos;
    })) << Output(host.shipper)
        << Output(collector);
    Stop(host.shipper, SIGKILL);
    Stop(collector, SIGKILL);
    EXPECT_FALSE(qtest::FileExists(CopyFolder(host)));
    std::printf("collector %s: the shipper said: %s\n", certificate.c_str(),
                Output(host.shipper).c_str());
    std::system(("rm -rf '" + LogFolder(host) + "' '" + dir / "host1/shipper" + "'").c_str());
  }
}

// A trusted host that names another host in its messages, or sends to the
// other host's port, writes nothing into the other host's copy.
TEST_F(Shipping, AHostCannotWriteIntoAnotherHostsCopy) {
  quietDaemons = false;
  Host& host1 = hosts["host1"];
  host1.claimedName = "host2";
  StartCollector();
  StartShipper(host1);
  Write(host1, "claims host2", 50);
  ExpectCopiesComplete(host1);
  EXPECT_FALSE(qtest::FileExists(CopyFolder(hosts["host2"])));
  // host1's certificate at host2's door.
  Stop(host1.shipper, SIGTERM);
  host1.port = hosts["host2"].port;
  StartShipper(host1);
  Write(host1, "at host2's port", 50);
  ASSERT_TRUE(WaitUntil([&] {
    return Output(collector).find("refused a connection") != std::string::npos;
  })) << Output(collector);
  EXPECT_FALSE(qtest::FileExists(CopyFolder(hosts["host2"])));
}

// What exactly once rests on at the shipper, each in a line that is no
// comment: a fault planted there (a setting dropped) fails here at once,
// where a scenario might pass by luck.
TEST(ShipperConfiguration, KeepsWhatExactlyOnceNeeds) {
  std::string settings;
  std::istringstream lines(ShippedFile("quillet-shipper.conf"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line[start] != '#') settings += line + "\n";
  }
  ASSERT_FALSE(settings.empty());
  for (const char* setting : {"global(maxMessageSize=\"2m\")",
                              "addMetadata=\"on\"",
                              "persistStateInterval=\"0\"",
                              "discardTruncatedMsg=\"on\"",
                              "constant(value=\"<14>1 - \")",
                              "constant(value=\" quillet - - - \")",
                              "property(name=\"$!metadata!filename\")",
                              "property(name=\"$!metadata!fileoffset\")",
                              "property(name=\"msg\")",
                              "queue.type=\"LinkedList\"",
                              "queue.saveOnShutdown=\"on\"",
                              "tls=\"on\"",
                              "tls.authMode=\"name\"",
                              "tls.permittedPeer=[",
                              "tls.caCert=",
                              "tls.myCert=",
                              "tls.myPrivKey=",
                              "action.resumeRetryCount=\"-1\"",
                              "template=\"quillet-forward\"",
                              "  stop\n"}) {
    EXPECT_EQ(settings.find(setting) != std::string::npos &&
                  settings.find(setting) == settings.rfind(setting),
              true)
        << setting;
  }
  // The queue never spills to disk while the shipper runs: imfile is held
  // back before the high watermark, which lies below the queue's size.
  const long long size = ShippedSetting("queue.size");
  const long long high = ShippedSetting("queue.highWatermark");
  const long long delay = ShippedSetting("queue.fullDelayMark");
  EXPECT_GT(size, 0);
  EXPECT_LT(high, size);
  EXPECT_LT(delay, high);
  EXPECT_GT(delay, 0);
}

}  // namespace
