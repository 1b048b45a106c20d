// SPDX-License-Identifier: MIT
// The code pages through iconv (glibc's converters).
#include <cerrno>

#include <iconv.h>

#include "code_page_platform.h"

namespace quillet::tools::code_page {

namespace {

static_assert(sizeof(wchar_t) == 4, "glibc's wchar_t holds a code point");

// One iconv step at `*in`: the code points of one character appended, or
// the reason it gave none. glibc's converters from these code pages keep
// no state between characters, so a character decoded here is the one a
// call over the whole text would give at this place.
enum class Step { kDecoded, kNotACharacter, kCutOff, kTooWide };

Step DecodeOneCharacter(iconv_t converter, char** in, std::size_t* inLeft, std::uint32_t* cp) {
  wchar_t wide;
  char* to = reinterpret_cast<char*>(&wide);
  std::size_t toLeft = sizeof wide;
  char* const from = *in;
  const std::size_t done = iconv(converter, in, inLeft, &to, &toLeft);
  const int reason = errno;
  if (*in != from && toLeft == 0) {
    *cp = static_cast<std::uint32_t>(wide);
    return Step::kDecoded;
  }
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  // Bytes taken for no code point: the whole-text way judges them.
  if (*in != from) return Step::kTooWide;
  if (done != static_cast<std::size_t>(-1)) return Step::kNotACharacter;
  if (reason == E2BIG) return Step::kTooWide;
  return reason == EINVAL ? Step::kCutOff : Step::kNotACharacter;
}

}  // namespace

// iconv asked for every byte alone, and for every byte it finds cut off
// alone (a lead byte, when it first comes) before every byte: what
// character the first byte starts when the second follows it. The texts
// are then decoded by look-ups, and iconv's answers stay the decoding.
bool StartsAlone(TextDecoder& decoder, unsigned first, std::uint32_t* entry) {
  char alone = static_cast<char>(first);
  char* in = &alone;
  std::size_t inLeft = 1;
  std::uint32_t cp = 0;
  const Step step = DecodeOneCharacter(static_cast<iconv_t>(decoder.converter), &in, &inLeft, &cp);
  if (step == Step::kCutOff) return false;
  *entry = step == Step::kDecoded ? MakeEntry(cp, 1) : kCareful << kKindShift;
  return true;
}

void AskRow(TextDecoder& decoder, unsigned first) {
  const iconv_t converter = static_cast<iconv_t>(decoder.converter);
  for (unsigned second = 0; second < 256; ++second) {
    char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
    char* in = pair;
    std::size_t inLeft = 2;
    std::uint32_t cp = 0;
    const bool decoded = DecodeOneCharacter(converter, &in, &inLeft, &cp) == Step::kDecoded;
    decoder.characters[second << 8 | first] =
        decoded ? MakeEntry(cp, 2 - inLeft) : kCareful << kKindShift;
  }
}
// The whole text through iconv, a buffer of code points at a time: the
// way for a character the table does not hold (one of several code points).
std::size_t DecodeThroughIconv(iconv_t converter, std::string_view text, bool last,
                               std::string* out) {
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  wchar_t wide[1024];
  char utf8[1024 * 4];
  while (inLeft > 0) {
    char* to = reinterpret_cast<char*>(wide);
    std::size_t toLeft = sizeof wide;
    const std::size_t done = iconv(converter, &in, &inLeft, &to, &toLeft);
    char* at = utf8;
    for (const wchar_t* w = wide; w < reinterpret_cast<wchar_t*>(to); ++w) {
      at = PutUtf8(static_cast<std::uint32_t>(*w), at);
    }
    out->append(utf8, static_cast<std::size_t>(at - utf8));
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A character cut off at the end of a piece waits for the next one.
    if (errno == EINVAL && !last) break;
    // A byte that starts no character (EILSEQ) or a character cut off at
    // the end of the text (EINVAL): one U+FFFD, and on after that byte.
    out->append(kReplacement);
    ++in;
    --inLeft;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  return text.size() - inLeft;
}

// One iconv step over the rest of the text, with the answer iconv gives
// over the whole text: one U+FFFD for a byte that starts no character, and
// on after that byte.
CarefulStep TakeCarefully(TextDecoder& decoder, std::string_view text, std::size_t at, bool last) {
  CarefulStep step;
  char* in = const_cast<char*>(text.data() + at);
  std::size_t inLeft = text.size() - at;
  std::uint32_t cp = 0;
  switch (DecodeOneCharacter(static_cast<iconv_t>(decoder.converter), &in, &inLeft, &cp)) {
    case Step::kDecoded:
      step.taken = text.size() - at - inLeft;
      step.length = static_cast<std::size_t>(PutUtf8(cp, step.utf8) - step.utf8);
      return step;
    case Step::kCutOff:
      if (!last) {
        step.kind = CarefulStep::kWait;
        return step;
      }
      break;
    case Step::kNotACharacter: break;
    case Step::kTooWide: step.kind = CarefulStep::kRest; return step;
  }
  Replacement(&step);
  return step;
}

std::size_t DecodeRest(TextDecoder& decoder, std::string_view text, bool last, std::string* out) {
  return DecodeThroughIconv(static_cast<iconv_t>(decoder.converter), text, last, out);
}

bool OpenConverter(TextDecoder* decoder, const char* iconvName, unsigned) {
  // Code points (UCS-4) out: see DecodeFromCodePage.
  const iconv_t converter = iconv_open("WCHAR_T", iconvName);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  decoder->converter = converter;
  return true;
}

void CloseConverter(TextDecoder* decoder) {
  if (decoder->converter != nullptr) iconv_close(static_cast<iconv_t>(decoder->converter));
  decoder->converter = nullptr;
}

}  // namespace quillet::tools::code_page
