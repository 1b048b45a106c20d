// SPDX-License-Identifier: MIT
// Level names and numbers as the tools take them on the command line.
#ifndef QUILLET_TOOLS_LEVEL_TEXT_H
#define QUILLET_TOOLS_LEVEL_TEXT_H

#include <string>

#include "log_format.h"

namespace quillet::tools {

// The names the library writes for the levels 0 to 7 (log_format.h).
inline constexpr const auto& kLevelNames = format::kLevelNames;
inline constexpr int kLevelNameCount = format::kLevelCount;

// A level name in any case, or a decimal number that fits an int.
bool ParseLevelText(const std::string& text, int* level);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_LEVEL_TEXT_H
