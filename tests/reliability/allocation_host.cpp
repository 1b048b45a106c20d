// A host whose heap can be made to refuse every allocation for the length
// of one LogOpen, to show what the call does when its record cannot be
// allocated. It replaces the global operator new, which the library's own
// allocations also reach (Linux: the program's definition comes first).
// Runs the commands given as its arguments; reports go to stderr.
//
//   open LEVEL NAME          LogOpen; reports "open=<result>"
//   open-without-heap LEVEL NAME
//                            LogOpen while every operator new throws
//                            std::bad_alloc; "open=bad_alloc" when it threw
//   print LEVEL TEXT1 TEXT2  Log2Print
//   close                    LogClose
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "quillet/quillet.h"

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

namespace {

[[noreturn]] void Usage(const char* what) {
  std::fprintf(stderr, "allocation-host: bad command near '%s'\n", what);
  std::exit(2);
}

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

}  // namespace

int main(int argc, char** argv) {
  auto need = [&](int at, int count) {
    if (at + count >= argc) Usage(argv[at]);
  };
  for (int at = 1; at < argc; ++at) {
    const std::string command = argv[at];
    if (command == "open") {
      need(at, 2);
      std::fprintf(stderr, "open=%d\n", LogOpen(std::atoi(argv[at + 1]), argv[at + 2]));
      at += 2;
    } else if (command == "open-without-heap") {
      need(at, 2);
      OpenWithoutHeap(std::atoi(argv[at + 1]), argv[at + 2]);
      at += 2;
    } else if (command == "print") {
      need(at, 3);
      Log2Print(std::atoi(argv[at + 1]), argv[at + 2], argv[at + 3]);
      at += 3;
    } else if (command == "close") {
      LogClose();
    } else {
      Usage(argv[at]);
    }
  }
  return 0;
}
