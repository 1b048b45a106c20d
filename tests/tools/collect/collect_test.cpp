// SPDX-License-Identifier: MIT
// qlog-collect as a child process: its configuration file, and its RELP
// server fed frames over plain TCP on 127.0.0.1 by a client written here
// (so that every answer is seen), each test with its own root and ports.
// TLS and the real shipper are the shipping scenarios' (tests/integrations/
// rsyslog).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

using qtest::WaitUntil;

// How long a collector may take to say what a case waits for.
constexpr int kPatienceMs = 30000;

// A socket in LISTEN state on the port (from /proc/net/tcp).
bool Listening(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  std::istringstream table(qtest::ReadFileBytes("/proc/net/tcp"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

// A RELP client over plain TCP: frames "TXNR COMMAND LENGTH DATA\n", and
// the server's "TXNR rsp LENGTH CODE TEXT\n" read back.
class RelpClient {
 public:
  explicit RelpClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected_) {
      Send("open", "relp_version=0\nrelp_software=quillet-test\ncommands=syslog");
    }
  }
  ~RelpClient() { close(fd_); }
  bool connected() const { return connected_; }

  int Send(const std::string& command, const std::string& data) {
    const int number = next_++;
    std::string frame = std::to_string(number) + " " + command + " " + std::to_string(data.size()) +
                        (data.empty() ? "" : " " + data) + "\n";
    for (std::size_t at = 0; at < frame.size();) {
      const ssize_t n = send(fd_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return -1;
      at += static_cast<std::size_t>(n);
    }
    return number;
  }

  // The answer's code ("200", "500") to frame `number`; "" when none comes
  // within `timeoutMs` or the connection closes.
  std::string Answer(int number, int timeoutMs = 30000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto found = answers_.find(number);
      if (found != answers_.end()) return found->second;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return "";
    }
  }

  // One syslog frame as a shipper makes it.
  int Line(const std::string& path, std::uint64_t offset, const std::string& line,
           const std::string& header = "<14>1 - host quillet - - - ") {
    return Send("syslog", header + path + "\t" + std::to_string(offset) + "\t" + line);
  }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    for (;;) {
      // "TXNR rsp LEN DATA\n"
      std::istringstream head(received_);
      int number = 0;
      std::string command;
      std::size_t length = 0;
      if (!(head >> number >> command >> length)) break;
      const auto dataAt = static_cast<std::size_t>(head.tellg()) + (length > 0 ? 1 : 0);
      if (received_.size() < dataAt + length + 1) break;
      if (command == "rsp") answers_[number] = received_.substr(dataAt, 3);
      received_.erase(0, dataAt + length + 1);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  int next_ = 1;
  std::string received_;
  std::map<int, std::string> answers_;
};

struct Collector {
  pid_t pid = -1;
  std::string errPath;
};

class CollectServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qtest::MakeFolder(root()));
    const std::vector<int> picked = qtest::FreePorts(2);
    ports = {{"h1", picked[0]}, {"h2", picked[1]}};
  }
  void TearDown() override { Stop(SIGKILL); }

  std::string root() const { return dir / "copies"; }
  std::string copy(const std::string& host, const std::string& name = "job_20250317.log") {
    return qtest::ReadFileBytes(root() + "/" + host + "/" + name);
  }
  std::string Said() const { return qtest::ReadFileBytes(collector.errPath); }

  std::string Config(const std::string& extra = "") const {
    std::string text =
        "root = \"" + root() + "\"\naddress = \"127.0.0.1\"\nplain_tcp = true\n" + extra + "\n";
    for (const auto& [name, port] : ports) {
      text += "[[host]]\nname = \"" + name + "\"\nport = " + std::to_string(port) + "\n";
    }
    return text;
  }

  // Runs qlog-collect on `config` in the background, behind `wrapper`
  // (strace, prlimit) when given; waits until every host's port listens.
  void Start(const std::string& config, const std::vector<std::string>& wrapper = {}) {
    const std::string path = dir / "collect.toml";
    qtest::WriteFileBytes(path, config);
    collector.errPath = dir / "collect.err";
    std::vector<std::string> args = wrapper;
    args.push_back(qtest::SiblingProgram("qlog-collect"));
    args.push_back(path);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never left behind by a test that stops short
      const int err = open(collector.errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    collector.pid = pid;
    for (const auto& [name, port] : ports) {
      ASSERT_TRUE(WaitUntil([&] { return Listening(port); }, kPatienceMs)) << Said();
    }
  }

  // The collector itself: behind strace, strace's child.
  pid_t CollectorPid() const {
    const std::string children =
        qtest::ReadFileBytes("/proc/" + std::to_string(collector.pid) + "/task/" +
                             std::to_string(collector.pid) + "/children");
    return children.empty() ? collector.pid : static_cast<pid_t>(std::atoi(children.c_str()));
  }

  // The exit status after `signal`; -1 when it did not end within 20 s.
  int Stop(int signal = SIGTERM) {
    if (collector.pid <= 0) return -1;
    kill(CollectorPid(), signal);
    int status = 0;
    const bool ended =
        WaitUntil([&] { return waitpid(collector.pid, &status, WNOHANG) == collector.pid; }, 20000);
    if (!ended) {
      kill(collector.pid, SIGKILL);
      waitpid(collector.pid, &status, 0);
    }
    collector.pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  qtest::ScratchDir dir;
  std::map<std::string, int> ports;
  Collector collector;
};

// ---- the configuration file ---------------------------------------------------

TEST_F(CollectServer, CheckSaysWhatItWouldListenOn) {
  const std::string path = dir / "collect.toml";
  qtest::WriteFileBytes(path, Config("durability = \"synced\""));
  const auto result = qtest::RunProcess(qtest::SiblingProgram("qlog-collect"), {"--check", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            path + ": good; copies in " + root() +
                ", synced to the disk (fdatasync) before each acknowledgement, plain TCP "
                "without TLS\n"
                "host h1: would listen on 127.0.0.1 port " +
                std::to_string(ports["h1"]) + ", plain TCP, into " + root() +
                "/h1\n"
                "host h2: would listen on 127.0.0.1 port " +
                std::to_string(ports["h2"]) + ", plain TCP, into " + root() + "/h2\n");
}

// The configuration the package ships to start from is good once its
// paths are there (an authority, and a certificate with its key, as
// openssl makes them).
TEST_F(CollectServer, TheSampleConfigurationIsGood) {
  std::string sample = qtest::ReadFileBytes(QUILLET_SAMPLE_CONFIG);
  ASSERT_FALSE(sample.empty());
  for (const std::string name : {"ca", "collector"}) {
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
        "-nodes -days 2 -subj /CN=" +
        name + " -keyout '" + (dir / (name + "-key.pem")) + "' -out '" + (dir / (name + ".pem")) +
        "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }
  for (const char* file : {"ca.pem", "collector.pem", "collector-key.pem"}) {
    const std::string from = std::string("\"/etc/quillet/tls/") + file + "\"";
    ASSERT_NE(sample.find(from), std::string::npos) << from;
    sample.replace(sample.find(from), from.size(), "\"" + (dir / file) + "\"");
  }
  const std::string from = "\"/var/lib/quillet/copies\"";
  ASSERT_NE(sample.find(from), std::string::npos);
  sample.replace(sample.find(from), from.size(), "\"" + root() + "\"");
  qtest::WriteFileBytes(dir / "collect.toml", sample);
  const auto result =
      qtest::RunProcess(qtest::SiblingProgram("qlog-collect"), {"--check", dir / "collect.toml"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("host web1: would listen on 192.0.2.1 port 20514, TLS for peer "
                            "web1.example.org, into " +
                            root() + "/web1\n"),
            std::string::npos)
      << result.out;
}

// Each problem is said with the file and line, and nothing starts.
TEST_F(CollectServer, BadConfigurationsAreRefused) {
  const std::string good = "root = \"" + root() + "\"\naddress = \"127.0.0.1\"\n";
  const std::string tls = "[tls]\nca = \"" + (dir / "ca.pem") + "\"\ncertificate = \"" +
                          (dir / "c.pem") + "\"\nkey = \"" + (dir / "k.pem") + "\"\n";
  const std::string host = "[[host]]\nname = \"web1\"\npeer = \"web1.test\"\nport = 20514\n";
  qtest::WriteFileBytes(dir / "ca.pem", "x");
  qtest::WriteFileBytes(dir / "c.pem", "x");
  qtest::WriteFileBytes(dir / "a-file", "x");
  qtest::WriteFileBytes(dir / "k2.pem", "x");
  qtest::WriteFileBytes(dir / "empty.pem", "");
  // TLS settings with the certificate and the key given.
  const auto tlsWith = [&](const std::string& certificate, const std::string& key) {
    return "[tls]\nca = \"" + (dir / "ca.pem") + "\"\ncertificate = \"" + certificate +
           "\"\nkey = \"" + key + "\"\n";
  };
  struct Case {
    const char* what;
    std::string text;
    std::string said;  // after "FILE:"
  };
  const std::vector<Case> cases = {
      {"a missing key file", good + tls + host,
       "6: tls: key: cannot read " + (dir / "k.pem") + ": No such file or directory"},
      {"a misspelt key", good + "durabilty = \"synced\"\nplain_tcp = true\n" + host,
       "3: durabilty: unknown key"},
      {"a durability of another name", good + "durability = \"fast\"\nplain_tcp = true\n" + host,
       "3: durability: \"fast\" is neither \"written\" nor \"synced\""},
      {"a missing root",
       "root = \"" + (dir / "none") +
           "\"\naddress = \"127.0.0.1\"\n"
           "plain_tcp = true\n" +
           host,
       "1: root: " + (dir / "none") + ": No such file or directory"},
      {"a root that is a file",
       "root = \"" + (dir / "a-file") +
           "\"\naddress = \"x\"\n"
           "plain_tcp = true\n" +
           host,
       "1: root: " + (dir / "a-file") + " is not a folder"},
      {"a host name that is a path",
       good + "plain_tcp = true\n[[host]]\nname = \"../etc\"\n"
              "port = 1\n",
       "5: host \"../etc\": name: not a plain folder name"},
      {"a port out of range", good + "plain_tcp = true\n[[host]]\nname = \"a\"\nport = 70000\n",
       "6: host \"a\": port: 70000 is out of range (1 to 65535)"},
      {"two hosts on one port",
       good + "plain_tcp = true\n" + host + "[[host]]\nname = \"web2\"\nport = 20514\n",
       "10: host \"web2\": port: 20514 is another"},
      {"no TLS settings and no plain_tcp", good + host, " tls: missing"},
      {"not TOML", good + "address = \n", "3: "},
      {"a missing certificate", good + tlsWith(dir / "none.pem", dir / "k2.pem") + host,
       "5: tls: certificate: cannot read " + (dir / "none.pem") + ": No such file or directory"},
      {"a certificate that is a folder", good + tlsWith(dir.path, dir / "k2.pem") + host,
       "5: tls: certificate: cannot read " + dir.path + ": Is a directory"},
      {"an empty key", good + tlsWith(dir / "c.pem", dir / "empty.pem") + host,
       "6: tls: key: " + (dir / "empty.pem") + " is empty"},
      {"a host name with a slash", good + "plain_tcp = true\n[[host]]\nname = \"a/b\"\nport = 1\n",
       "5: host \"a/b\": name: not a plain folder name"},
      {"a host name of two dots", good + "plain_tcp = true\n[[host]]\nname = \"..\"\nport = 1\n",
       "5: host \"..\": name: not a plain folder name"},
      {"an empty host name", good + "plain_tcp = true\n[[host]]\nname = \"\"\nport = 1\n",
       "5: host \"\": name: not a plain folder name"},
      {"two hosts of one name",
       good + "plain_tcp = true\n" + host + "[[host]]\nname = \"web1\"\nport = 20515\n",
       "9: host \"web1\": name: given twice"},
      {"two hosts of one peer",
       good + tlsWith(dir / "c.pem", dir / "k2.pem") + host +
           "[[host]]\nname = \"web2\"\npeer = \"web1.test\"\nport = 20515\n",
       "13: host \"web2\": peer: \"web1.test\" is another host's too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "bad.toml";
    qtest::WriteFileBytes(path, c.text);
    for (const char* check : {"--check", ""}) {
      std::vector<std::string> args = {path};
      if (*check != 0) args.insert(args.begin(), check);
      const auto result = qtest::RunProcess(qtest::SiblingProgram("qlog-collect"), args);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find("qlog-collect: " + path + ":" + c.said), std::string::npos)
          << result.err;
      EXPECT_EQ(result.out, "");
    }
  }
  EXPECT_EQ(qtest::RunProcess(qtest::SiblingProgram("qlog-collect"), {}).exitCode, 2);
  EXPECT_EQ(qtest::RunProcess(qtest::SiblingProgram("qlog-collect"), {"--nope", "x"}).exitCode, 2);
  const auto version = qtest::RunProcess(qtest::SiblingProgram("qlog-collect"), {"--version"});
  EXPECT_EQ(version.out, "qlog-collect (quillet) " QUILLET_VERSION "\n");
}

// ---- the server -------------------------------------------------------------------

// A line goes into the copy of the host whose port it came in on, whatever
// its header says; a Windows path names its file after the last backslash;
// frames and names that cannot be taken are said, and still answered 200:
// an answer 500 makes a shipper drop the line for good.
TEST_F(CollectServer, EachLineGoesIntoItsListenersHostsCopy) {
  Start(Config());
  RelpClient h1(ports["h1"]);
  RelpClient h2(ports["h2"]);
  ASSERT_TRUE(h1.connected() && h2.connected());
  std::vector<int> sent = {
      h1.Line("/srv/app/log/job_20250317.log", 0, "first\r"),
      h1.Line("/srv/app/log/job_20250317.log", 7, "second\t\xCE\xDE\x01\r",
              "<14>1 - h2 quillet - - - "),
      h1.Line("C:\\srv\\app\\log\\web_20261222.log", 0, "from Windows\r"),
      h1.Line("/x/../../etc/passwd", 0, "hostile"),
      h1.Line("/x/job_20250317.log.gz", 0, "hostile"),
      h1.Send("syslog", "no header at all"),
      h1.Line("/srv/app/log/job_20250317.log", 19, "third\r",
              "<14>1 2026-12-22T10:00:00Z h1 quillet 12 - [x@1 a=\"b\\]\"] "),
  };
  for (int number : sent) EXPECT_EQ(h1.Answer(number), "200") << Said();
  EXPECT_EQ(h2.Answer(h2.Line("/srv/app/log/job_20250317.log", 0, "of h2")), "200");
  EXPECT_EQ(copy("h1"), "first\r\nsecond\t\xCE\xDE\x01\r\nthird\r\n");
  EXPECT_EQ(copy("h1", "web_20261222.log"), "from Windows\r\n");
  EXPECT_EQ(copy("h2"), "of h2\n");
  EXPECT_EQ(qtest::ListFolder(root()), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(qtest::ListFolder(root() + "/h1"),
            (std::vector<std::string>{"job_20250317.log", "web_20261222.log"}));
  EXPECT_EQ(Stop(), 0);
  const std::string said = Said();
  EXPECT_NE(said.find("h1: refused a line for file \"/x/../../etc/passwd\""), std::string::npos)
      << said;
  EXPECT_NE(said.find("h1: refused a frame from 127.0.0.1"), std::string::npos) << said;
  EXPECT_NE(said.find("h1: 4 lines written, 0 duplicates dropped, 0 empty lines filled, "
                      "3 refused"),
            std::string::npos)
      << said;
}

// One host whose copy cannot be written (a file where its folder belongs)
// waits, and says so; the other host goes on meanwhile; once mended, the
// waiting line is written and answered 200, never 500, and the host goes on.
TEST_F(CollectServer, OneBlockedHostHoldsUpNoOther) {
  qtest::WriteFileBytes(root() + "/h1", "in the way");
  Start(Config());
  RelpClient h1(ports["h1"]);
  RelpClient h2(ports["h2"]);
  const int waiting = h1.Line("/x/job_20250317.log", 0, "waits");
  ASSERT_TRUE(
      WaitUntil([&] { return Said().find("h1: cannot open") != std::string::npos; }, kPatienceMs))
      << Said();
  EXPECT_NE(Said().find("the line at offset 0 waits"), std::string::npos) << Said();
  std::string expected;
  std::vector<int> sent;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "h2 line " + std::to_string(i);
    sent.push_back(h2.Line("/x/job_20250317.log", expected.size(), line));
    expected += line + "\n";
  }
  for (int number : sent) ASSERT_EQ(h2.Answer(number), "200");
  EXPECT_TRUE(copy("h2") == expected);
  EXPECT_EQ(h1.Answer(waiting, 0), "");
  const int after = h1.Line("/x/job_20250317.log", 6, "after");
  std::remove((root() + "/h1").c_str());
  EXPECT_EQ(h1.Answer(waiting), "200") << Said();
  EXPECT_EQ(h1.Answer(after), "200") << Said();
  EXPECT_EQ(copy("h1"), "waits\nafter\n");
  EXPECT_NE(Said().find("h1: the line at offset 0 taken after waiting"), std::string::npos)
      << Said();
  EXPECT_EQ(Stop(), 0);
}

// Stopped while a line waits, the collector ends without answering it: the
// shipper keeps it and sends it to the next run.
TEST_F(CollectServer, StoppedWhileALineWaitsItLeavesItUnanswered) {
  qtest::WriteFileBytes(root() + "/h1", "in the way");
  Start(Config());
  RelpClient h1(ports["h1"]);
  const int waiting = h1.Line("/x/job_20250317.log", 0, "waits");
  ASSERT_TRUE(WaitUntil([&] { return Said().find("waits") != std::string::npos; }, kPatienceMs))
      << Said();
  EXPECT_EQ(Stop(SIGTERM), 0);
  EXPECT_EQ(h1.Answer(waiting, 2000), "");
  EXPECT_NE(Said().find("were not answered; their shippers send them again"), std::string::npos)
      << Said();
}

// With durability "synced" each copy is on the disk (fdatasync) before the
// answer to its line is sent: the order of the lane's system calls, as
// strace records them. As "written", nothing is synced.
TEST_F(CollectServer, SyncedCopiesAreOnTheDiskBeforeTheirLinesAreAnswered) {
  if (!qtest::FileExists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  ports.erase("h2");
  for (const bool synced : {true, false}) {
    SCOPED_TRACE(synced ? "synced" : "written");
    const std::string trace = dir / (synced ? "synced.trace" : "written.trace");
    Start(Config(synced ? "durability = \"synced\"" : ""),
          {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-s", "32", "-e",
           "trace=write,pwrite64,pwritev,pwritev2,fdatasync,fsync,sendto,sendmsg"});
    RelpClient h1(ports["h1"]);
    std::vector<int> sent;
    std::string expected;
    constexpr int kLines = 30;
    const std::string name = synced ? "synced_20250317.log" : "written_20250317.log";
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "line " + std::to_string(i);
      sent.push_back(h1.Line("/x/" + name, expected.size(), line));
      expected += line + "\n";
    }
    for (int number : sent) ASSERT_EQ(h1.Answer(number), "200");
    EXPECT_EQ(copy("h1", name), expected);
    Stop(SIGTERM);
    std::istringstream lines(qtest::ReadFileBytes(trace));
    std::string line;
    int writes = 0;
    int syncedWrites = 0;
    int syncs = 0;
    int answered = 0;
    // The copy's file and the host's folder were made: their folders synced.
    bool rootSynced = false;
    bool folderSynced = false;
    while (std::getline(lines, line)) {
      if (line.find("pwritev(") != std::string::npos) ++writes;
      if (line.find("fsync(") != std::string::npos) {
        rootSynced = rootSynced || line.find("<" + root() + ">") != std::string::npos;
        folderSynced = folderSynced || line.find("<" + root() + "/h1>") != std::string::npos;
      }
      if (line.find("fdatasync(") != std::string::npos) {
        ++syncs;
        syncedWrites = writes;
      }
      const std::size_t rsp = line.find(" rsp 6 200");
      if (rsp == std::string::npos || line.find("send") == std::string::npos) continue;
      const std::size_t quote = line.rfind('"', rsp);
      const int number = std::atoi(line.c_str() + quote + 1);
      if (number < sent.front()) continue;  // the answer to "open"
      ++answered;
      // The line answered is the (number - first)th; it and all before it
      // must be written, and, when synced, on the disk.
      const int line_index = number - sent.front() + 1;
      EXPECT_GE(writes, line_index) << line;
      if (synced) {
        EXPECT_GE(syncedWrites, line_index) << line;
        EXPECT_TRUE(rootSynced && folderSynced) << line;
      }
    }
    EXPECT_EQ(answered, kLines) << qtest::ReadFileBytes(trace).substr(0, 4000);
    if (synced) {
      EXPECT_GE(syncs, kLines);
    } else {
      EXPECT_EQ(syncs, 0);
      EXPECT_FALSE(rootSynced || folderSynced);
    }
  }
}

// A few hundred copies of one host under a descriptor limit far below
// that: the least recently used are closed, and every copy is exact.
TEST_F(CollectServer, HundredsOfCopiesUnderALowDescriptorLimit) {
  if (!qtest::FileExists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  ports.erase("h2");
  Start(Config(), {"/usr/bin/prlimit", "--nofile=48", "--"});
  RelpClient h1(ports["h1"]);
  constexpr int kFiles = 300;
  std::vector<int> sent;
  for (int round = 0; round < 3; ++round) {
    for (int file = 0; file < kFiles; ++file) {
      const std::string name = "app" + std::to_string(file) + "_20250317.log";
      sent.push_back(h1.Line("/x/" + name, round * 8, "round " + std::to_string(round)));
    }
  }
  for (int number : sent) ASSERT_EQ(h1.Answer(number, 20000), "200") << Said();
  for (int file = 0; file < kFiles; file += 37) {
    EXPECT_EQ(copy("h1", "app" + std::to_string(file) + "_20250317.log"),
              "round 0\nround 1\nround 2\n");
  }
  EXPECT_EQ(qtest::ListFolder(root() + "/h1").size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(Said().find("waits"), std::string::npos) << Said();
  EXPECT_EQ(Stop(), 0);
}

// A copy no line came for in a while is closed, its lock given back, so
// that qlog-retain may take a day no longer written while the collector
// runs on; a line that comes later opens it again. (The collector closes
// a copy after 30 s without a line: this test waits that long.)
TEST_F(CollectServer, AnIdleCopyIsClosedAndItsLockGivenBack) {
  ports.erase("h2");
  Start(Config());
  RelpClient h1(ports["h1"]);
  ASSERT_EQ(h1.Answer(h1.Line("/x/job_20250317.log", 0, "a")), "200") << Said();
  const int fd = open((root() + "/h1/job_20250317.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  bool released = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!released && std::chrono::steady_clock::now() < end) {
    released = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!released) poll(nullptr, 0, 200);
  }
  EXPECT_TRUE(released) << "the idle copy is still held";
  if (released) flock(fd, LOCK_UN);
  close(fd);
  ASSERT_EQ(h1.Answer(h1.Line("/x/job_20250317.log", 2, "b")), "200") << Said();
  EXPECT_EQ(copy("h1"), "a\nb\n");
  EXPECT_EQ(Stop(), 0);
}

// qlog-retain beside a live collector: a copy the collector holds is left
// alone; once it is closed retain compresses it, and lines that come later
// for that day go into a fresh .log, which qlog-read reads with the .gz as
// the host's one file.
TEST_F(CollectServer, RetainBesideALiveCollector) {
  constexpr char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!qtest::FileExists(kFakeTime)) GTEST_SKIP() << "needs libfaketime (package faketime)";
  ports.erase("h2");
  // A real log of an old day, written by qlog with its clock set back.
  const std::string host = dir / "host";
  qtest::MakeFolder(host);
  qtest::RunOptions options;
  options.workingDirectory = host;
  // (A sanitized qlog takes the preloaded library after its runtime.)
  options.environment = {std::string("LD_PRELOAD=") + kFakeTime, "FAKETIME=@2025-03-17 10:00:00",
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (int i = 0; i < 20; ++i) options.input += "line " + std::to_string(i) + "\ttext\n";
  ASSERT_EQ(qtest::RunProcess(qtest::SiblingProgram("qlog"), {"job"}, options).exitCode, 0);
  const auto logs = qtest::ListFolder(host + "/log");
  ASSERT_EQ(logs.size(), 1u);
  const std::string file = qtest::ReadFileBytes(host + "/log/" + logs[0]);
  std::vector<std::pair<std::size_t, std::string>> lines;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find('\n', at);
    if (end > at) lines.push_back({at, file.substr(at, end - at)});
    at = end + 1;
  }
  const std::size_t half = lines.size() / 2;
  auto send = [&](RelpClient& client, std::size_t from, std::size_t to) {
    std::vector<int> sent;
    for (std::size_t i = from; i < to; ++i) {
      sent.push_back(client.Line("/srv/log/job_20250317.log", lines[i].first, lines[i].second));
    }
    for (int number : sent) ASSERT_EQ(client.Answer(number), "200") << Said();
  };
  auto retain = [&] {
    return qtest::RunProcess(qtest::SiblingProgram("qlog-retain"),
                             {"--compress-older-than", "1", root() + "/h1"});
  };
  Start(Config());
  {
    RelpClient client(ports["h1"]);
    send(client, 0, half);
    const auto held = retain();
    EXPECT_EQ(held.exitCode, 0) << held.err;
    EXPECT_NE(held.out.find("a running log holds it"), std::string::npos) << held.out;
    EXPECT_EQ(qtest::ListFolder(root() + "/h1"), (std::vector<std::string>{"job_20250317.log"}));
  }
  ASSERT_EQ(Stop(), 0);
  const auto compressed = retain();
  EXPECT_EQ(compressed.exitCode, 0) << compressed.err;
  EXPECT_EQ(qtest::ListFolder(root() + "/h1"), (std::vector<std::string>{"job_20250317.log.gz"}));
  Start(Config());
  {
    RelpClient client(ports["h1"]);
    send(client, 0, lines.size());  // the first half again, as after a shipper's restart
  }
  ASSERT_EQ(Stop(), 0);
  EXPECT_EQ(qtest::ListFolder(root() + "/h1"),
            (std::vector<std::string>{"job_20250317.log", "job_20250317.log.gz"}));
  // qlog-read of the two reads as the host's file under the day's name.
  const std::string whole = dir / "whole";
  qtest::MakeFolder(whole);
  qtest::WriteFileBytes(whole + "/job_20250317.log", file);
  const auto ofCopies =
      qtest::RunProcess(qtest::SiblingProgram("qlog-read"), {"--text", root() + "/h1"});
  const auto ofFile = qtest::RunProcess(qtest::SiblingProgram("qlog-read"), {"--text", whole});
  EXPECT_EQ(ofCopies.exitCode, 0) << ofCopies.err;
  EXPECT_EQ(ofCopies.out, ofFile.out);
  EXPECT_NE(ofCopies.out.find("line 19"), std::string::npos) << ofCopies.out;
  EXPECT_NE(Said().find("go into a fresh job_20250317.log beside it"), std::string::npos) << Said();
}

}  // namespace
