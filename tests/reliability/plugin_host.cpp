// SPDX-License-Identifier: MIT
// A plug-in host: loads quillet at run time, opens a log and unloads the
// library again without LogClose, as a host that drops a plug-in does.
//
//   quillet-plugin-host LIBRARY NAME CYCLES
//
// Each cycle loads LIBRARY, opens NAME (reports "open=<result>"), records
// "cycle" "<i>" and unloads the library. Then reports "unloaded=yes|no"
// (the library is no longer in the process) and, on Linux,
// "descriptors=<open after the first cycle> <open after the last>".
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <dirent.h>
#  include <dlfcn.h>
#endif

namespace {

using OpenCall = int (*)(int, std::string);
using PrintCall = void (*)(int, std::string, std::string);

#if defined(_WIN32)
using Library = HMODULE;
Library Load(const char* path) { return LoadLibraryA(path); }
void* Find(Library library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void Unload(Library library) { FreeLibrary(library); }
bool StillLoaded(const char* path) { return GetModuleHandleA(path) != nullptr; }
#else
using Library = void*;
Library Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Find(Library library, const char* name) { return dlsym(library, name); }
void Unload(Library library) { dlclose(library); }
bool StillLoaded(const char* path) {
  void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (again != nullptr) dlclose(again);
  return again != nullptr;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stderr), _O_BINARY);  // reports end in LF alone everywhere
#endif
  if (argc != 4) {
    std::fprintf(stderr, "usage: quillet-plugin-host LIBRARY NAME CYCLES\n");
    return 2;
  }
  const int cycles = std::atoi(argv[3]);
  int firstCount = 0, lastCount = 0;
  for (int i = 0; i < cycles; ++i) {
    const Library library = Load(argv[1]);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load %s\n", argv[1]);
      return 3;
    }
    const auto open = reinterpret_cast<OpenCall>(Find(library, "LogOpen"));
    const auto print = reinterpret_cast<PrintCall>(Find(library, "Log2Print"));
    if (open == nullptr || print == nullptr) return 4;
    std::fprintf(stderr, "open=%d\n", open(0, argv[2]));
    print(2, "cycle", std::to_string(i));
    Unload(library);
#if !defined(_WIN32)
    lastCount = OpenDescriptors();
    if (i == 0) firstCount = lastCount;
#endif
  }
  std::fprintf(stderr, "unloaded=%s\n", StillLoaded(argv[1]) ? "no" : "yes");
#if !defined(_WIN32)
  std::fprintf(stderr, "descriptors=%d %d\n", firstCount, lastCount);
#endif
  return 0;
}
