// SPDX-License-Identifier: MIT
// The scenario host: an ordinary program linked against quillet that runs
// the commands given as its arguments, so that tests can watch a fresh
// process's stdout, files and exit code. Its own reports go to stderr.
//
//   open LEVEL NAME            LogOpen; reports "open=<result>"
//   print LEVEL TEXT1 TEXT2    Log2Print
//   close                      LogClose
//   say TEXT                   the host's own line on stdout (fputs)
//   touch FILE                 creates FILE (to tell a test it got here)
//   wait-for FILE              waits until FILE exists (gives up after 60 s)
//   spawn-waiter FILE          starts a copy of itself that waits for FILE,
//                              letting it inherit every inheritable handle
//   binary-stdout              switches stdout to binary mode (Windows)
//   chdir DIR                  changes the working directory
//   open-for-writing PATH      opens an existing PATH for writing with the
//                              system's own call (open, CreateFileA) and
//                              closes it again; a failure leaves its error
//                              code (errno, GetLastError) for the next call
//   umask MASK                 sets the file mode creation mask, in octal
//                              (POSIX)
//   sleep MS                   sleeps
//
// TEXT and NAME arguments take escapes: \\ \r \n \t \0 \xNN, and \{N}
// repeats the character after it N times ("\{300}a").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(_WIN32)
#  include <direct.h>
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "test_host.h"
#include "quillet/quillet.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one character at `at`, moving `at` past it.
char DecodeOne(const std::string& in, std::size_t& at) {
  const char c = in[at++];
  if (c != '\\' || at >= in.size()) return c;
  const char e = in[at++];
  switch (e) {
    case 'r': return '\r';
    case 'n': return '\n';
    case 't': return '\t';
    case '0': return '\0';
    case 'x':
      if (at + 1 < in.size() && HexDigit(in[at]) >= 0 && HexDigit(in[at + 1]) >= 0) {
        const char byte = static_cast<char>(HexDigit(in[at]) * 16 + HexDigit(in[at + 1]));
        at += 2;
        return byte;
      }
      return 'x';
    default: return e;
  }
}

std::string Decode(const std::string& in) {
  std::string out;
  for (std::size_t at = 0; at < in.size();) {
    if (in.compare(at, 2, "\\{") == 0) {
      const std::size_t close = in.find('}', at);
      const unsigned long count = std::strtoul(in.c_str() + at + 2, nullptr, 10);
      at = close + 1;
      if (at < in.size()) out.append(count, DecodeOne(in, at));
      continue;
    }
    out += DecodeOne(in, at);
  }
  return out;
}

bool Exists(const char* path) {
  if (FILE* f = std::fopen(path, "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

void WaitFor(const char* path) {
  for (int waited = 0; !Exists(path); waited += 5) {
    if (waited > 60000) std::exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SpawnWaiter(const char* self, const char* file) {
#if defined(_WIN32)
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string line = std::string("\"") + path + "\" wait-for \"" + file + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessA(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
#else
  std::fflush(nullptr);
  if (fork() == 0) {
    execl(self, self, "wait-for", file, static_cast<char*>(nullptr));
    _exit(127);
  }
#endif
  (void)self;
}

// Nothing runs after a failure that could change the error code it left.
void OpenForWriting(const char* path) {
#if defined(_WIN32)
  const HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
  const int file = open(path, O_WRONLY | O_CLOEXEC);
  if (file >= 0) close(file);
#endif
}

void Usage(const char* what) {
  std::fprintf(stderr, "scenario: bad command near '%s'\n", what);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stderr), _O_BINARY);  // reports end in LF alone everywhere
#endif
  auto need = [&](int at, int count) {
    if (at + count >= argc) Usage(argv[at]);
  };
  for (int at = 1; at < argc; ++at) {
    if (qtest::RunEntryPointCommand(argc, argv, &at, Usage, Decode)) continue;
    const std::string command = argv[at];
    if (command == "say") {
      need(at, 1);
      std::fputs(Decode(argv[++at]).c_str(), stdout);
    } else if (command == "touch") {
      need(at, 1);
      if (FILE* f = std::fopen(argv[++at], "wb")) std::fclose(f);
    } else if (command == "wait-for") {
      need(at, 1);
      WaitFor(argv[++at]);
    } else if (command == "spawn-waiter") {
      need(at, 1);
      SpawnWaiter(argv[0], argv[++at]);
    } else if (command == "binary-stdout") {
#if defined(_WIN32)
      std::fflush(stdout);
      _setmode(_fileno(stdout), _O_BINARY);
#endif
    } else if (command == "sleep") {
      need(at, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++at])));
    } else if (command == "chdir") {
      need(at, 1);
#if defined(_WIN32)
      const int changed = _chdir(argv[++at]);
#else
      const int changed = chdir(argv[++at]);
#endif
      if (changed != 0) std::exit(4);
    } else if (command == "open-for-writing") {
      need(at, 1);
      OpenForWriting(argv[++at]);
    } else if (command == "umask") {
      need(at, 1);
#if !defined(_WIN32)
      umask(static_cast<mode_t>(std::strtoul(argv[at + 1], nullptr, 8)));
#endif
      ++at;
    } else {
      Usage(argv[at]);
    }
  }
  return 0;
}
