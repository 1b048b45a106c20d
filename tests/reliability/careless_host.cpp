// SPDX-License-Identifier: MIT
// A host that does what daemons, plug-in hosts and shell pipelines do to
// their process before and between calls into quillet. Runs the commands
// given as its arguments in order; reports go to stderr, one line each.
//
//   open LEVEL NAME          LogOpen; reports "open=<result>"
//   print LEVEL TEXT1 TEXT2  Log2Print
//   print-many COUNT         records "m" "<i>" at level 2 for i < COUNT
//   close                    LogClose
//   say TEXT                 the host's own line: printf and fflush on stdout
//   dead-stdout              stdout becomes a line-buffered pipe whose
//                            reader is gone (SIGPIPE left as it is)
//   exit-while-logging NAME THREADS
//                            opens NAME; THREADS threads record "t<k>" "<i>"
//                            without end and write "<k> <i>\n" to stderr
//                            after each call returned; main returns once
//                            every thread has recorded 200 messages
// Windows only:
//   chdir DIR                changes the working directory
//   close-std-handle WHICH   CloseHandle(GetStdHandle(...)) of "in", "out"
//                            or "err"; the C runtime's descriptor still
//                            names the freed value
//   invalidate-std-handle WHICH
//                            SetStdHandle(..., INVALID_HANDLE_VALUE)
//   crt-close FD             _close(FD) of the C runtime's descriptor
//   free-console             FreeConsole
//   stdout-onto-log          the runtime's descriptor 1 made to name the
//                            open log's own handle (found by its path);
//                            "onto-log=yes|no"
// POSIX only:
//   close-fd FD              closes a descriptor (0, 1, 2)
//   std-fds FILE             writes to FILE which of 0, 1, 2 are open
//                            ("o" open, "-" closed, one each)
//   log-fd-cloexec           "cloexec=yes|no" for the descriptor of the log
//   full-stdout              stdout becomes a pipe that nobody reads and
//                            that is full, so the next write blocks
//   fork-busy CHILDREN       a thread keeps logging "busy" "<i>" while the
//                            host forks CHILDREN times; each child records
//                            "child" "<n>", closes and exits. Reports
//                            "hung=<children that did not exit in 20 s>"
//   fork-reopen NAME         opens NAME, records "parent" "before", forks
//                            with the child held before the library's
//                            reopen; the parent closes and reopens NAME
//                            ("reopen=") and lets the child record "child"
//                            "after the reopen"; then records "parent"
//                            "after". Must be the first library call.
//                            "barrier=off" when the hold could not be used
//   silent-name-server       binds UDP 127.0.0.53:53 and never answers
//   name-server-asked        "asked=yes|no": did a query reach it?
//   chroot DIR               loads the time zone, then makes DIR the root
//                            and the working directory
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#  include <direct.h>
#  include <fcntl.h>
#  include <io.h>
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netinet/in.h>
#  include <pthread.h>
#  include <signal.h>
#  include <sys/socket.h>
#  include <sys/syscall.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include "test_host.h"
#include "quillet/quillet.h"

namespace {

[[noreturn]] void Usage(const char* what) {
  std::fprintf(stderr, "careless-host: bad command near '%s'\n", what);
  std::exit(2);
}

void DeadStdout() {
  std::fflush(stdout);
  int ends[2];
#if defined(_WIN32)
  if (_pipe(ends, 4096, _O_BINARY) != 0) Usage("dead-stdout");
  _dup2(ends[1], 1);
  _close(ends[0]);
  _close(ends[1]);
#else
  if (pipe(ends) != 0) Usage("dead-stdout");
  dup2(ends[1], 1);
  close(ends[0]);
  close(ends[1]);
#endif
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

std::atomic<int> laggards{0};

[[noreturn]] void LogWithoutEnd(int thread) {
  const std::string text1 = "t" + std::to_string(thread);
  for (unsigned long i = 0;; ++i) {
    const std::string number = std::to_string(i);
    Log2Print(2, text1, number);
    qtest::WriteNow(std::to_string(thread) + " " + number + "\n");
    if (i == 200) --laggards;
  }
}

// Threads that are still logging while main returns and the process exits.
void ExitWhileLogging(const std::string& name, int threads) {
  std::fprintf(stderr, "open=%d\n", LogOpen(0, name));
  std::fflush(stderr);
  laggards = threads;
  for (int k = 0; k < threads; ++k) std::thread(LogWithoutEnd, k).detach();
  while (laggards > 0) std::this_thread::yield();
}

#if defined(_WIN32)

DWORD StdHandleId(const std::string& which) {
  if (which == "in") return STD_INPUT_HANDLE;
  if (which == "out") return STD_OUTPUT_HANDLE;
  if (which == "err") return STD_ERROR_HANDLE;
  Usage(which.c_str());
}

// The open log's handle: the one disk file handle whose path ends in ".log".
HANDLE FindLogHandle() {
  for (std::uintptr_t value = 4; value < 65536; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (GetFileType(handle) != FILE_TYPE_DISK) continue;
    char path[MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, 0);
    if (length >= 4 && length < sizeof path && std::strcmp(path + length - 4, ".log") == 0) {
      return handle;
    }
  }
  return nullptr;
}

void StdoutOntoLog() {
  std::fflush(stdout);
  const HANDLE log = FindLogHandle();
  bool onto = false;
  if (log != nullptr) {
    _close(1);
    onto = _open_osfhandle(reinterpret_cast<std::intptr_t>(log), _O_APPEND | _O_BINARY) == 1;
  }
  std::fprintf(stderr, "onto-log=%s\n", onto ? "yes" : "no");
}

#endif

#if !defined(_WIN32)

void WriteStdFds(const char* path) {
  char state[4] = "---";
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) state[fd] = 'o';
  }
  // fopen may get a standard number itself; it is opened after the check.
  if (FILE* file = std::fopen(path, "wb")) {
    std::fputs(state, file);
    std::fclose(file);
  }
}

// The log is the one descriptor above 2 whose target ends in ".log".
void ReportLogCloexec() {
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 4) continue;
    target[length] = '\0';
    if (std::strcmp(target + length - 4, ".log") != 0) continue;
    std::fprintf(stderr, "cloexec=%s\n", (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? "yes" : "no");
    return;
  }
  std::fprintf(stderr, "cloexec=no log\n");
}

void FullStdout() {
  std::fflush(stdout);
  int ends[2];
  if (pipe(ends) != 0) Usage("full-stdout");
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const char block[4096] = {};
  while (write(ends[1], block, sizeof block) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  // A single byte may still fit after the last block: fill it too.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  while (write(ends[1], block, 1) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  dup2(ends[1], 1);
  close(ends[1]);
  // The reading end stays open (and unread): the writer blocks, no SIGPIPE.
}

// Waits for a child by polling; false when it has not exited in time.
bool Reaped(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}

void ForkBusy(int children) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    for (unsigned long i = 0; !stop; ++i) Log2Print(2, "busy", std::to_string(i));
  });
  int hung = 0;
  for (int n = 0; n < children; ++n) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      Log2Print(2, "child", std::to_string(n));
      LogClose();
      std::fflush(stdout);
      _exit(0);
    }
    if (child < 0 || !Reaped(child)) ++hung;
  }
  stop = true;
  busy.join();
  std::fprintf(stderr, "hung=%d\n", hung);
}

// ---- fork-reopen: the child held before its reopen -------------------------
//
// The library lets fork() return in the parent only once the child has its
// own file. To show that without a race, the child is held at the very
// start of its life, before the library's own child handler reopens the
// file: a handler registered before the first call into the library runs
// first. A parent that returned from fork() while its child still shared
// the file would then always find the hold still shared. The child is let
// go either by the parent once fork() has returned, or by a watcher thread
// once the parent is seen waiting inside fork() in read(), which is where
// the library waits for the child.

int child_held[2] = {-1, -1};     // the held child says so on it
int child_release[2] = {-1, -1};  // a byte on it lets the child go
bool hold_children = false;

long RawRead(int fd, char* buffer, std::size_t size);

// Inside fork(), in the child: raw system calls, as in the watcher.
void HoldChildBeforeItsReopen() {
  if (!hold_children) return;
  const char held = 'h';
  if (syscall(SYS_write, child_held[1], &held, 1) != 1) _exit(3);
  char byte;
  RawRead(child_release[0], &byte, 1);
}

void ReleaseChild() {
  const char byte = 'r';
  if (write(child_release[1], &byte, 1) != 1) Usage("fork-reopen");
}

// The watcher runs while the other thread is inside fork(), where a
// sanitizer's runtime may hold its own locks (its allocator among them):
// it makes raw system calls only, which no runtime intercepts.
long RawRead(int fd, char* buffer, std::size_t size) {
  long n;
  do {
    n = syscall(SYS_read, fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// True when the thread whose /proc/self/task/<tid>/syscall is `path` sits in
// read(); *known becomes false when the system does not say.
bool BlockedInRead(const char* path, bool* known) {
  const long file = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return *known = false;
  char text[32] = {};
  const long length = RawRead(static_cast<int>(file), text, sizeof text - 1);
  syscall(SYS_close, file);
  if (length <= 0) return *known = false;
  // "running" now, or the number of the call it is blocked in.
  if (text[0] < '0' || text[0] > '9') return false;
  long number = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) number = number * 10 + (*p - '0');
  return number == SYS_read;
}

void PauseAMillisecond() {
  timespec pause{0, 1000000};
  syscall(SYS_nanosleep, &pause, nullptr);
}

void ForkReopen(const std::string& name) {
  if (pipe(child_held) != 0 || pipe(child_release) != 0) Usage("fork-reopen");
  // Before the first call into the library, so that it runs first.
  pthread_atfork(nullptr, nullptr, HoldChildBeforeItsReopen);
  std::fprintf(stderr, "open=%d\n", LogOpen(0, name));
  Log2Print(2, "parent", "before");
  int go[2];
  if (pipe(go) != 0) Usage("fork-reopen");
  std::fflush(stdout);
  std::fflush(stderr);

  char mainThread[64];
  std::snprintf(mainThread, sizeof mainThread, "/proc/self/task/%d/syscall",
                static_cast<int>(getpid()));
  std::atomic<bool> returned{false};
  std::atomic<bool> barrier{true};
  std::thread watcher([&] {
    char byte;
    if (RawRead(child_held[0], &byte, 1) != 1) return;
    bool known = true;
    while (!returned) {
      if (BlockedInRead(mainThread, &known) || !known) {
        barrier = known;
        const char release = 'r';
        syscall(SYS_write, child_release[1], &release, 1);
        return;
      }
      PauseAMillisecond();
    }
  });
  hold_children = true;
  const pid_t child = fork();
  if (child == 0) {
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) == 1) Log2Print(2, "child", "after the reopen");
    LogClose();
    std::fflush(stdout);
    _exit(0);
  }
  hold_children = false;
  returned = true;
  close(go[0]);
  // Right after fork() returned: a child that had not reopened its file
  // yet would still share the hold, and this reopen would fail.
  LogClose();
  std::fprintf(stderr, "reopen=%d\n", LogOpen(0, name));
  std::fflush(stderr);
  ReleaseChild();  // when fork() returned before the child was let go
  watcher.join();
  if (!barrier) std::fprintf(stderr, "barrier=off\n");
  if (write(go[1], "g", 1) != 1) Usage("fork-reopen");
  close(go[1]);
  std::fprintf(stderr, "child=%s\n", Reaped(child) ? "done" : "hung");
  Log2Print(2, "parent", "after");
}

int nameServer = -1;

void SilentNameServer() {
  nameServer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
  if (nameServer < 0 ||
      bind(nameServer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Usage("silent-name-server");
  }
}

void ReportNameServerAsked() {
  char query[512];
  const bool asked = recv(nameServer, query, sizeof query, MSG_DONTWAIT) > 0;
  std::fprintf(stderr, "asked=%s\n", asked ? "yes" : "no");
}

void ChangeRoot(const char* dir) {
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);  // the zone's rules are read now, while they can be
  if (chroot(dir) != 0 || chdir("/") != 0) Usage("chroot");
}

#endif  // !_WIN32

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stderr), _O_BINARY);  // reports end in LF alone everywhere
#endif
  auto need = [&](int at, int count) {
    if (at + count >= argc) Usage(argv[at]);
  };
  for (int at = 1; at < argc; ++at) {
    if (qtest::RunEntryPointCommand(argc, argv, &at, Usage)) continue;
    const std::string command = argv[at];
    if (command == "print-many") {
      need(at, 1);
      const int count = std::atoi(argv[++at]);
      for (int i = 0; i < count; ++i) Log2Print(2, "m", std::to_string(i));
    } else if (command == "say") {
      need(at, 1);
      std::printf("%s\n", argv[++at]);
      std::fflush(stdout);
    } else if (command == "dead-stdout") {
      DeadStdout();
    } else if (command == "exit-while-logging") {
      need(at, 2);
      ExitWhileLogging(argv[at + 1], std::atoi(argv[at + 2]));
      return 0;
#if defined(_WIN32)
    } else if (command == "chdir") {
      need(at, 1);
      if (_chdir(argv[++at]) != 0) Usage("chdir");
    } else if (command == "close-std-handle") {
      need(at, 1);
      CloseHandle(GetStdHandle(StdHandleId(argv[++at])));
    } else if (command == "invalidate-std-handle") {
      need(at, 1);
      SetStdHandle(StdHandleId(argv[++at]), INVALID_HANDLE_VALUE);
    } else if (command == "crt-close") {
      need(at, 1);
      _close(std::atoi(argv[++at]));
    } else if (command == "free-console") {
      FreeConsole();
    } else if (command == "stdout-onto-log") {
      StdoutOntoLog();
#else
    } else if (command == "close-fd") {
      need(at, 1);
      close(std::atoi(argv[++at]));
    } else if (command == "std-fds") {
      need(at, 1);
      WriteStdFds(argv[++at]);
    } else if (command == "log-fd-cloexec") {
      ReportLogCloexec();
    } else if (command == "full-stdout") {
      FullStdout();
    } else if (command == "fork-busy") {
      need(at, 1);
      ForkBusy(std::atoi(argv[++at]));
    } else if (command == "fork-reopen") {
      need(at, 1);
      ForkReopen(argv[++at]);
    } else if (command == "silent-name-server") {
      SilentNameServer();
    } else if (command == "name-server-asked") {
      ReportNameServerAsked();
    } else if (command == "chroot") {
      need(at, 1);
      ChangeRoot(argv[++at]);
#endif
    } else {
      Usage(argv[at]);
    }
  }
  return 0;
}
