// SPDX-License-Identifier: MIT
#include "level_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quillet::tools {

namespace {

// Only `a` is raised to capitals, so `b` must already be in them, as kLevelNames is. Both must end
// together: "in" and "info" do not match "INF".
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

bool ParseLevelText(const std::string& text, int* level) {
  for (int i = 0; i < kLevelNameCount; ++i) {
    if (EqualsIgnoringCase(text, kLevelNames[i])) {
      *level = i;
      return true;
    }
  }
  const std::size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // strtol would skip leading blanks, so a digit is required right after the optional sign: " 5",
  // "-" and "" are refused here.
  if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // A long can be wider than an int, hence the range test besides errno; `*end` refuses "5x".
  if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
  *level = static_cast<int>(value);
  return true;
}

}  // namespace quillet::tools
