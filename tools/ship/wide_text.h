// SPDX-License-Identifier: MIT
// Text from the configuration (the ANSI code page, as Windows takes command
// lines and file names) as the UTF-16 the W calls take. Windows only.
#ifndef QUILLET_TOOLS_SHIP_WIDE_TEXT_H
#define QUILLET_TOOLS_SHIP_WIDE_TEXT_H

#include <string>

namespace quillet::tools {

std::wstring Wide(const std::string& text);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_WIDE_TEXT_H
