// SPDX-License-Identifier: MIT
// Child processes and the host lookup on POSIX systems.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "test_support.h"

namespace qtest {

// Runs a child program with its standard streams tied to temporary files, and looks up the host's
// name, address and free ports. StartProcess writes the input to one temporary file, creates two
// more for the output streams and forks through Spawn; the BackgroundProcess it returns carries
// the pid and the two output paths. WaitProcess must follow with that same object, because it
// reaps the child, reads both files back and deletes them. Programs to run can be found beside the
// running executable, whatever the current directory.
std::string SiblingProgram(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

namespace {

// The file exists on return, which Spawn relies on: it opens the output files without O_CREAT. The
// tag's length tells mkstemps how much to leave alone after the six X's, so ".in" passes 3.
std::string TempFile(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-io-XXXXXX").string();
  pattern += tag;
  // mkstemps writes the chosen name into its argument, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), static_cast<int>(std::strlen(tag)));
  if (fd >= 0) close(fd);
  return buffer.data();
}

// Returns the pid in the parent, or -1 when fork fails; the child never returns. A child that
// cannot start reports it by exit code: 126 for a stream file, 125 for the working directory, 127
// for the program itself.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const RunOptions& options, const std::string& inPath, const std::string& outPath,
            const std::string& errPath) {
  std::vector<std::string> argvStrings;
  argvStrings.push_back(program);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  // Pointers are taken only once argvStrings is complete, since growing it could move the strings.
  // Both pointer arrays are built before the fork because the child must not allocate.
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& entry : options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // O_CLOEXEC drops these descriptors at exec, while the copies that dup2 puts on 0, 1 and 2 do
  // not carry the flag and stay open.
  const int in = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);

  std::fflush(nullptr);
  const pid_t pid = fork();
  // A failed fork takes this branch too, so the descriptors are closed either way.
  if (pid != 0) {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return pid;
  }
  // In the child: only async-signal-safe calls from here on.
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // The stream files are already open, so relative paths to them do not depend on this change; a
  // relative program path does.
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
    _exit(125);
  }
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Death by signal is folded into the exit code as shells do it: signal 9 gives 128 + 9 = 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

BackgroundProcess StartProcess(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  BackgroundProcess process;
  const std::string inPath = TempFile(".in");
  WriteFileBytes(inPath, options.input);
  process.outPath = TempFile(".out");
  process.errPath = TempFile(".err");
  process.handle = Spawn(program, args, options, inPath, process.outPath, process.errPath);
  std::remove(inPath.c_str());  // the child has it open already
  return process;
}

ProcessResult WaitProcess(BackgroundProcess& process) {
  ProcessResult result;
  int status = 0;
  // The test for a positive handle matters: waitpid takes -1 as "any child", so a failed fork
  // would otherwise reap some other process.
  if (process.handle > 0 && waitpid(static_cast<pid_t>(process.handle), &status, 0) > 0) {
    result.exitCode = ExitCodeOf(status);
  }
  process.handle = 0;
  result.out = ReadFileBytes(process.outPath);
  result.err = ReadFileBytes(process.errPath);
  std::remove(process.outPath.c_str());
  std::remove(process.errPath.c_str());
  return result;
}

// Port 0 in the bind asks the system to choose, and getsockname reads the choice back. The result
// has one entry per request, with 0 where a socket failed. Nothing reserves the ports after the
// return.
std::vector<int> FreePorts(int count) {
  std::vector<int> sockets;
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ports.push_back(bound ? ntohs(address.sin_port) : 0);
    if (fd >= 0) sockets.push_back(fd);
  }
  // Held until every port is picked: one let go sooner could be picked again.
  for (const int fd : sockets) close(fd);
  return ports;
}

HostIdentity ThisHost() {
  HostIdentity host;
  // One byte is held back so that a truncated name still ends in a zero.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return host;
  host.name = name;
  // The interfaces that are up, in the system's order; loopback ones last.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return host;
  std::vector<std::string> others, loopbacks;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test has to come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        !(entry->ifa_flags & IFF_UP)) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    (entry->ifa_flags & IFF_LOOPBACK ? loopbacks : others).push_back(text);
  }
  freeifaddrs(list);
  if (!others.empty()) {
    host.ip = others.front();
  } else if (!loopbacks.empty()) {
    host.ip = loopbacks.front();
  }
  return host;
}

}  // namespace qtest
