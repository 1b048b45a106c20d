// SPDX-License-Identifier: MIT
// Feeds fuzzed bytes to qlog-read's reading path (line splitting, header
// blocks and dating, decoding, JSON and plain text writing, gzip input,
// the timeline of a folder) and checks what it writes: every JSON line is
// one object by a strict validator written here (it shares no code with
// the reader's writer), its strings valid UTF-8, and every line of every
// input is in exactly one record, in order. The reader is built with a
// line buffer of 64 bytes, so short inputs take the path of long lines.
//
// The first byte of an input picks the run:
//   bit 0  the rest is gzip-compressed first (bit 1: then one byte of the
//          compressed data, at the place of the second byte, is flipped)
//   bit 2  --text instead of JSON     bit 3  --messages
//   bits 4-5  the encoding: gbk, utf-8, cp1252, latin1
//   bit 6  a folder of two names: the rest split at the second byte
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "input.h"
#include "output.h"
#include "timeline.h"

namespace {

namespace fs = std::filesystem;
using namespace quillet::tools;

[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "reader fuzzer: %s\n  in: %.*s\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

// ---- a strict JSON validator (RFC 8259) ---------------------------------

struct Json {
  std::string_view text;
  std::size_t at = 0;
  bool ok = true;
};

void SkipSpace(Json* j) {
  while (j->at < j->text.size() && (j->text[j->at] == ' ' || j->text[j->at] == '\t' ||
                                    j->text[j->at] == '\n' || j->text[j->at] == '\r')) {
    ++j->at;
  }
}

bool Eat(Json* j, char c) {
  if (j->at < j->text.size() && j->text[j->at] == c) {
    ++j->at;
    return true;
  }
  return false;
}

void AppendCodePoint(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One UTF-8 character at `j->at`, checked strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool Utf8Character(Json* j, std::string* out) {
  const auto byte = [j](std::size_t i) -> unsigned {
    return i < j->text.size() ? static_cast<unsigned char>(j->text[i]) : 0x100;
  };
  const unsigned b = byte(j->at);
  int length;
  std::uint32_t cp;
  if (b < 0x80) {
    length = 1, cp = b;
  } else if ((b & 0xE0) == 0xC0) {
    length = 2, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, cp = b & 0x07;
  } else {
    return false;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned c = byte(j->at + i);
    if ((c & 0xC0) != 0x80) return false;
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  out->append(j->text.substr(j->at, length));
  j->at += length;
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Hex4(Json* j, std::uint32_t* value) {
  if (j->at + 4 > j->text.size()) return false;
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = Hex(j->text[j->at + i]);
    if (h < 0) return false;
    *value = *value << 4 | static_cast<std::uint32_t>(h);
  }
  j->at += 4;
  return true;
}

bool String(Json* j, std::string* out) {
  if (!Eat(j, '"')) return false;
  for (;;) {
    if (j->at >= j->text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(j->text[j->at]);
    if (c == '"') {
      ++j->at;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      if (!Utf8Character(j, out)) return false;
      continue;
    }
    ++j->at;
    if (j->at >= j->text.size()) return false;
    const char e = j->text[j->at++];
    switch (e) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        std::uint32_t cp;
        if (!Hex4(j, &cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (!Eat(j, '\\') || !Eat(j, 'u') || !Hex4(j, &low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendCodePoint(cp, out);
        break;
      }
      default: return false;
    }
  }
}

bool Number(Json* j, std::string* out) {
  const std::size_t start = j->at;
  Eat(j, '-');
  const auto digit = [j] {
    return j->at < j->text.size() && j->text[j->at] >= '0' && j->text[j->at] <= '9';
  };
  if (Eat(j, '0')) {
  } else if (digit()) {
    while (digit()) ++j->at;
  } else {
    return false;
  }
  if (Eat(j, '.')) {
    if (!digit()) return false;
    while (digit()) ++j->at;
  }
  if (Eat(j, 'e') || Eat(j, 'E')) {
    if (!Eat(j, '+')) Eat(j, '-');
    if (!digit()) return false;
    while (digit()) ++j->at;
  }
  out->assign(j->text.substr(start, j->at - start));
  return true;
}

bool Literal(Json* j, std::string_view word) {
  if (j->text.substr(j->at, word.size()) != word) return false;
  j->at += word.size();
  return true;
}

struct Value {
  enum Kind { kString, kNumber, kNull, kOther } kind = kOther;
  std::string text;
};

bool AnyValue(Json* j, Value* value, int depth);

bool Object(Json* j, std::map<std::string, Value>* members, int depth) {
  if (!Eat(j, '{')) return false;
  SkipSpace(j);
  if (Eat(j, '}')) return true;
  for (;;) {
    SkipSpace(j);
    std::string key;
    if (!String(j, &key)) return false;
    SkipSpace(j);
    if (!Eat(j, ':')) return false;
    SkipSpace(j);
    Value value;
    if (!AnyValue(j, &value, depth + 1)) return false;
    if (members != nullptr && !members->emplace(key, value).second) return false;
    SkipSpace(j);
    if (Eat(j, '}')) return true;
    if (!Eat(j, ',')) return false;
  }
}

bool AnyValue(Json* j, Value* value, int depth) {
  if (depth > 16 || j->at >= j->text.size()) return false;
  const char c = j->text[j->at];
  if (c == '"') return value->kind = Value::kString, String(j, &value->text);
  if (c == '{') return Object(j, nullptr, depth);
  if (c == '[') {
    ++j->at;
    SkipSpace(j);
    if (Eat(j, ']')) return true;
    for (;;) {
      SkipSpace(j);
      Value item;
      if (!AnyValue(j, &item, depth + 1)) return false;
      SkipSpace(j);
      if (Eat(j, ']')) return true;
      if (!Eat(j, ',')) return false;
    }
  }
  if (Literal(j, "null")) return value->kind = Value::kNull, true;
  if (Literal(j, "true") || Literal(j, "false")) return true;
  return value->kind = Value::kNumber, Number(j, &value->text);
}

// One output line as the object it must be, or a failure.
std::map<std::string, Value> ParsedRecord(std::string_view line) {
  Json j{line};
  std::map<std::string, Value> members;
  if (!Object(&j, &members, 0) || j.at != line.size()) Fail("not one strict JSON object", line);
  return members;
}

// ---- the run ----------------------------------------------------------------

std::string Gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    std::abort();
  }
  std::fclose(out);
}

// How many lines `bytes` holds: each LF ends one, and bytes after the last.
std::int64_t LineCount(std::string_view bytes) {
  std::int64_t count = 0;
  for (const char c : bytes) count += c == '\n';
  return count + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0);
}

const fs::path& ScratchFolder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / ("qlog-read-fuzz-" + std::to_string(getpid()));
    fs::create_directories(path / "log");
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0];
  const std::uint8_t second = data[1];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool compress = (mode & 1) != 0;
  const bool damage = compress && (mode & 2) != 0;
  const bool text = (mode & 4) != 0;
  const bool messages = (mode & 8) != 0;
  static const char* const kEncodings[] = {"gbk", "utf-8", "cp1252", "latin1"};
  const bool folder = (mode & 64) != 0;

  // The inputs: one file, or two names of one folder.
  std::vector<std::string> contents;
  if (folder) {
    const std::size_t split = body.size() * second / 256;
    contents = {std::string(body.substr(0, split)), std::string(body.substr(split))};
  } else {
    contents = {std::string(body)};
  }
  const fs::path& scratch = ScratchFolder();
  std::vector<DailyFile> files;
  bool knownLines = true;  // what the reader gets is `contents` as they are
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const fs::path path = folder ? scratch / "log" / (i == 0 ? "a_20261221.log" : "b_20261221.log")
                                 : scratch / "input.log";
    std::string bytes = contents[i];
    if (compress) {
      bytes = Gzip(bytes);
      if (damage && !bytes.empty()) {
        bytes[second % bytes.size()] ^= static_cast<char>(1 + (second >> 4));
        knownLines = false;
      }
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
               static_cast<unsigned char>(bytes[1]) == 0x8B) {
      knownLines = false;  // read as gzip, whatever it holds
    }
    WriteFile(path, bytes);
    files.push_back({path.string(), CivilDate{2026, 12, 21}});
  }

  TextDecoder decoder;
  if (!OpenTextDecoder(kEncodings[(mode >> 4) & 3], &decoder)) std::abort();
  Filter filter;
  filter.messagesOnly = messages;
  // What `write` puts out, into `out`; false if writing failed.
  const auto capture = [&](const auto& write, std::string* out) {
    char* bytes = nullptr;
    std::size_t size = 0;
    Output output;
    output.mode = text ? OutputMode::kText : OutputMode::kJson;
    output.to = open_memstream(&bytes, &size);
    output.decoder = &decoder;
    write(&output);
    FlushOutput(&output);
    std::fclose(output.to);
    out->assign(bytes, size);
    std::free(bytes);
    return !output.failed;
  };
  // What one input gives, record after record or all at once.
  const auto readOne = [&](bool all, std::string* out) {
    return capture(
        [&](Output* output) {
          InputReading reading;
          std::string error;
          if (!OpenInputReading(files[0].path, files[0].day, filter, &reading, &error)) {
            std::abort();
          }
          if (all) {
            CopyAllRecords(&reading, output);
          } else {
            quillet::tools::Record record;
            while (NextRecord(&reading, &record)) CopyRecord(&reading, record, output);
          }
          CloseInputReading(&reading);
        },
        out);
  };
  std::string written;
  bool writtenAll = true;
  if (folder) {
    writtenAll = capture([&](Output* output) { ReadTimeline(files, filter, output); }, &written);
  } else {
    // The runs of messages written straight from the buffer give the same
    // bytes as the records one at a time.
    std::string oneByOne;
    writtenAll = readOne(false, &oneByOne) && readOne(true, &written);
    if (written != oneByOne) Fail("all at once not as record after record", written);
  }
  CloseTextDecoder(&decoder);
  const std::string_view all(written);

  if (!writtenAll) Fail("writing to memory failed", "");
  if (!all.empty() && all.back() != '\n') Fail("the output ends in a cut line", all);
  if (!text) {
    // Per file, the lines its records cover must run 1, 2, 3... with none
    // left out or twice.
    std::map<std::string, std::int64_t> next;
    std::size_t from = 0;
    while (from < all.size()) {
      const std::size_t end = all.find('\n', from);
      const std::string_view line = all.substr(from, end - from);
      from = end + 1;
      const auto members = ParsedRecord(line);
      const auto type = members.find("type");
      const auto file = members.find("file");
      const auto number = members.find("line");
      if (type == members.end() || file == members.end() || number == members.end() ||
          number->second.kind != Value::kNumber) {
        Fail("a record without its type, file or line", line);
      }
      const std::int64_t first = std::strtoll(number->second.text.c_str(), nullptr, 10);
      const std::string& kind = type->second.text;
      std::int64_t& expected = next.emplace(file->second.text, 1).first->second;
      if (messages ? first < expected : first != expected) Fail("a line out of turn", line);
      if (kind == "opening") {
        expected = first + 5;
      } else if (kind == "message" || kind == "other") {
        if (messages && kind != "message") Fail("--messages wrote no message", line);
        expected = first + 1;
      } else {
        Fail("a record of no known type", line);
      }
    }
    if (!messages && knownLines) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = next.find(files[i].path);
        const std::int64_t covered = found == next.end() ? 0 : found->second - 1;
        if (covered != LineCount(contents[i])) Fail("a line is in no record", all);
      }
    }
  } else if (!messages && knownLines && !folder) {
    std::int64_t records = 0;
    for (const char c : all) records += c == '\n';
    // One line for people per record: at most the input's lines.
    if (records > LineCount(contents[0])) Fail("more records than lines", all);
  }
  return 0;
}
