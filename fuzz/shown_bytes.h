// SPDX-License-Identifier: MIT
// Bytes as a fuzzer's report shows them: printable ASCII as it is, every
// other byte and the backslash as \xHH, so that two inputs never look
// alike; the first `most` bytes, then the size.
#ifndef QUILLET_FUZZ_SHOWN_BYTES_H
#define QUILLET_FUZZ_SHOWN_BYTES_H

#include <cstdio>
#include <string>
#include <string_view>

inline std::string ShownBytes(std::string_view bytes, std::size_t most) {
  std::string out;
  const std::size_t shown = bytes.size() < most ? bytes.size() : most;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (shown < bytes.size()) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

#endif  // QUILLET_FUZZ_SHOWN_BYTES_H
