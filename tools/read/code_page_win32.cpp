// SPDX-License-Identifier: MIT
// The code pages of Windows through MultiByteToWideChar.
#include <windows.h>

#include "code_page_platform.h"

namespace quillet::tools::code_page {

namespace {

// One character of the code page at `p`, in UTF-8, or 0.
std::size_t CharacterUtf8(unsigned codePage, const char* p, int length, char (&utf8)[8],
                          int* wideLength = nullptr) {
  wchar_t wide[2];
  const int wideUsed = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, p, length, wide, 2);
  if (wideUsed <= 0) return 0;
  if (wideLength != nullptr) *wideLength = wideUsed;
  const int utf8Length =
      WideCharToMultiByte(CP_UTF8, 0, wide, wideUsed, utf8, sizeof utf8, nullptr, nullptr);
  return utf8Length > 0 ? static_cast<std::size_t>(utf8Length) : 0;
}

std::uint32_t EntryOf(unsigned codePage, const char* p, int length) {
  char utf8[8];
  int wideLength = 0;
  const std::size_t utf8Length = CharacterUtf8(codePage, p, length, utf8, &wideLength);
  // One UTF-16 unit that is no surrogate: one code point below U+10000.
  if (utf8Length == 0 || wideLength != 1 || utf8Length > 3) return kCareful << kKindShift;
  std::uint32_t cp = static_cast<unsigned char>(utf8[0]);
  if (utf8Length == 2) cp = (cp & 0x1F) << 6 | (utf8[1] & 0x3F);
  if (utf8Length == 3) cp = (cp & 0x0F) << 12 | (utf8[1] & 0x3F) << 6 | (utf8[2] & 0x3F);
  return MakeEntry(cp, static_cast<std::size_t>(length));
}

}  // namespace

// MultiByteToWideChar asked for every byte that is not a lead byte, and
// for every lead byte (when it first comes) before every byte: the table
// then decodes a character at a time as the code page does, for a byte
// that does not decode one U+FFFD and on after it. The code pages offered
// keep no state between characters, so this is what one call over a whole
// text that decodes gives.
bool StartsAlone(TextDecoder& decoder, unsigned first, std::uint32_t* entry) {
  if (first >= 0x80 && IsDBCSLeadByteEx(decoder.codePage, static_cast<BYTE>(first))) return false;
  const char alone = static_cast<char>(first);
  *entry = EntryOf(decoder.codePage, &alone, 1);
  return true;
}

void AskRow(TextDecoder& decoder, unsigned first) {
  for (unsigned second = 0; second < 256; ++second) {
    const char both[2] = {static_cast<char>(first), static_cast<char>(second)};
    decoder.characters[second << 8 | first] = EntryOf(decoder.codePage, both, 2);
  }
}
// A lead byte and the byte after it as one character if they make one,
// else the byte alone, else U+FFFD; a lead byte at the end of a piece waits.
CarefulStep TakeCarefully(TextDecoder& decoder, std::string_view text, std::size_t at, bool last) {
  CarefulStep step;
  const char* const p = text.data() + at;
  const unsigned char b = static_cast<unsigned char>(*p);
  const bool lead = b >= 0x80 && IsDBCSLeadByteEx(decoder.codePage, b);
  if (lead && at + 1 == text.size() && !last) {
    step.kind = CarefulStep::kWait;
    return step;
  }
  if (lead && at + 1 < text.size()) {
    step.length = CharacterUtf8(decoder.codePage, p, 2, step.utf8);
    if (step.length != 0) {
      step.taken = 2;
      return step;
    }
  }
  step.length = CharacterUtf8(decoder.codePage, p, 1, step.utf8);
  if (step.length == 0) Replacement(&step);
  return step;
}

std::size_t DecodeRest(TextDecoder&, std::string_view, bool, std::string* out) {
  // The careful way here always judges one character; never asked.
  out->append(kReplacement);
  return 1;
}

bool OpenConverter(TextDecoder* decoder, const char*, unsigned windowsCodePage) {
  decoder->codePage = windowsCodePage;
  return true;
}

void CloseConverter(TextDecoder* decoder) { decoder->converter = nullptr; }

}  // namespace quillet::tools::code_page
