// SPDX-License-Identifier: MIT
// Text of a quillet log as UTF-8. The library writes 8-bit text in whatever
// encoding its host used: valid UTF-8 passes as it is, anything else is
// decoded from a code page the user names, and bytes that still do not
// decode become U+FFFD. iconv does the decoding on Linux, the Win32
// code-page calls on Windows.
#ifndef QUILLET_TOOLS_QLOG_READ_CHARSET_H
#define QUILLET_TOOLS_QLOG_READ_CHARSET_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::reader {

constexpr char kDefaultCodePage[] = "gbk";
// The names FindCodePage takes, for the usage text.
constexpr char kCodePageNames[] = "gbk (cp936), cp1252, latin1 (iso-8859-1), utf-8";

struct TextDecoder {
  bool utf8Only = false;  // "utf-8": nothing else to decode from
  unsigned codePage = 0;  // Windows: the code page number
  void* converter = nullptr;  // Linux: the iconv descriptor
  // What the code page makes of every byte followed by every byte, asked
  // of iconv (Linux) or MultiByteToWideChar (Windows): every byte alone when
  // the first text that is not UTF-8 comes, a lead byte before every byte
  // when that lead byte first comes (see charset.cpp).
  std::vector<std::uint32_t> characters;
  bool asciiAsItIs = false;  // each byte below 0x80 is that character, whatever follows
  bool pairsMayNeedEscape = false;  // some pair decodes to a byte JSON escapes
};

// Opens the decoder for a code page named in any case; false for a name
// it does not know.
bool OpenTextDecoder(std::string_view name, TextDecoder* decoder);
void CloseTextDecoder(TextDecoder* decoder);

bool IsValidUtf8(std::string_view text);

// `text` as UTF-8: `text` itself when it is valid UTF-8, else its decoding,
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

}  // namespace quillet::reader

#endif  // QUILLET_TOOLS_QLOG_READ_CHARSET_H
