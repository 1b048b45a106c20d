// SPDX-License-Identifier: MIT
// Level names and numbers as the tools take them on the command line.
#ifndef QUILLET_TOOLS_LEVEL_TEXT_H
#define QUILLET_TOOLS_LEVEL_TEXT_H

#include <string>

namespace quillet::tools {

// The names the library writes for the levels 0 to 7.
inline constexpr const char* kLevelNames[] = {"PRN", "DBG", "INF", "NOTICE",
                                              "WRN", "ERR", "CRI", "FATAL"};
inline constexpr int kLevelNameCount = 8;

// A level name in any case, or a decimal number that fits an int.
bool ParseLevelText(const std::string& text, int* level);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_LEVEL_TEXT_H
