// SPDX-License-Identifier: MIT
// The scans every message line takes: where its three-space gaps start,
// and whether its texts need any JSON escaping. Sixteen bytes at a
// time with SSE2 where the target has it (every x86-64), eight bytes in one
// 64-bit word elsewhere (the 32-bit Windows build, which may not assume SSE2).
#ifndef QUILLET_TOOLS_QLOG_READ_SCAN_H
#define QUILLET_TOOLS_QLOG_READ_SCAN_H

#include <cstddef>
#include <string_view>

namespace quillet::reader {

// Where the first three-space gap in `text` starts, or npos.
std::size_t FindGap(std::string_view text);

// Whether `text` is all printable ASCII other than '"' and '\\', which a
// JSON string takes as it is.
bool IsPlain(std::string_view text);

// Both at once, in one pass over `text`: where its first gap starts, where
// the next gap at least three bytes after it starts (npos for either one
// not found), and whether all of `text` is plain.
struct GapsAndPlain {
  std::size_t first;
  std::size_t second;
  bool plain;
};
GapsAndPlain ScanGapsAndPlain(std::string_view text);

}  // namespace quillet::reader

#endif  // QUILLET_TOOLS_QLOG_READ_SCAN_H
