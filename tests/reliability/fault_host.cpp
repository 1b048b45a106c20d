// SPDX-License-Identifier: MIT
// A host that brings faults on itself between its calls into quillet, so
// that tests can see how the log fares. Runs the commands given as its
// arguments in order; reports go to stderr, one line each.
//
//   open LEVEL NAME         LogOpen; reports "open=<result>"
//   print LEVEL TEXT1 TEXT2 Log2Print
//   close                   LogClose
//   limit-file-size BYTES   files may grow to BYTES only, and SIGXFSZ is
//                           ignored, so that writes past it fail (POSIX)
//   lift-file-size          files may grow again (POSIX)
//   as-user UID             drops root's rights for those of UID (POSIX)
//   chdir DIR               changes the working directory
//   make-folder DIR         creates a folder
//   remove-folder DIR       removes an empty folder; "remove-folder=ok|failed"
//   remove-file FILE        "remove-file=ok|failed"
//   rename-file FROM TO     "rename-file=ok|failed"
//   count-forever NAME      opens NAME with threshold 0 and records the
//                           messages "n" "<i>..." for i = 0, 1, ... until
//                           killed; after each call has returned, writes
//                           "<i>\n" to stderr unbuffered
//   soak CYCLES MESSAGES    CYCLES times: open "soak", record MESSAGES
//                           messages "soak" "<i>", close. Reports
//                           "heap=<bytes at cycle 10> <bytes at the end>"
//                           and the same for "rss=" (0 where it cannot be
//                           measured)
//   leak BYTES              allocates BYTES and forgets them
//   open-many COUNT LEVEL NAME
//                           COUNT times LogOpen; "open-many=<failures>"
//   count-handles           "handles=<open descriptors or handles of this
//                           process>", or "handles=unknown"
//   open-without-heap LEVEL NAME
//                           LogOpen while every operator new throws
//                           std::bad_alloc; "open=bad_alloc" when it threw
//                           (POSIX: the program's operator new is also the
//                           library's; a DLL keeps its runtime's)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#if defined(_WIN32)
#  include <direct.h>
#  include <fcntl.h>
#  include <io.h>
#  include <malloc.h>
#  include <windows.h>
#  include <psapi.h>
#else
#  include <dirent.h>
#  include <grp.h>
#  include <malloc.h>
#  include <signal.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#if defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#    define QUILLET_SANITIZED_HEAP 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define QUILLET_SANITIZED_HEAP 1
#endif
#if defined(QUILLET_SANITIZED_HEAP)
// From the sanitizer runtime's allocator interface; declared here because
// not every compiler installs its header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "test_host.h"
#include "quillet/quillet.h"

#if !defined(_WIN32)
namespace {
bool heapRefuses = false;
}

void* operator new(std::size_t size) {
  if (!heapRefuses) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace {

void Report(const char* what, bool ok) {
  std::fprintf(stderr, "%s=%s\n", what, ok ? "ok" : "failed");
}

[[noreturn]] void Usage(const char* what) {
  std::fprintf(stderr, "fault-host: bad command near '%s'\n", what);
  std::exit(2);
}

// Lines of varying length, so that some of them straddle a page of the file.
void CountForever(const std::string& name) {
  std::fprintf(stderr, "open=%d\n", LogOpen(0, name));
  std::fflush(stderr);
  const std::string padding(97, '.');
  for (unsigned long i = 0; i < 50000000UL; ++i) {
    const std::string number = std::to_string(i);
    Log2Print(1 + static_cast<int>(i % 7), "n", number + padding.substr(0, i % 97));
    qtest::WriteNow(number + "\n");
  }
}

// Bytes the allocator has handed out and not had back.
std::size_t HeapInUse() {
#if defined(QUILLET_SANITIZED_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  std::size_t used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

std::size_t ResidentBytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
#else
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

void Soak(int cycles, int messages) {
  std::size_t heapAtStart = 0, rssAtStart = 0;
  int failed = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // After some cycles every one-time allocation (stdio buffers, time zone,
    // resolver) has been made.
    if (cycle == 10) {
      heapAtStart = HeapInUse();
      rssAtStart = ResidentBytes();
    }
    failed += LogOpen(0, "soak");
    for (int i = 0; i < messages; ++i) Log2Print(1 + i % 7, "soak", std::to_string(i));
    LogClose();
  }
  std::fprintf(stderr, "failed-opens=%d\nheap=%zu %zu\nrss=%zu %zu\n", failed, heapAtStart,
               HeapInUse(), rssAtStart, ResidentBytes());
}

#if !defined(_WIN32)
void OpenWithoutHeap(int level, std::string name) {
  heapRefuses = true;
  try {
    // Moved, so that passing the name by value allocates nothing itself.
    const int result = LogOpen(level, std::move(name));
    heapRefuses = false;
    std::fprintf(stderr, "open=%d\n", result);
  } catch (const std::bad_alloc&) {
    heapRefuses = false;
    std::fprintf(stderr, "open=bad_alloc\n");
  }
}
#endif

// -1 where the system does not tell.
long OpenHandles() {
#if defined(_WIN32)
  // Wine's GetProcessHandleCount always says 0, and its list of every
  // process's handles (NtQuerySystemInformation) can bring the server down
  // while processes come and go. So the process's own table is probed:
  // both systems fill it from the lowest free slot, every fourth value, so
  // a long run of unused values marks its end.
  long count = 0;
  for (std::uintptr_t value = 4, unused = 0; unused < 4096; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      unused = 0;
    } else {
      ++unused;
    }
  }
  return count;
#else
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count - 1;  // the descriptor that reads the folder
#endif
}

// Out of line, so that no register or stack slot of main keeps the block.
[[gnu::noinline]] void Leak(std::size_t bytes) {
  void* block = std::malloc(bytes);
  std::fprintf(stderr, "leak=%s\n", block != nullptr ? "made" : "failed");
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
    if (qtest::RunEntryPointCommand(argc, argv, &at, Usage)) continue;
    const std::string command = argv[at];
    if (command == "chdir") {
      need(at, 1);
#if defined(_WIN32)
      if (_chdir(argv[++at]) != 0) Usage("chdir");
#else
      if (chdir(argv[++at]) != 0) Usage("chdir");
#endif
    } else if (command == "make-folder") {
      need(at, 1);
#if defined(_WIN32)
      Report("make-folder", _mkdir(argv[++at]) == 0);
#else
      Report("make-folder", mkdir(argv[++at], 0777) == 0);
#endif
    } else if (command == "remove-folder") {
      need(at, 1);
#if defined(_WIN32)
      Report("remove-folder", _rmdir(argv[++at]) == 0);
#else
      Report("remove-folder", rmdir(argv[++at]) == 0);
#endif
    } else if (command == "remove-file") {
      need(at, 1);
      Report("remove-file", std::remove(argv[++at]) == 0);
    } else if (command == "rename-file") {
      need(at, 2);
      Report("rename-file", std::rename(argv[at + 1], argv[at + 2]) == 0);
      at += 2;
#if !defined(_WIN32)
    } else if (command == "limit-file-size") {
      need(at, 1);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = std::strtoull(argv[++at], nullptr, 10);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Usage("limit-file-size");
    } else if (command == "lift-file-size") {
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Usage("lift-file-size");
    } else if (command == "open-without-heap") {
      need(at, 2);
      OpenWithoutHeap(std::atoi(argv[at + 1]), argv[at + 2]);
      at += 2;
    } else if (command == "as-user") {
      need(at, 1);
      const auto id = static_cast<uid_t>(std::strtoul(argv[++at], nullptr, 10));
      const bool dropped = setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0;
      Report("as-user", dropped);
      if (!dropped) return 5;
#endif
    } else if (command == "count-forever") {
      need(at, 1);
      CountForever(argv[++at]);
    } else if (command == "soak") {
      need(at, 2);
      Soak(std::atoi(argv[at + 1]), std::atoi(argv[at + 2]));
      at += 2;
    } else if (command == "open-many") {
      need(at, 3);
      int failures = 0;
      for (int i = std::atoi(argv[at + 1]); i > 0; --i) {
        failures += LogOpen(std::atoi(argv[at + 2]), argv[at + 3]);
      }
      std::fprintf(stderr, "open-many=%d\n", failures);
      at += 3;
    } else if (command == "count-handles") {
      const long handles = OpenHandles();
      if (handles < 0) {
        std::fprintf(stderr, "handles=unknown\n");
      } else {
        std::fprintf(stderr, "handles=%ld\n", handles);
      }
    } else if (command == "leak") {
      need(at, 1);
      Leak(std::strtoul(argv[++at], nullptr, 10));
    } else {
      Usage(argv[at]);
    }
  }
  return 0;
}
