// SPDX-License-Identifier: MIT
// Outside text said in a tool's message (a configuration's value, a path a
// shipper sent): control bytes as \xHH, so that the message stays on its
// line and a terminal shows it as it is. Header only: the collector's
// copies and the configuration reader are libraries of their own.
#ifndef QUILLET_TOOLS_PRINTABLE_TEXT_H
#define QUILLET_TOOLS_PRINTABLE_TEXT_H

#include <cstdio>
#include <string>
#include <string_view>

namespace quillet::tools {

// At most the first `most` bytes of `text`.
inline std::string PrintableText(std::string_view text, std::size_t most = std::string_view::npos) {
  text = text.substr(0, most);
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_PRINTABLE_TEXT_H
