// SPDX-License-Identifier: MIT
#include "code_page.h"

#include <cctype>
#include <cstring>

#include "code_page_platform.h"
#include "escape.h"
#include "words.h"

namespace quillet::tools {

namespace code_page {
namespace {

struct CodePageName {
  std::string_view name;
  const char* iconvName;
  unsigned windowsCodePage;
};

constexpr CodePageName kCodePages[] = {
    {"gbk", "GBK", 936},
    {"cp936", "GBK", 936},
    {"cp1252", "CP1252", 1252},
    {"windows-1252", "CP1252", 1252},
    {"latin1", "ISO-8859-1", 28591},
    {"iso-8859-1", "ISO-8859-1", 28591},
    {"utf-8", nullptr, 0},
    {"utf8", nullptr, 0},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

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
    if (entry >> kKindShift == 1 && kJsonEscapes.escaped[entry & 0xFF] != 0) {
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

}  // namespace
}  // namespace code_page

using namespace code_page;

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
          escapes |= kJsonEscapes.escaped[b];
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
        escapes |= (AsciiEscapeBits(word) & run) != 0 ? 1 : 0;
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
        if (utf8Length == 1) escapes |= kJsonEscapes.escaped[entry & 0xFF];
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
      if (step.kind == CarefulStep::kRest) {
        out->resize(static_cast<std::size_t>(put - out->data()));
        at += DecodeRest(decoder, text.substr(at), last, out);
        *length = out->size();
        *escapeFree = false;
        return at;
      }
      put = WithRoom(out, put, step.length + 3 * (stop - at) + 8);
      for (std::size_t i = 0; i < step.length; ++i) {
        escapes |= kJsonEscapes.escaped[static_cast<unsigned char>(step.utf8[i])];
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

bool OpenTextDecoder(std::string_view name, TextDecoder* decoder) {
  for (const CodePageName& known : kCodePages) {
    if (!EqualsIgnoringCase(name, known.name)) continue;
    decoder->utf8Only = known.iconvName == nullptr;
    decoder->codePage = known.windowsCodePage;
    return decoder->utf8Only || OpenConverter(decoder, known.iconvName, known.windowsCodePage);
  }
  return false;
}

void CloseTextDecoder(TextDecoder* decoder) { CloseConverter(decoder); }

}  // namespace quillet::tools
