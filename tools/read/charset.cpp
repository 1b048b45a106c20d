// SPDX-License-Identifier: MIT
#include "charset.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

#if defined(_WIN32)

// One character of the code page at `p`: its UTF-8 appended, or false.
bool AppendCharacter(unsigned codePage, const char* p, int length, std::string* out) {
  wchar_t wide[2];
  const int wideLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, p, length, wide, 2);
  if (wideLength <= 0) return false;
  char utf8[8];
  const int utf8Length =
      WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8, sizeof utf8, nullptr, nullptr);
  if (utf8Length <= 0) return false;
  out->append(utf8, static_cast<std::size_t>(utf8Length));
  return true;
}

// A character at a time, so that a byte that does not decode becomes one
// U+FFFD and the decoding goes on after it, as with iconv.
void DecodeCarefully(unsigned codePage, std::string_view text, std::string* out) {
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      ++at;
      continue;
    }
    const bool pair = at + 1 < text.size() && IsDBCSLeadByteEx(codePage, b);
    if (pair && AppendCharacter(codePage, text.data() + at, 2, out)) {
      at += 2;
    } else {
      if (!AppendCharacter(codePage, text.data() + at, 1, out)) out->append(kReplacement);
      ++at;
    }
  }
}

// The whole run in two calls; only a run that holds a byte that does not
// decode takes the careful way, for the same result as iconv's.
void DecodeRun(unsigned codePage, std::string_view text, std::string* out) {
  if (text.empty()) return;
  const int size = static_cast<int>(text.size());
  thread_local std::wstring wide;
  wide.resize(text.size());
  const int wideLength =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), size);
  if (wideLength <= 0) return DecodeCarefully(codePage, text, out);
  const std::size_t from = out->size();
  out->resize(from + static_cast<std::size_t>(wideLength) * 3);
  const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength,
                                             out->data() + from, wideLength * 3, nullptr, nullptr);
  if (utf8Length <= 0) {
    out->resize(from);
    return DecodeCarefully(codePage, text, out);
  }
  out->resize(from + static_cast<std::size_t>(utf8Length));
}

// Whether the decoding needs escaping is left to the escaper here.
std::size_t DecodeFromCodePage(TextDecoder& decoder, std::string_view text, bool last,
                               std::string* out, bool* escapeFree) {
  *escapeFree = false;
  std::size_t end = text.size();
  if (!last) {
    // A lead byte with nothing after it waits for the next piece.
    for (std::size_t at = 0; at < text.size();) {
      const unsigned char b = static_cast<unsigned char>(text[at]);
      const bool lead = b >= 0x80 && IsDBCSLeadByteEx(decoder.codePage, b);
      if (lead && at + 1 == text.size()) end = at;
      at += lead ? 2 : 1;
    }
  }
  DecodeRun(decoder.codePage, text.substr(0, end), out);
  return end;
}

#else

static_assert(sizeof(wchar_t) == 4, "glibc's wchar_t holds a code point");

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

// An entry of the table: the character's UTF-8 (up to three bytes, low
// byte first), how many bytes that is and how many of the code page's
// bytes it takes; 0 for a start that only the careful way can judge.
constexpr unsigned kUtf8LengthShift = 24;
constexpr unsigned kLengthShift = 28;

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

// iconv asked once for every pair of bytes: what character the first
// byte starts when the second follows it. The texts are then decoded by
// look-ups, and iconv's answers stay the decoding.
void BuildCharacterTable(TextDecoder& decoder) {
  const iconv_t converter = static_cast<iconv_t>(decoder.converter);
  decoder.characters.assign(256 * 256, 0);
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
      char* in = pair;
      std::size_t inLeft = 2;
      std::uint32_t cp = 0;
      if (DecodeOneCharacter(converter, &in, &inLeft, &cp) != Step::kDecoded) continue;
      // Four bytes of UTF-8 (no such character in these code pages) are
      // left to the careful way.
      if (cp >= 0x10000) continue;
      char utf8[4];
      const auto utf8Length = static_cast<std::uint32_t>(PutUtf8(cp, utf8) - utf8);
      std::uint32_t entry = 0;
      for (std::uint32_t i = 0; i < utf8Length; ++i) {
        entry |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])) << 8 * i;
      }
      const auto length = static_cast<std::uint32_t>(2 - inLeft);
      decoder.characters[first << 8 | second] =
          entry | utf8Length << kUtf8LengthShift | length << kLengthShift;
    }
  }
  // A pair that decodes to a byte JSON escapes (none does in these code
  // pages) would keep the decoding loop from vouching for its output.
  decoder.pairsMayNeedEscape = false;
  for (const std::uint32_t entry : decoder.characters) {
    if (entry >> kLengthShift == 2 && (entry >> kUtf8LengthShift & 3) == 1 &&
        kEscapeBytes.escaped[entry & 0xFF] != 0) {
      decoder.pairsMayNeedEscape = true;
    }
  }
  decoder.asciiAsItIs = true;
  for (std::uint32_t first = 0; first < 0x80; ++first) {
    for (std::uint32_t second = 0; second < 256; ++second) {
      if (decoder.characters[first << 8 | second] !=
          (first | 1u << kUtf8LengthShift | 1u << kLengthShift)) {
        decoder.asciiAsItIs = false;
      }
    }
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

// Puts the character an entry of the table holds. Where the entry's bytes
// lie in memory low byte first, one store of all four does it (the buffer
// has room past its last character, and what lands past this one is
// written over by the next).
inline char* PutEntry(std::uint32_t entry, char* put) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(put, &entry, 4);
#else
  put[0] = static_cast<char>(entry);
  put[1] = static_cast<char>(entry >> 8);
  put[2] = static_cast<char>(entry >> 16);
#endif
  return put + (entry >> kUtf8LengthShift & 3);
}

// A character at a time from the table, through a buffer on the stack
// (growing the string to its bound first would clear every byte of it).
// The tight loop takes ASCII and characters of two bytes; how far it goes
// on is a branch on what it found, not a sum of it, so that the next
// look-ups need not wait for this one. Anything else goes one character
// the general way: the table's characters of one byte, the last byte of
// the text (taken only if it is a character by itself), and a start the
// table does not hold, which takes one careful iconv step, with the answer
// iconv gives over the whole text: one U+FFFD for a byte that starts no
// character, and on after that byte.
//
// On the way it notes whether any byte it puts is one JSON escapes, so that
// `*escapeFree` can spare the escaper a second pass: the table's characters
// of two bytes are UTF-8 above U+007F (or the table says otherwise), and
// U+FFFD is too; only the bytes of one-byte characters are looked at.
std::size_t DecodeFromCodePage(TextDecoder& decoder, std::string_view text, bool last,
                               std::string* out, bool* escapeFree) {
  if (decoder.characters.empty()) BuildCharacterTable(decoder);
  unsigned escapes = decoder.pairsMayNeedEscape ? 1 : 0;
  const auto done = [&](std::size_t taken) {
    *escapeFree = escapes == 0;
    return taken;
  };
  const iconv_t converter = static_cast<iconv_t>(decoder.converter);
  const std::uint32_t* const table = decoder.characters.data();
  const bool asciiAsItIs = decoder.asciiAsItIs;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  constexpr std::size_t kBlock = 1024;
  char utf8[kBlock * 4 + 4];
  std::size_t at = 0;
  while (at < size) {
    char* put = utf8;
    const std::size_t stop = size - at > kBlock ? at + kBlock : size;
    const std::size_t pairsEnd = stop < size ? stop : size - 1;
    while (at < stop) {
      while (at < pairsEnd) {
        const unsigned char b = bytes[at];
        if (b < 0x80 && asciiAsItIs) {
          escapes |= kEscapeBytes.escaped[b];
          *put++ = static_cast<char>(b);
          at += 1;
          continue;
        }
        const std::uint32_t entry = table[b << 8 | bytes[at + 1]];
        if (entry >> kLengthShift != 2) break;
        put = PutEntry(entry, put);
        at += 2;
      }
      if (at >= stop) break;
      const bool lastByte = at + 1 == size;
      const std::uint32_t entry = table[bytes[at] << 8 | (lastByte ? 0 : bytes[at + 1])];
      if (entry >> kLengthShift == 1 || (entry >> kLengthShift == 2 && !lastByte)) {
        if ((entry >> kUtf8LengthShift & 3) == 1) escapes |= kEscapeBytes.escaped[entry & 0xFF];
        put = PutEntry(entry, put);
        at += entry >> kLengthShift;
        continue;
      }
      out->append(utf8, static_cast<std::size_t>(put - utf8));
      put = utf8;
      char* in = const_cast<char*>(text.data() + at);
      std::size_t inLeft = size - at;
      std::uint32_t cp = 0;
      switch (DecodeOneCharacter(converter, &in, &inLeft, &cp)) {
        case Step::kDecoded:
          if (cp < 0x80) escapes |= kEscapeBytes.escaped[cp];
          put = PutUtf8(cp, put);
          at = size - inLeft;
          continue;
        case Step::kCutOff:
          if (!last) return done(at);
          break;
        case Step::kNotACharacter:
          break;
        case Step::kTooWide:
          escapes = 1;
          return done(at + DecodeThroughIconv(converter, text.substr(at), last, out));
      }
      out->append(kReplacement);
      ++at;
    }
    out->append(utf8, static_cast<std::size_t>(put - utf8));
  }
  return done(at);
}

#endif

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

// Which byte of a little-endian `word` (not zero) holds its lowest set bit.
inline std::size_t LowestByte(std::uint64_t word) {
  std::uint32_t low = static_cast<std::uint32_t>(word);
  std::size_t bytes = 0;
  if (low == 0) {
    low = static_cast<std::uint32_t>(word >> 32);
    bytes = 4;
  }
  return bytes + static_cast<std::size_t>(__builtin_ctz(low)) / 8;
}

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

bool IsValidUtf8(std::string_view text) {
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
  if (IsValidUtf8(piece.substr(0, end))) {
    *used = end;
    return piece.substr(0, end);
  }
  scratch->clear();
  if (decoder.utf8Only) {
    ReplaceInvalidUtf8(piece.substr(0, end), scratch);
    *used = end;
  } else {
    *used = DecodeFromCodePage(decoder, piece, last, scratch, escapeFree);
  }
  return *scratch;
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
