// SPDX-License-Identifier: MIT
#include "charset.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <iconv.h>
#endif

namespace quillet::reader {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct CodePageName {
  std::string_view name;
  const char* iconvName;
  unsigned windowsCodePage;
};

constexpr CodePageName kCodePages[] = {
    {"gbk", "GBK", 936},           {"cp936", "GBK", 936},
    {"cp1252", "CP1252", 1252},    {"windows-1252", "CP1252", 1252},
    {"latin1", "ISO-8859-1", 28591}, {"iso-8859-1", "ISO-8859-1", 28591},
    {"utf-8", nullptr, 0},         {"utf8", nullptr, 0},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Valid UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

// The bytes a JSON string escapes: the controls, the quote, the backslash.
// Every byte of UTF-8 at or above 0x80 goes as it is.
struct EscapeBytes {
  unsigned char escaped[256] = {};
  constexpr EscapeBytes() {
    for (int b = 0; b < 0x20; ++b) escaped[b] = 1;
    escaped[static_cast<unsigned char>('"')] = 1;
    escaped[static_cast<unsigned char>('\\')] = 1;
  }
};
constexpr EscapeBytes kEscapeBytes;

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The top bit of each byte of `word` that JSON escapes, exact for the bytes
// below 0x80 from its low end up to the first that is not: subtracting
// from such a byte sets its top bit only if the byte was below what is
// taken away, or a byte under it was (which is then one of them too).
inline std::uint64_t EscapeBits(std::uint64_t word) {
  const std::uint64_t quote = word ^ kOnes * '"';
  const std::uint64_t backslash = word ^ kOnes * '\\';
  return ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & kHighBits;
}

// Eight bytes as one word, the first in its low byte.
inline std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline void StoreWord(std::uint64_t word, char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(p, &word, 8);
}

// Which byte of a word (not zero) holds its lowest set bit.
inline std::size_t LowestByte(std::uint64_t word) {
  std::uint32_t low = static_cast<std::uint32_t>(word);
  std::size_t bytes = 0;
  if (low == 0) {
    low = static_cast<std::uint32_t>(word >> 32);
    bytes = 4;
  }
  return bytes + static_cast<std::size_t>(__builtin_ctz(low)) / 8;
}

inline char* PutUtf8(std::uint32_t cp, char* at) {
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *at++ = static_cast<char>(0xC0 | cp >> 6);
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *at++ = static_cast<char>(0xE0 | cp >> 12);
    *at++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | cp >> 18);
    *at++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return at;
}

// The table holds, for every byte followed by every byte, the character
// the first one starts: its UTF-8 (up to three bytes, low byte first) and,
// in the top byte, what kind of start it is. A character of two bytes has
// there the length of its UTF-8 alone, so that the length needs no mask and
// any higher bit says the start is something else; its two low bits are
// both set for a pair of three bytes of UTF-8 and for nothing else, so that
// one mask over several entries tells whether all of them are such pairs.
constexpr unsigned kKindShift = 24;
constexpr std::uint32_t kOneByte = 0x10;  // a character of one byte; its UTF-8 length above
constexpr unsigned kOneByteLengthShift = 2;
constexpr std::uint32_t kThreeBytePairs = 3u << kKindShift;
constexpr std::uint32_t kCareful = 0x80;  // a start only the careful way can judge
constexpr std::uint32_t kUnasked = 0xC0;  // a lead byte whose row is not asked for yet

// Indexed second byte first: a little-endian load of the two bytes is the index.
inline std::size_t PairIndex(const unsigned char* p) {
  return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8;
}

std::uint32_t MakeEntry(std::uint32_t cp, std::size_t taken) {
  // Four bytes of UTF-8 (no such character in these code pages) are left
  // to the careful way.
  if (cp >= 0x10000 || taken < 1 || taken > 2) return kCareful << kKindShift;
  char utf8[4];
  const auto utf8Length = static_cast<std::uint32_t>(PutUtf8(cp, utf8) - utf8);
  std::uint32_t entry = 0;
  for (std::uint32_t i = 0; i < utf8Length; ++i) {
    entry |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])) << 8 * i;
  }
  const std::uint32_t kind =
      taken == 2 ? utf8Length : kOneByte | utf8Length << kOneByteLengthShift;
  return entry | kind << kKindShift;
}

// What the careful way makes of the start at one place: the UTF-8 of one
// character (or of U+FFFD) and how many bytes it took; or that the start is
// cut off by the end of a piece and waits for the next; or (Linux) that
// only iconv over the rest of the text can say.
struct CarefulStep {
  enum Kind { kCharacter, kWait, kRest } kind = kCharacter;
  std::size_t taken = 1;
  std::size_t length = 0;
  char utf8[8];
};

void Replacement(CarefulStep* step) {
  step->taken = 1;
  step->length = kReplacement.size();
  std::memcpy(step->utf8, kReplacement.data(), kReplacement.size());
}

#if defined(_WIN32)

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
CarefulStep TakeCarefully(TextDecoder& decoder, std::string_view text, std::size_t at,
                          bool last) {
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

#else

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
CarefulStep TakeCarefully(TextDecoder& decoder, std::string_view text, std::size_t at,
                          bool last) {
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
    case Step::kNotACharacter:
      break;
    case Step::kTooWide:
      step.kind = CarefulStep::kRest;
      return step;
  }
  Replacement(&step);
  return step;
}

#endif

// The table begins with every byte that is a character by itself (or no
// character at all), its entry the same whatever follows; the row of a byte
// that may start a character of two bytes is asked for when such a byte
// first comes, so that a text asks only for the rows it needs.
void StartCharacterTable(TextDecoder& decoder) {
  decoder.characters.assign(256 * 256, kUnasked << kKindShift);
  for (unsigned first = 0; first < 256; ++first) {
    std::uint32_t entry = 0;
    if (!StartsAlone(decoder, first, &entry)) continue;
    for (unsigned second = 0; second < 256; ++second) {
      decoder.characters[second << 8 | first] = entry;
    }
  }
  decoder.asciiAsItIs = true;
  constexpr std::uint32_t kItself = (kOneByte | 1 << kOneByteLengthShift) << kKindShift;
  for (std::uint32_t first = 0; first < 0x80; ++first) {
    if (decoder.characters[first] != (first | kItself)) decoder.asciiAsItIs = false;
  }
  decoder.pairsMayNeedEscape = false;
}

void BuildRow(TextDecoder& decoder, unsigned first) {
  AskRow(decoder, first);
  // A pair that decodes to a byte JSON escapes (none does in these code
  // pages) would keep the decoding loop from vouching for its output.
  for (std::size_t second = 0; second < 256; ++second) {
    const std::uint32_t entry = decoder.characters[second << 8 | first];
    if (entry >> kKindShift == 1 && kEscapeBytes.escaped[entry & 0xFF] != 0) {
      decoder.pairsMayNeedEscape = true;
    }
  }
}

// Puts the character of a table entry whose UTF-8 is `length` bytes. Where
// the entry's bytes lie in memory low byte first, one store of all four does
// it (there is room past the last character, and what lands past this one
// is written over by the next).
inline char* PutEntry(std::uint32_t entry, std::uint32_t length, char* put) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(put, &entry, 4);
#else
  put[0] = static_cast<char>(entry);
  put[1] = static_cast<char>(entry >> 8);
  put[2] = static_cast<char>(entry >> 16);
#endif
  return put + length;
}

// At least `room` bytes of `out`'s storage from `put` on. The storage only
// grows (it is reused text after text), and only by what the text at hand
// may need, so that a long text touches no more memory than it fills.
inline char* WithRoom(std::string* out, char* put, std::size_t room) {
  const auto offset = static_cast<std::size_t>(put - out->data());
  if (out->size() - offset < room) out->resize(offset + room);
  return out->data() + offset;
}

// A character at a time from the table, straight into `out`'s storage, a
// block of the text at a time with room for its largest decoding (three
// bytes of UTF-8 for each byte). A run of ASCII goes as it is, up to eight
// bytes in one copy; a run of characters of two bytes goes four at a time
// while they are all three bytes of UTF-8, then one at a time; anything else
// goes a character at a time: a look-up for a character of two bytes or one, the
// last byte of the text taken only if it is a character by itself, and what
// the table does not hold the careful way (a lead byte's row not asked for
// yet is asked for, and the look-up made again).
//
// On the way it notes whether any byte it puts is one JSON escapes, so that
// `*escapeFree` can spare the escaper a second pass: the table's characters
// of two bytes are UTF-8 above U+007F (or the table says otherwise), and
// U+FFFD is too; only ASCII and the bytes of one-byte characters are looked
// at.
std::size_t DecodeFromCodePage(TextDecoder& decoder, std::string_view text, bool last,
                               std::string* out, std::size_t* length, bool* escapeFree) {
  if (decoder.characters.empty()) StartCharacterTable(decoder);
  const std::uint32_t* const table = decoder.characters.data();
  const bool asciiAsItIs = decoder.asciiAsItIs;
  unsigned escapes = decoder.pairsMayNeedEscape ? 1 : 0;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  constexpr std::size_t kBlock = 4096;
  char* put = out->data();
  std::size_t at = 0;
  while (at < size) {
    const std::size_t stop = size - at > kBlock ? at + kBlock : size;
    put = WithRoom(out, put, 3 * (stop - at) + 8);
    while (at < stop) {
      const unsigned char b = bytes[at];
      if (b < 0x80 && asciiAsItIs) {
        if (size < 8) {
          escapes |= kEscapeBytes.escaped[b];
          *put++ = static_cast<char>(b);
          at += 1;
          continue;
        }
        // The run of ASCII from here, up to eight bytes of it, in one copy;
        // near the end of the text, its last eight bytes moved down to here.
        const std::uint64_t word = size - at >= 8
                                       ? LoadWord(bytes + at)
                                       : LoadWord(bytes + size - 8) >> 8 * (8 - (size - at));
        const std::uint64_t high = word & kHighBits;
        std::size_t count = high == 0 ? 8 : LowestByte(high);
        if (count > stop - at) count = stop - at;
        const std::uint64_t run =
            count == 8 ? kHighBits : kHighBits & ((std::uint64_t{1} << 8 * count) - 1);
        escapes |= (EscapeBits(word) & run) != 0 ? 1 : 0;
        StoreWord(word, put);
        put += count;
        at += count;
        continue;
      }
      // A run of characters of two bytes: those whose UTF-8 is three bytes
      // (the Chinese characters of GBK) four at a time, at fixed places, where
      // eight bytes from 0x80 up begin it; short runs between ASCII, and the
      // rest of a long one, a character at a time.
      const std::size_t runStart = at;
      if (stop - at >= 8 && (LoadWord(bytes + at) & kHighBits) == kHighBits) {
        do {
          const std::uint32_t e0 = table[PairIndex(bytes + at)];
          const std::uint32_t e1 = table[PairIndex(bytes + at + 2)];
          const std::uint32_t e2 = table[PairIndex(bytes + at + 4)];
          const std::uint32_t e3 = table[PairIndex(bytes + at + 6)];
          if ((e0 & e1 & e2 & e3 & kThreeBytePairs) != kThreeBytePairs) break;
          PutEntry(e0, 3, put);
          PutEntry(e1, 3, put + 3);
          PutEntry(e2, 3, put + 6);
          PutEntry(e3, 3, put + 9);
          put += 12;
          at += 8;
        } while (stop - at >= 8);
      }
      while (stop - at >= 2 && bytes[at] >= 0x80) {
        const std::uint32_t entry = table[PairIndex(bytes + at)];
        const std::uint32_t kind = entry >> kKindShift;
        if (kind >= kOneByte) break;
        put = PutEntry(entry, kind, put);
        at += 2;
      }
      if (at != runStart) continue;
      const bool lastByte = at + 1 == size;
      const std::uint32_t entry = table[lastByte ? b : PairIndex(bytes + at)];
      const std::uint32_t kind = entry >> kKindShift;
      if (kind < kOneByte && !lastByte) {
        put = PutEntry(entry, kind, put);
        at += 2;
        continue;
      }
      if ((kind & kOneByte) != 0) {
        const std::uint32_t utf8Length = kind >> kOneByteLengthShift & 3;
        if (utf8Length == 1) escapes |= kEscapeBytes.escaped[entry & 0xFF];
        put = PutEntry(entry, utf8Length, put);
        at += 1;
        continue;
      }
      if (kind == kUnasked) {
        BuildRow(decoder, b);
        if (decoder.pairsMayNeedEscape) escapes = 1;
        continue;
      }
      const CarefulStep step = TakeCarefully(decoder, text, at, last);
      if (step.kind == CarefulStep::kWait) break;
#if !defined(_WIN32)
      if (step.kind == CarefulStep::kRest) {
        out->resize(static_cast<std::size_t>(put - out->data()));
        at += DecodeThroughIconv(static_cast<iconv_t>(decoder.converter), text.substr(at), last,
                                 out);
        *length = out->size();
        *escapeFree = false;
        return at;
      }
#endif
      put = WithRoom(out, put, step.length + 3 * (stop - at) + 8);
      for (std::size_t i = 0; i < step.length; ++i) {
        escapes |= kEscapeBytes.escaped[static_cast<unsigned char>(step.utf8[i])];
      }
      std::memcpy(put, step.utf8, step.length);
      put += step.length;
      at += step.taken;
    }
    if (at < stop) break;  // a start that waits for the next piece
  }
  *length = static_cast<std::size_t>(put - out->data());
  *escapeFree = escapes == 0;
  return at;
}

}  // namespace

bool OpenTextDecoder(std::string_view name, TextDecoder* decoder) {
  for (const CodePageName& known : kCodePages) {
    if (!EqualsIgnoringCase(name, known.name)) continue;
    decoder->utf8Only = known.iconvName == nullptr;
    decoder->codePage = known.windowsCodePage;
#if !defined(_WIN32)
    if (!decoder->utf8Only) {
      // Code points (UCS-4) out: see DecodeFromCodePage.
      const iconv_t converter = iconv_open("WCHAR_T", known.iconvName);
      if (converter == reinterpret_cast<iconv_t>(-1)) return false;
      decoder->converter = converter;
    }
#endif
    return true;
  }
  return false;
}

void CloseTextDecoder(TextDecoder* decoder) {
#if !defined(_WIN32)
  if (decoder->converter != nullptr) iconv_close(static_cast<iconv_t>(decoder->converter));
#endif
  decoder->converter = nullptr;
}

namespace {

#if !defined(__SSE2__)

// Whether the bytes at `p` (three of them readable) start a valid character
// of two or three bytes: by masks over the bytes taken as one word, since
// text that is not mostly ASCII is mostly such characters, one after the
// other. 0 for anything else, which the byte-wise check judges.
inline std::size_t ShortSequenceLength(const unsigned char* p) {
  const std::uint32_t word = p[0] | static_cast<std::uint32_t>(p[1]) << 8 |
                             static_cast<std::uint32_t>(p[2]) << 16;
  // 110xxxxx 10xxxxxx, and not C0 or C1 (an overlong form).
  if ((word & 0xC0E0) == 0x80C0) return (word & 0x1E) != 0 ? 2 : 0;
  // 1110xxxx 10xxxxxx 10xxxxxx. The low four bits of the first byte and
  // the top payload bit of the second pick one bit of a mask: 0 is the
  // overlong E0 80..9F, 27 the surrogates ED A0..BF.
  if ((word & 0xC0C0F0) == 0x8080E0) {
    const unsigned pick = (word & 0x0F) << 1 | (word >> 13 & 1);
    return (0xF7FFFFFEu >> pick & 1) != 0 ? 3 : 0;
  }
  return 0;
}

// Byte by byte, with words of ASCII and runs of short characters skipped.
bool IsValidUtf8ByWords(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    // ASCII eight bytes at a time, and up to the first byte that is not.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t high = word & 0x8080808080808080u;
      if (high == 0) {
        p += 8;
        continue;
      }
      p += LowestByte(high);
    }
    // A run of characters of two or three bytes, without going back to
    // the ASCII words between them (ASCII in the last bytes stays byte-wise).
    if (*p >= 0xC2 && end - p >= 3) {
      std::size_t length = ShortSequenceLength(p);
      if (length != 0) {
        do {
          p += length;
        } while (end - p >= 3 && *p >= 0xC2 && (length = ShortSequenceLength(p)) != 0);
        continue;
      }
    }
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
    } else if (b < 0xC2) {
      return false;
    } else if (b < 0xE0) {
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (b < 0xF0) {
      // No overlong form (E0 80..9F) and no surrogate (ED A0..BF).
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2]) ||
          (b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F)) {
        return false;
      }
      p += 3;
    } else if (b < 0xF5) {
      // No overlong form (F0 80..8F), nothing above U+10FFFF (F4 90..).
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]) ||
          (b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) {
        return false;
      }
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

bool CheckUtf8(std::string_view text, bool* escapeFree) {
  *escapeFree = false;  // not looked for here
  return IsValidUtf8ByWords(text);
}

#else

inline __m128i Bytes(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// The faults of one window of sixteen bytes, given the three bytes before
// each place (`before1` the one just before): 0xFF at each byte that is
// not where UTF-8 puts it. Every byte from 0x80 up is a continuation byte
// exactly where a lead byte before wants one (one after C2..DF, two after
// E0..EF, three after F0..F4), so each lead byte is followed by its own and
// nothing else; and C0, C1 and F5..FF are never. The compares of the bytes
// are signed, in which 0x80..0xFF are the negative bytes, in order.
// 0 at each place where no lead byte before wants a continuation byte.
inline __m128i ContinuationWanted(__m128i before1, __m128i before2, __m128i before3) {
  return _mm_or_si128(
      _mm_subs_epu8(before1, Bytes(0xBF)),
      _mm_or_si128(_mm_subs_epu8(before2, Bytes(0xDF)), _mm_subs_epu8(before3, Bytes(0xEF))));
}

inline __m128i Utf8Faults(__m128i bytes, __m128i before1, __m128i before2, __m128i before3) {
  const __m128i wants = ContinuationWanted(before1, before2, before3);
  const __m128i misplaced = _mm_xor_si128(_mm_cmpeq_epi8(wants, _mm_setzero_si128()),
                                          _mm_cmpgt_epi8(bytes, Bytes(0xBF)));
  const __m128i never = _mm_or_si128(
      _mm_cmpeq_epi8(_mm_and_si128(bytes, Bytes(0xFE)), Bytes(0xC0)),
      _mm_cmpeq_epi8(_mm_max_epu8(bytes, Bytes(0xF5)), bytes));
  return _mm_or_si128(misplaced, never);
}

// The second bytes of E0, ED, F0 and F4 out of their narrower ranges (an
// overlong form, a surrogate, above U+10FFFF), as 0xFF.
inline __m128i NarrowRangeFaults(__m128i bytes, __m128i before1) {
  return _mm_or_si128(
      _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xE0)),
                                 _mm_cmplt_epi8(bytes, Bytes(0xA0))),
                   _mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xED)),
                                 _mm_cmpgt_epi8(bytes, Bytes(0x9F)))),
      _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xF0)),
                                 _mm_cmplt_epi8(bytes, Bytes(0x90))),
                   _mm_and_si128(_mm_cmpeq_epi8(before1, Bytes(0xF4)),
                                 _mm_cmpgt_epi8(bytes, Bytes(0x8F)))));
}

// 0xFF after each E0, ED, F0 and F4 (and after FD, which never begins a
// character anyway): the only lead bytes whose second byte has a narrower
// range, which few texts hold (Chinese, Cyrillic and accented Latin none).
inline __m128i NarrowRangeLeads(__m128i before1) {
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(before1, Bytes(0xEF)), Bytes(0xE0)),
                      _mm_or_si128(_mm_cmpeq_epi8(before1, Bytes(0xED)),
                                   _mm_cmpeq_epi8(before1, Bytes(0xF4))));
}

// 0xFF at each byte a JSON string escapes: below 0x20, the quote, the
// backslash.
inline __m128i EscapedBytes(__m128i bytes) {
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, Bytes(0x1F)), bytes),
                      _mm_or_si128(_mm_cmpeq_epi8(bytes, Bytes('"')),
                                   _mm_cmpeq_epi8(bytes, Bytes('\\'))));
}

// Sixteen bytes at a time, each window judged with the three bytes before
// each of its places loaded as they lie, and the last window a load that
// ends where the text does (the bytes it takes again judged the same
// again). A text too short for that is judged in a copy with ASCII around
// it, so nothing outside a text is read. A fault of structure ends the
// check at its window: a text that is not UTF-8 (GBK, say) is most often
// turned away in its first.
bool CheckUtf8(std::string_view text, bool* escapeFree) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const auto load = [](const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  // The faults seen by the structure end the check at once; those of the
  // narrow ranges, and the bytes to escape, are gathered for the end.
  __m128i escapes = _mm_setzero_si128(), narrow = _mm_setzero_si128();
  const auto judge = [&](__m128i v, __m128i b1, __m128i b2, __m128i b3) {
    escapes = _mm_or_si128(escapes, EscapedBytes(v));
    // A window of ASCII is at fault only where a lead byte before it wants more.
    if (_mm_movemask_epi8(v) == 0) {
      return _mm_movemask_epi8(
                 _mm_cmpeq_epi8(ContinuationWanted(b1, b2, b3), _mm_setzero_si128())) == 0xFFFF;
    }
    if (_mm_movemask_epi8(NarrowRangeLeads(b1)) != 0) {
      narrow = _mm_or_si128(narrow, NarrowRangeFaults(v, b1));
    }
    return _mm_movemask_epi8(Utf8Faults(v, b1, b2, b3)) == 0;
  };
  // A text of a code page that begins with a character of two bytes (GBK,
  // say) is most often turned away by its first two, before any window.
  if (size >= 2 && bytes[0] >= 0x80 &&
      (bytes[0] < 0xC2 || bytes[0] > 0xF4 || (bytes[1] & 0xC0) != 0x80)) {
    return false;
  }
  if (size < 19) {
    // The text from the 17th byte of a copy, 'a's before and after it.
    alignas(16) unsigned char copy[48];
    std::memset(copy, 'a', sizeof copy);
    if (size != 0) std::memcpy(copy + 16, bytes, size);
    for (const unsigned char* p = copy + 16; p < copy + 16 + size; p += 16) {
      if (!judge(load(p), load(p - 1), load(p - 2), load(p - 3))) return false;
    }
  } else {
    const __m128i first = load(bytes);
    if (!judge(first, _mm_slli_si128(first, 1), _mm_slli_si128(first, 2),
               _mm_slli_si128(first, 3))) {
      return false;
    }
    std::size_t at = 16;
    for (; size - at >= 16; at += 16) {
      const unsigned char* p = bytes + at;
      if (!judge(load(p), load(p - 1), load(p - 2), load(p - 3))) return false;
    }
    if (at < size) {
      const unsigned char* p = bytes + size - 16;
      if (!judge(load(p), load(p - 1), load(p - 2), load(p - 3))) return false;
    }
  }
  // A character the end cuts off: a lead byte among the last three that
  // wants more bytes than are left.
  if (size >= 1 && bytes[size - 1] >= 0xC0) return false;
  if (size >= 2 && bytes[size - 2] >= 0xE0) return false;
  if (size >= 3 && bytes[size - 3] >= 0xF0) return false;
  if (_mm_movemask_epi8(narrow) != 0) return false;
  *escapeFree = _mm_movemask_epi8(escapes) == 0;
  return true;
}

#endif

}  // namespace

bool IsValidUtf8(std::string_view text) {
  bool escapeFree = false;
  return CheckUtf8(text, &escapeFree);
}

namespace {

// How many bytes at the end of `text` are the start of a UTF-8 sequence
// that goes on past it.
std::size_t CutUtf8Sequence(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned char b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Valid sequences as they are, every other byte as U+FFFD.
void ReplaceInvalidUtf8(std::string_view text, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    const std::size_t length = Utf8SequenceLength(p, left);
    if (length == 0) {
      out->append(kReplacement);
      ++p;
      --left;
    } else {
      out->append(reinterpret_cast<const char*>(p), length);
      p += length;
      left -= length;
    }
  }
}

}  // namespace

namespace {

std::string_view DecodePiece(TextDecoder& decoder, std::string_view piece, bool last,
                             std::string* scratch, std::size_t* used, bool* escapeFree) {
  *escapeFree = false;
  const std::size_t end = last ? piece.size() : piece.size() - CutUtf8Sequence(piece);
  if (CheckUtf8(piece.substr(0, end), escapeFree)) {
    *used = end;
    return piece.substr(0, end);
  }
  if (decoder.utf8Only) {
    scratch->clear();
    ReplaceInvalidUtf8(piece.substr(0, end), scratch);
    *used = end;
    return *scratch;
  }
  std::size_t length = 0;
  *used = DecodeFromCodePage(decoder, piece, last, scratch, &length, escapeFree);
  return std::string_view(scratch->data(), length);
}

}  // namespace

std::string_view AsUtf8(TextDecoder& decoder, std::string_view text, std::string* scratch) {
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

}  // namespace quillet::reader
