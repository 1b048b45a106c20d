// SPDX-License-Identifier: MIT
// The JSON strings qlog-read writes are escaped here, byte by byte exact
// for every value: the escapes are few and fixed (escape.h), so a small
// writer of our own is both simpler and faster than a general JSON library.
#ifndef QUILLET_TOOLS_QLOG_READ_JSON_H
#define QUILLET_TOOLS_QLOG_READ_JSON_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block.h"

namespace quillet::tools {

// The most bytes one input byte becomes inside a JSON string ("\u001F").
constexpr std::size_t kMaxEscapedSize = 6;

// Writes `utf8` (valid UTF-8) at `at` as the inside of a JSON string: '"'
// and '\\' after a backslash, a backspace as \u2408 (its sign, which lnav
// can show), the other control bytes 0x00-0x1F as \t \n \f \r or \u00XX,
// every other byte as it is. `at` has room for
// kMaxEscapedSize bytes per byte of `utf8`; returns the end of what it wrote.
char* PutEscaped(char* at, std::string_view utf8);

// The same, appended to `block`.
void AppendEscaped(Block* block, std::string_view utf8);

// The decimal digits of `number` at `at` (up to 20 bytes); returns their end.
char* PutDecimal(char* at, std::int64_t number);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_JSON_H
