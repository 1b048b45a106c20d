// SPDX-License-Identifier: MIT
#include "frame.h"

namespace quillet::tools {
namespace {

// Takes one header field and the space after it.
bool SkipField(std::string_view* rest) {
  const std::size_t space = rest->find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  rest->remove_prefix(space + 1);
  return true;
}

// The structured data: "-" or one or more "[...]" elements, in which '\]'
// does not end an element.
bool SkipStructuredData(std::string_view* rest) {
  if (!rest->empty() && rest->front() == '-') {
    rest->remove_prefix(1);
  } else {
    while (!rest->empty() && rest->front() == '[') {
      std::size_t i = 1;
      while (i < rest->size() && (*rest)[i] != ']') i += (*rest)[i] == '\\' ? 2 : 1;
      if (i >= rest->size()) return false;
      rest->remove_prefix(i + 1);
    }
  }
  if (rest->empty()) return true;  // no message part
  if (rest->front() != ' ') return false;
  rest->remove_prefix(1);
  return true;
}

}  // namespace

bool ParseFrame(std::string_view frame, ShippedLine* out) {
  std::string_view rest = frame;
  // "<PRI>1" and the five fields after it: time, host, application, process, message id.
  if (rest.size() < 4 || rest.front() != '<') return false;
  const std::size_t close = rest.find('>');
  if (close == std::string_view::npos || close < 2 || close > 4) return false;
  for (std::size_t i = 1; i < close; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  rest.remove_prefix(close + 1);
  for (int field = 0; field < 6; ++field) {
    if (!SkipField(&rest)) return false;
  }
  if (!SkipStructuredData(&rest)) return false;
  // An RFC 5424 message may start with a UTF-8 byte order mark.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::size_t pathEnd = rest.find('\t');
  if (pathEnd == std::string_view::npos || pathEnd == 0) return false;
  const std::size_t offsetEnd = rest.find('\t', pathEnd + 1);
  if (offsetEnd == std::string_view::npos) return false;
  const std::string_view offset = rest.substr(pathEnd + 1, offsetEnd - pathEnd - 1);
  if (offset.empty() || offset.size() > 19) return false;
  std::uint64_t value = 0;
  for (char c : offset) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::string_view line = rest.substr(offsetEnd + 1);
  if (line.find('\n') != std::string_view::npos) return false;
  out->path = rest.substr(0, pathEnd);
  out->offset = value;
  out->line = line;
  return true;
}

}  // namespace quillet::tools
