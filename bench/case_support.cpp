// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <climits>

#include "cases.h"

namespace bench {

// libstdc++ stores up to 15 characters in place: kText1 (20) and kText2 (17) take 2 blocks, two
// 10-character texts none.
double CopyHeapBlocks(const std::string& text1, const std::string& text2) {
  const CallCounts before = ReadCallCounts();
  {
    std::string copy1 = text1;
    std::string copy2 = text2;
    benchmark::DoNotOptimize(copy1.data());
    benchmark::DoNotOptimize(copy2.data());
  }
  return static_cast<double>(ReadCallCounts().heapBlocks - before.heapBlocks);
}

std::string LogFolder() {
  char cwd[PATH_MAX];
  // Still the same folder, named relative to the working directory.
  if (getcwd(cwd, sizeof cwd) == nullptr) return "log/";
  return std::string(cwd) + "/log/";
}

}  // namespace bench
