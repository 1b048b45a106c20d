// SPDX-License-Identifier: MIT
#include "charset.h"

#include "utf8_check.h"
#include "utf8_check_inline.h"

namespace quillet::tools {

namespace {

// Flattened: the check and the decoding in one loop body, as every text takes it.
[[gnu::flatten]] std::string_view DecodePiece(TextDecoder& decoder, std::string_view piece,
                                              bool last, std::string* scratch, std::size_t* used,
                                              bool* escapeFree) {
  *escapeFree = false;
  // utf8Only outranks always, because OpenTextDecoder opens no converter for UTF-8 and the
  // character table would have nothing to ask.
  if (decoder.always && !decoder.utf8Only) {
    // Said to be the code page's, whatever UTF-8 it looks like.
    std::size_t length = 0;
    *used = DecodeFromCodePage(decoder, piece, last, scratch, &length, escapeFree);
    return std::string_view(scratch->data(), length);
  }
  // A sequence cut by the end must not fail the check: ten bytes ending in E4 BD, two thirds of a
  // character, give an end of 8.
  const std::size_t end = last ? piece.size() : piece.size() - CutUtf8Sequence(piece);
  if (utf8_check::CheckUtf8Inline(piece.substr(0, end), escapeFree)) {
    *used = end;
    // This view points into the caller's bytes, not scratch, so it lasts only as long as they do.
    return piece.substr(0, end);
  }
  if (decoder.utf8Only) {
    scratch->clear();
    ReplaceInvalidUtf8(piece.substr(0, end), scratch);
    *used = end;
    return *scratch;
  }
  // The whole piece goes in, not just up to end: that cut was judged as UTF-8, and the code page
  // finds its own.
  std::size_t length = 0;
  *used = DecodeFromCodePage(decoder, piece, last, scratch, &length, escapeFree);
  return std::string_view(scratch->data(), length);
}

}  // namespace

std::string_view AsUtf8(TextDecoder& decoder, std::string_view text, std::string* scratch) {
  // DecodePiece writes through both pointers unconditionally; with last true nothing is held back,
  // so the count can be dropped.
  std::size_t used = 0;
  bool escapeFree = false;
  return DecodePiece(decoder, text, true, scratch, &used, &escapeFree);
}

std::string_view AsUtf8NotingEscapes(TextDecoder& decoder, std::string_view text,
                                     std::string* scratch, bool* escapeFree) {
  std::size_t used = 0;
  return DecodePiece(decoder, text, true, scratch, &used, escapeFree);
}

std::string_view PieceAsUtf8(TextDecoder& decoder, std::string_view piece, bool last,
                             std::string* scratch, std::size_t* used) {
  bool escapeFree = false;
  return DecodePiece(decoder, piece, last, scratch, used, &escapeFree);
}

}  // namespace quillet::tools
