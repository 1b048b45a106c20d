// SPDX-License-Identifier: MIT
// Text of a quillet log as UTF-8. The library writes 8-bit text in whatever
// encoding its host used: valid UTF-8 passes as it is (utf8_check.h),
// anything else is decoded from a code page the user names (code_page.h),
// and bytes that still do not decode become U+FFFD.
#ifndef QUILLET_TOOLS_QLOG_READ_CHARSET_H
#define QUILLET_TOOLS_QLOG_READ_CHARSET_H

#include <cstddef>
#include <string>
#include <string_view>

#include "code_page.h"
#include "utf8_check.h"

namespace quillet::tools {

// `text` as UTF-8: `text` itself when it is valid UTF-8 (and the decoder
// is not `always` the code page's), else its decoding,
// made in `scratch`'s storage (which is reused, and may hold more than the
// decoding: only the view returned is the text).
std::string_view AsUtf8(TextDecoder& decoder, std::string_view text, std::string* scratch);

// The same, and whether the UTF-8 is known to hold no byte that a JSON
// string escapes: true only where every byte was looked at, by the UTF-8
// check (where it takes sixteen bytes at a time with SSE2) or by the
// decoding; false says nothing.
std::string_view AsUtf8NotingEscapes(TextDecoder& decoder, std::string_view text,
                                     std::string* scratch, bool* escapeFree);

// The same for one piece of a text too long to be held whole, each piece
// judged on its own; a character that the end of the piece cuts in two is
// left out (unless it is the `last` piece), to go before the next piece:
// `used` counts the bytes of `piece` that were taken.
std::string_view PieceAsUtf8(TextDecoder& decoder, std::string_view piece, bool last,
                             std::string* scratch, std::size_t* used);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_CHARSET_H
