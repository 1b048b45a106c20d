// SPDX-License-Identifier: MIT
// Decoding from a code page the user names (GBK, CP1252, Latin-1) into
// UTF-8, by a table of what the code page makes of every pair of bytes,
// asked of the platform's converter as the bytes first come (iconv on
// Linux, the Win32 code-page calls on Windows: code_page_posix.cpp,
// code_page_win32.cpp); bytes that do not decode become U+FFFD.
#ifndef QUILLET_TOOLS_QLOG_READ_CODE_PAGE_H
#define QUILLET_TOOLS_QLOG_READ_CODE_PAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::tools {

constexpr char kDefaultCodePage[] = "gbk";
// The names FindCodePage takes, for the usage text.
constexpr char kCodePageNames[] = "gbk (cp936), cp1252, latin1 (iso-8859-1), utf-8";

struct TextDecoder {
  bool utf8Only = false;  // "utf-8": nothing else to decode from
  // Every text is the code page's, also one that is valid UTF-8 (which
  // the code page may well make: GBK's 彤尾 is CD AE CE B2, UTF-8's "ͮβ").
  bool always = false;
  unsigned codePage = 0;      // Windows: the code page number
  void* converter = nullptr;  // Linux: the iconv descriptor
  // What the code page makes of every byte followed by every byte, asked
  // of iconv (Linux) or MultiByteToWideChar (Windows): every byte alone when
  // the first text that is not UTF-8 comes, a lead byte before every byte
  // when that lead byte first comes (see code_page.cpp).
  std::vector<std::uint32_t> characters;
  bool asciiAsItIs = false;         // each byte below 0x80 is that character, whatever follows
  bool pairsMayNeedEscape = false;  // some pair decodes to a byte JSON escapes
};

// Opens the decoder for a code page named in any case; false for a name
// it does not know.
bool OpenTextDecoder(std::string_view name, TextDecoder* decoder);
void CloseTextDecoder(TextDecoder* decoder);

// `text` decoded from the code page into `out`'s storage (reused, and may
// hold more: `*length` bytes of it are the decoding); returns the bytes of
// `text` taken, all of them when `last`, else up to a character the end
// cuts in two. `*escapeFree` as for CheckUtf8.
std::size_t DecodeFromCodePage(TextDecoder& decoder, std::string_view text, bool last,
                               std::string* out, std::size_t* length, bool* escapeFree);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_CODE_PAGE_H
