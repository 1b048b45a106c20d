// SPDX-License-Identifier: MIT
// The frame a shipper sends for each line of a log file: an RFC 5424
// header ("<14>1 - HOSTNAME quillet - - - "), then "PATH\tOFFSET\tLINE",
// the line without its LF (a CR before it stays). The header's host name
// is for reading only: a line's copy is chosen by the listener it came in
// on, never by what the frame says.
#ifndef QUILLET_TOOLS_COLLECT_FRAME_H
#define QUILLET_TOOLS_COLLECT_FRAME_H

#include <cstdint>
#include <string_view>

namespace quillet::tools {

struct ShippedLine {
  std::string_view path;  // as the host names its file, '/' or '\' between folders
  std::uint64_t offset = 0;
  std::string_view line;
};

// False when `frame` is not such a frame (the line may hold any byte but LF).
bool ParseFrame(std::string_view frame, ShippedLine* out);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_COLLECT_FRAME_H
