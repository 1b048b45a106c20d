// SPDX-License-Identifier: MIT
// The tools' shared gzip reading and the rule whether a .log.gz holds only
// the start of its .log, on inputs in memory: whole files of one and more
// members, files cut anywhere, damaged, with bytes after their end, no gzip
// at all, and inputs that fail. The gzip data is made by zlib's deflate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gzip_bytes.h"
#include "gzip_members.h"
#include "start_of_log.h"

namespace {

using quillet::tools::ByteInput;
using quillet::tools::GzipEnd;
using quillet::tools::GzipReader;

// Lines that compress badly, so that a file takes several pieces of input.
std::string Lines(const std::string& what, int count) {
  std::string text;
  // The seed is fixed, so each call yields the same letters and a failing case can be run again
  // unchanged. Two calls differ only in `what` and in how many lines they make.
  std::uint32_t state = 7;
  for (int i = 0; i < count; ++i) {
    text += "10:00:00   INF   " + what + " " + std::to_string(i) + " ";
    for (int j = 0; j < 40; ++j) {
      // The product wraps modulo 2^32, as unsigned arithmetic does. The letter comes from the top
      // byte, because the low bits of such a generator repeat after short periods. From the seed 7
      // the first state is 3429651764, its top byte is 204, and 204 % 26 = 22 gives 'w'.
      state = state * 1103515245u + 12345u;
      text += static_cast<char>('a' + (state >> 24) % 26);
    }
    text += "\r\n";
  }
  return text;
}

// Bytes in memory, handed out `piece` at a time; failing after `failAfter`.
struct Memory {
  std::string bytes;
  std::size_t piece = 1 << 20;
  // The default is larger than `at` can become, so such an input ends normally and does not fail.
  std::size_t failAfter = std::string::npos;
  // The next byte to hand out. A test may set it above 0 when the bytes before it reach the reader
  // another way.
  std::size_t at = 0;
};

// Only the pointer is kept, so the Memory must outlive the reader that uses the input. The lambda
// captures nothing; all its state comes back through `context`.
ByteInput InputOf(Memory* memory) {
  ByteInput input;
  input.context = memory;
  input.read = [](void* context, unsigned char* to, std::size_t size, std::string* error) -> long {
    Memory& m = *static_cast<Memory*>(context);
    // Bytes before the failure point are handed out first, and the read after them returns -1.
    // That keeps a failure apart from the 0 returned at the end of the bytes.
    if (m.at >= m.failAfter) {
      *error = "reading failed: Input/output error";
      return -1;
    }
    std::size_t count = std::min({size, m.piece, m.bytes.size() - m.at});
    // A read that would cross the failure point is shortened to stop at it. With failAfter 5000
    // and the default piece, a large enough request gets 5000 bytes and the next one fails. The
    // subtraction cannot wrap, since `at` was found below failAfter above.
    if (m.failAfter != std::string::npos) count = std::min(count, m.failAfter - m.at);
    std::copy(m.bytes.begin() + static_cast<std::ptrdiff_t>(m.at),
              m.bytes.begin() + static_cast<std::ptrdiff_t>(m.at + count), to);
    m.at += count;
    return static_cast<long>(count);
  };
  return input;
}

struct Read {
  std::string bytes;
  GzipEnd end = GzipEnd::kNotYet;
  std::string problem;
};

// The Memory is taken by value, so reading moves only this copy's position and the copy lives
// until the reader is ended. A small `outPiece` makes the reader stop and resume in the middle of
// decoded data.
Read ReadAll(Memory memory, std::size_t outPiece) {
  GzipReader reader;
  std::string error;
  Read result;
  EXPECT_TRUE(quillet::tools::StartGzipReader(InputOf(&memory), nullptr, 0, &reader, &error));
  std::vector<char> out(outPiece);
  for (;;) {
    const std::size_t got = quillet::tools::ReadGzip(&reader, out.data(), out.size());
    // Zero comes for a whole file as well as for a cut, damaged or unreadable one. Which of them
    // it was is told by `end` and `problem`, taken below before the reader is ended.
    if (got == 0) break;
    result.bytes.append(out.data(), got);
  }
  result.end = reader.end;
  result.problem = reader.problem;
  quillet::tools::EndGzipReader(&reader);
  return result;
}

TEST(GzipMembers, ReadsEveryMemberAndSaysHowTheFileEnds) {
  const std::string a = Lines("first", 3000);  // some 200 KB: more than one piece of input
  const std::string b = Lines("second", 50);
  const std::string packedA = qtest::GzipBytes(a);
  const std::string packedB = qtest::GzipBytes(b);
  const std::string both = packedA + packedB;
  std::string badCheck = packedA;
  // A gzip member ends in eight bytes, the CRC-32 and then the length, four bytes each. The
  // flipped bit leaves the compressed data itself intact, so all of the text is still expected
  // before the mismatch is reported.
  badCheck[badCheck.size() - 8] ^= 0x01;  // the CRC-32
  std::string badLength = packedA;
  // The CRC-32 in front of the length is still right, so the length alone can be what fails.
  badLength[badLength.size() - 4] ^= 0x01;
  const std::string at = " at byte ";
  const std::string cut = "the compressed data ends early (the file is cut short)" + at;
  const std::string after = "unexpected bytes after the end of the compressed data" + at;
  struct Case {
    std::string what;
    std::string input;
    std::string bytes;  // all that is read
    GzipEnd end;
    std::string problem;
  };
  // A cut is reported at the input's length, damage at the failing field or the first foreign
  // byte. Both magic bytes are needed to begin another member: \x1f\x8b after a member counts as a
  // cut, a lone \x1f as bytes after the end. Taking nine bytes off the second member removes its
  // trailer and one byte of compressed data, yet all of `b` is still expected.
  const std::vector<Case> cases = {
      {"one member", packedA, a, GzipEnd::kWhole, ""},
      {"two members", both, a + b, GzipEnd::kWhole, ""},
      {"an empty member between", packedA + qtest::GzipBytes("") + packedB, a + b, GzipEnd::kWhole,
       ""},
      {"empty", "", "", GzipEnd::kCut, cut + "0"},
      {"the only member cut", packedA.substr(0, packedA.size() - 3), a, GzipEnd::kCut,
       cut + std::to_string(packedA.size() - 3)},
      {"the second member cut", both.substr(0, both.size() - 9), a + b, GzipEnd::kCut,
       cut + std::to_string(both.size() - 9)},
      {"the second member cut in its header", packedA + packedB.substr(0, 6), a, GzipEnd::kCut,
       cut + std::to_string(packedA.size() + 6)},
      {"the magic alone after a member", packedA + "\x1f\x8b", a, GzipEnd::kCut,
       cut + std::to_string(packedA.size() + 2)},
      {"bytes after the end", packedA + "junk", a, GzipEnd::kDamaged,
       after + std::to_string(packedA.size())},
      {"one byte after the end", packedA + "\x1f", a, GzipEnd::kDamaged,
       after + std::to_string(packedA.size())},
      {"zeros after the end", packedA + std::string(8, '\0'), a, GzipEnd::kDamaged,
       after + std::to_string(packedA.size())},
      {"a checksum that fails", badCheck, a, GzipEnd::kDamaged,
       "the compressed data is damaged (checksum mismatch)" + at +
           std::to_string(packedA.size() - 8)},
      {"a length that fails", badLength, a, GzipEnd::kDamaged,
       "the compressed data is damaged (length mismatch)" + at +
           std::to_string(packedA.size() - 4)},
      {"no gzip data", "not gzip at all\r\n", "", GzipEnd::kDamaged,
       "the compressed data is damaged (bad gzip header)" + at + "2"},
  };
  for (const Case& c : cases) {
    // Pieces of one byte split the magic, the header and the trailer across reads. The result and
    // the reported position must not depend on how the input was divided.
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{7}}) {
      for (const std::size_t outPiece : {std::size_t{1} << 18, std::size_t{3}}) {
        if (piece == 1 && outPiece == 3 && c.input.size() > 100000) continue;  // slow, no new
        SCOPED_TRACE(c.what + ", " + std::to_string(piece) + " at a time, out " +
                     std::to_string(outPiece));
        Memory memory;
        memory.bytes = c.input;
        memory.piece = piece;
        const Read read = ReadAll(memory, outPiece);
        // Comparing inside EXPECT_TRUE keeps some 200 KB of text out of a failure's message, which
        // gives the size instead.
        EXPECT_TRUE(read.bytes == c.bytes) << read.bytes.size() << " bytes read";
        EXPECT_EQ(static_cast<int>(read.end), static_cast<int>(c.end));
        EXPECT_EQ(read.problem, c.problem);
      }
    }
  }
}

TEST(GzipMembers, InputThatFailsIsUnreadableAfterWhatWasDecoded) {
  const std::string a = Lines("first", 3000);
  Memory memory;
  memory.bytes = qtest::GzipBytes(a);
  // Half of the file lies well inside the compressed data, so some text can be decoded before the
  // input fails.
  memory.failAfter = memory.bytes.size() / 2;
  const Read read = ReadAll(memory, 1 << 16);
  EXPECT_EQ(static_cast<int>(read.end), static_cast<int>(GzipEnd::kUnreadable));
  EXPECT_EQ(read.problem, "reading failed: Input/output error");
  // Without this check the comparison below would also pass for a reader that gave nothing.
  EXPECT_FALSE(read.bytes.empty());
  EXPECT_EQ(a.compare(0, read.bytes.size(), read.bytes), 0) << "only what was decoded, in order";
}

TEST(GzipMembers, BytesReadAlreadyAreReadFirst) {
  const std::string a = Lines("first", 100);
  Memory memory;
  memory.bytes = qtest::GzipBytes(a);
  const std::string head = memory.bytes.substr(0, 2);
  // The two bytes in `head` go to the reader directly, so the input goes on at the third. Losing
  // them or reading them twice would spoil the gzip header.
  memory.at = 2;
  GzipReader reader;
  std::string error;
  ASSERT_TRUE(quillet::tools::StartGzipReader(InputOf(&memory),
                                              reinterpret_cast<const unsigned char*>(head.data()),
                                              head.size(), &reader, &error));
  std::string bytes(a.size() + 10, '\0');
  std::size_t total = 0;
  for (std::size_t got; (got = quillet::tools::ReadGzip(&reader, &bytes[total], 100)) > 0;) {
    total += got;
  }
  bytes.resize(total);
  EXPECT_TRUE(bytes == a);
  EXPECT_EQ(static_cast<int>(reader.end), static_cast<int>(GzipEnd::kWhole));
  quillet::tools::EndGzipReader(&reader);
}

// Whether the .log alone holds the day: the .gz is gzip data (whole, or
// cut short with nothing after the cut) and all it gives is the .log's start.
TEST(StartOfLog, OnlyGzipDataThatIsTheLogsStartIsHeldByTheLog) {
  const std::string log = Lines("log", 3000);
  const std::string packed = qtest::GzipBytes(log);
  std::string damagedStart = qtest::GzipBytes(log.substr(0, 1000) + Lines("other", 100));
  damagedStart[damagedStart.size() - 8] ^= 0x01;
  struct Case {
    std::string what;
    std::string compressed;
    // True when the .gz adds nothing to what the .log has, which includes a .gz that gives no
    // bytes at all.
    bool onlyTheStart;
    // True when the .gz gives all of the log's bytes. It is independent of the flag above: one
    // stray byte after a complete copy clears onlyTheStart and leaves this set.
    bool wholeLog;
  };
  // The splits at 5000 and 70000 bytes both fall inside a line, so the comparison has to go by
  // bytes. The other lines agree with the log for their first 17 bytes, the time and level, and
  // differ from there on.
  const std::vector<Case> cases = {
      {"all of it", packed, true, true},
      {"all of it in two members",
       qtest::GzipBytes(log.substr(0, 5000)) + qtest::GzipBytes(log.substr(5000)), true, true},
      {"its start", qtest::GzipBytes(log.substr(0, 70000)), true, false},
      {"all of it, cut short", packed.substr(0, packed.size() / 2), true, false},
      {"an empty file", "", true, false},
      {"an empty member", qtest::GzipBytes(""), true, false},
      {"more than the log", qtest::GzipBytes(log + "10:00:01   INF   more\r\n"), false, false},
      {"other lines", qtest::GzipBytes(Lines("other", 10)), false, false},
      {"its start, damaged after it", damagedStart.substr(0, 900) + "\x01\x02\x03", false, false},
      {"all of it and bytes after", packed + "x", false, true},
      {"a checksum that fails", damagedStart, false, false},
      {"no gzip data", log.substr(0, 100), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory compressed;
    compressed.bytes = c.compressed;
    // The two inputs arrive in pieces of different sizes, so their boundaries do not line up and
    // the comparison must carry leftovers along.
    compressed.piece = 4096;
    Memory plain;
    plain.bytes = log;
    plain.piece = 1000;
    GzipReader reader;
    std::string error;
    ASSERT_TRUE(quillet::tools::StartGzipReader(InputOf(&compressed), nullptr, 0, &reader, &error));
    quillet::tools::GzipAgainstLog compared;
    ASSERT_TRUE(quillet::tools::CompareGzipWithLog(&reader, InputOf(&plain), &compared, &error))
        << error;
    quillet::tools::EndGzipReader(&reader);
    EXPECT_EQ(quillet::tools::HoldsOnlyTheStartOfTheLog(compared), c.onlyTheStart);
    EXPECT_EQ(compared.wholeLog, c.wholeLog);
  }
}

TEST(StartOfLog, EitherFileFailingIsSaid) {
  const std::string log = Lines("log", 3000);
  // Both inputs are much longer than 5000 bytes, so either one fails partway through the
  // comparison.
  for (const bool logFails : {false, true}) {
    SCOPED_TRACE(logFails ? "the .log fails" : "the .gz fails");
    Memory compressed;
    compressed.bytes = qtest::GzipBytes(log);
    Memory plain;
    plain.bytes = log;
    (logFails ? plain : compressed).failAfter = 5000;
    GzipReader reader;
    std::string error;
    ASSERT_TRUE(quillet::tools::StartGzipReader(InputOf(&compressed), nullptr, 0, &reader, &error));
    quillet::tools::GzipAgainstLog compared;
    // Damaged gzip data still yields a verdict and true, as the table above shows. False is for
    // input that could not be read, and the input's own error text is passed on.
    EXPECT_FALSE(quillet::tools::CompareGzipWithLog(&reader, InputOf(&plain), &compared, &error));
    EXPECT_EQ(error, "reading failed: Input/output error");
    quillet::tools::EndGzipReader(&reader);
  }
}

}  // namespace
