// SPDX-License-Identifier: MIT
// qlog-read run as a child process on log files made in a scratch folder:
// every kind of line, the dates, the encodings, folders and gzip files,
// the options and the exit status. Every output line goes through a JSON
// parser that checks the UTF-8 as well.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// The cases here build the bytes of a log, write them to a scratch folder, run qlog-read there as
// a child process and compare what it prints. Header and HeaderBlock make the input, Read starts
// the program, and Parse turns each JSON line into one Summary string, so that a result is a list
// of strings to set against those Message builds. ReadBytes joins these steps for a single good
// file; cases about failures, several inputs or --text call Read and look at the raw result. Path,
// host and address are repeated in kOpening and Message, so a change to the header must be made
// there too.
const char kHeaderPath[] = "C:\\app\\log\\demo_20261221.log";

// A header block as the library writes it.
std::string HeaderBlock(const std::string& path, const std::string& host, const std::string& ip,
                        const std::string& date) {
  return path + "\r\nHOST:\t" + host + "\r\nIP  :\t" + ip + "\r\nDATE:\t" + date + "\r\n\r\n";
}

// Only the DATE line follows the argument; the path keeps its 20261221. A case that passes another
// date and expects it in the records thus shows that the date is taken from the DATE line, not
// from the path or the file name.
std::string Header(const std::string& date = "2026/12/21") {
  return HeaderBlock(kHeaderPath, "buildhost", "192.168.1.20", date);
}

// Keeps apart what a record can hold for a name: no such member gives "<missing>", a JSON null
// gives "null" and an empty string gives nothing at all. An unknown host (null) and a host line
// left empty ("") therefore differ in the summaries.
std::string Field(const rapidjson::Value& record, const char* name) {
  // This must come before the lookup below, for RapidJSON asserts when operator[] is given a name
  // the object does not have.
  if (!record.HasMember(name)) return "<missing>";
  const rapidjson::Value& value = record[name];
  if (value.IsNull()) return "null";
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  return "<not a string or number>";
}

// A record as the parser sees it, in one line for comparing:
//   message LINE HOST IP DATE TIME LEVEL NUMBER |TEXT1|TEXT2|
//   opening LINE PATH HOST IP DATE
//   other LINE |TEXT|
std::string Summary(const rapidjson::Value& record) {
  const std::string type = Field(record, "type");
  // The type and the line number lead every summary, parted by single spaces. Cases that count
  // lines rely on it: they read the number after the first space and test for "opening " at the
  // start.
  std::string s = type + " " + Field(record, "line");
  if (type == "message") {
    for (const char* name : {"host", "ip", "date", "time", "level", "level_number"}) {
      s += " " + Field(record, name);
    }
    s += " |" + Field(record, "text1") + "|" + Field(record, "text2") + "|";
    // The ten fields put in the summary and "file", which Parse keeps separately, make eleven. The
    // count fails when the reader adds a member that the summary would not show.
    EXPECT_EQ(record.MemberCount(), 11u) << s;
  } else if (type == "opening") {
    for (const char* name : {"path", "host", "ip", "date"}) s += " " + Field(record, name);
    // Type, line, file and the four fields named above: seven.
    EXPECT_EQ(record.MemberCount(), 7u) << s;
  } else {
    s += " |" + Field(record, "text") + "|";
    EXPECT_EQ(record.MemberCount(), 4u) << s;
  }
  return s;
}

// The two lists run in parallel: entry i of both belongs to the same output line. Parse adds to
// both or to neither, so a line that fails to parse leaves no hole in one of them.
struct Records {
  std::vector<std::string> summaries;
  std::vector<std::string> files;  // the "file" of each record
};

// Parses every output line as one JSON object (valid UTF-8 required).
Records Parse(const std::string& out) {
  Records records;
  // These checks don't stop the function: it returns a value, and the ASSERT macros of GoogleTest
  // can only be used where nothing is returned.
  EXPECT_TRUE(out.empty() || out.back() == '\n') << "the output ends in a cut line";
  std::size_t from = 0;
  while (from < out.size()) {
    std::size_t end = out.find('\n', from);
    // With no newline left, the rest of the output is taken as a line. `from` then becomes size +
    // 1, which ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(from, end - from);
    from = end + 1;
    rapidjson::Document record;
    // Without this flag RapidJSON copies the bytes of a string as they are, and a record with
    // broken UTF-8 would pass.
    record.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str(), line.size());
    if (record.HasParseError() || !record.IsObject()) {
      ADD_FAILURE() << "not a JSON object (" << rapidjson::GetParseError_En(record.GetParseError())
                    << "): " << line;
      // The failure is noted and the line left out, so the records after it are still looked at;
      // the lists are then shorter than the case expects.
      continue;
    }
    records.summaries.push_back(Summary(record));
    records.files.push_back(Field(record, "file"));
  }
  return records;
}

using Lines = std::vector<std::string>;

// GoogleTest makes a new object of this class for each test, and with it a new `dir`, in which the
// program runs. SetUp comes before the body of each test, because the expected names and dates of
// a log written today would no longer agree if the day changed in the middle of the case.
class QlogRead : public ::testing::Test {
 protected:
  // A case reads back a log the library names by today's date.
  void SetUp() override { qtest::KeepClearOfMidnight(); }
  qtest::ProcessResult Read(const std::vector<std::string>& args, const std::string& input = "") {
    qtest::RunOptions options;
    // The program runs inside the scratch folder, so the inputs can be given as bare names; the
    // "file" of a record then holds the same bare name, without the path of the scratch folder.
    options.workingDirectory = dir.path;
    options.input = input;
    return qtest::RunProcess(qtest::SiblingProgram("qlog-read"), args, options);
  }
  // Writes `bytes` as `name` and reads it; checks exit 0 and no complaint.
  Lines ReadBytes(const std::string& bytes, std::vector<std::string> options = {},
                  const std::string& name = "demo_20261221.log") {
    // The name given by default carries a date, and a message before any header takes its date
    // from there. A case that wants no date at all has to go through Read with "-" as the input.
    qtest::WriteFileBytes(dir / name, bytes);
    // `options` is a copy, so adding to it leaves the caller's list alone. The input goes last,
    // after any option and its value.
    options.push_back(name);
    const auto result = Read(options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const Records records = Parse(result.out);
    // Checked here for every record, since the summaries returned below no longer tell which file
    // they come from.
    for (const std::string& file : records.files) EXPECT_EQ(file, name);
    return records.summaries;
  }

  qtest::ScratchDir dir;
};

const char kOpening[] =
    "opening 1 C:\\app\\log\\demo_20261221.log buildhost 192.168.1.20 2026-12-21";

// `date` is the day of the header and `time` the full moment of the message, and the two may name
// different days. Past midnight, a message under a header of 2026-12-31 has that `date` but a
// `time` of 2027-01-01T00:00:03.
std::string Message(int line, const std::string& time, const std::string& level, int number,
                    const std::string& text1, const std::string& text2,
                    const std::string& date = "2026-12-21") {
  return "message " + std::to_string(line) + " buildhost 192.168.1.20 " + date + " " + time + " " +
         level + " " + std::to_string(number) + " |" + text1 + "|" + text2 + "|";
}

// ---- records ---------------------------------------------------------------

TEST_F(QlogRead, ExactBytesOfEachKindOfRecord) {
  // Compared as raw bytes, for Parse would accept the members in another order or with spaces
  // between them. A backslash of the path is doubled once by JSON and once more by the C++
  // literal, hence the four in the expected text.
  qtest::WriteFileBytes(dir / "demo_20261221.log",
                        Header() + "05:15:22   WRN   disk space low   12% free\r\nnoise\r\n");
  const auto result = Read({"demo_20261221.log"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "{\"type\":\"opening\",\"file\":\"demo_20261221.log\",\"line\":1,"
            "\"path\":\"C:\\\\app\\\\log\\\\demo_20261221.log\",\"host\":\"buildhost\","
            "\"ip\":\"192.168.1.20\",\"date\":\"2026-12-21\"}\n"
            "{\"type\":\"message\",\"file\":\"demo_20261221.log\",\"line\":6,"
            "\"host\":\"buildhost\",\"ip\":\"192.168.1.20\",\"date\":\"2026-12-21\","
            "\"time\":\"2026-12-21T05:15:22\",\"level\":\"WRN\",\"level_number\":4,"
            "\"text1\":\"disk space low\",\"text2\":\"12% free\"}\n"
            "{\"type\":\"other\",\"file\":\"demo_20261221.log\",\"line\":7,\"text\":\"noise\"}\n");
}

TEST_F(QlogRead, SeveralOpeningsEachDateAndHostTheMessagesAfterThem) {
  const auto records = ReadBytes(
      Header() + "09:00:00   INF   first   run\r\n" +
      HeaderBlock("/srv/app/log/demo_20261221.log", "otherhost", "10.0.0.7", "2026/12/23") +
      "08:00:00   ERR   second   run\r\n" +
      HeaderBlock("D:\\log\\demo_20261221.log", "", "", "2026/12/24") +
      "07:00:00   DBG   third   run\r\n");
  EXPECT_EQ(records,
            (Lines{
                kOpening,
                Message(6, "2026-12-21T09:00:00", "INF", 2, "first", "run"),
                "opening 7 /srv/app/log/demo_20261221.log otherhost 10.0.0.7 2026-12-23",
                "message 12 otherhost 10.0.0.7 2026-12-23 2026-12-23T08:00:00 ERR 5 |second|run|",
                // A host name or address that was not found leaves its line empty.
                "opening 13 D:\\log\\demo_20261221.log   2026-12-24",
                "message 18   2026-12-24 2026-12-24T07:00:00 DBG 1 |third|run|",
            }));
}

TEST_F(QlogRead, PastMidnightTheDateMovesOnByADay) {
  // The time falls back twice, from 23:59:58 to 00:00:03 and from 23:00:00 to 00:10:00, and each
  // fall moves the day on by one, here also across the end of a year. The "date" field stays at
  // the day of the header throughout.
  const auto records = ReadBytes(Header("2026/12/31") +
                                 "23:59:58   INF   before   midnight\r\n"
                                 "00:00:03   INF   after   midnight\r\n"
                                 "23:00:00   INF   late   on the first\r\n"
                                 "00:10:00   INF   and   the second\r\n");
  EXPECT_EQ(records,
            (Lines{
                "opening 1 C:\\app\\log\\demo_20261221.log buildhost 192.168.1.20 2026-12-31",
                Message(6, "2026-12-31T23:59:58", "INF", 2, "before", "midnight", "2026-12-31"),
                Message(7, "2027-01-01T00:00:03", "INF", 2, "after", "midnight", "2026-12-31"),
                Message(8, "2027-01-01T23:00:00", "INF", 2, "late", "on the first", "2026-12-31"),
                Message(9, "2027-01-02T00:10:00", "INF", 2, "and", "the second", "2026-12-31"),
            }));
}

TEST_F(QlogRead, AClockSetBackThreeHoursOrLessIsNoNewDay) {
  // The falls are 3599 seconds (02:59:59 to 02:00:00), exactly 10800 (05:00:00 to 02:00:00) and
  // 10802 (05:00:01 to 01:59:59). Only the last is more than three hours, so only the last message
  // gets the next day. This pins the limit on the side where an equal value still counts as the
  // same day.
  const auto records = ReadBytes(Header("2026/10/25") +
                                 "02:59:59   INF   summer   time\r\n"
                                 "02:00:00   INF   winter   time\r\n"  // one hour back
                                 "05:00:00   INF   three   hours on\r\n"
                                 "02:00:00   INF   exactly three   hours back\r\n"
                                 "05:00:01   INF   on   again\r\n"
                                 "01:59:59   INF   more than three   hours back\r\n");
  // An ASSERT, because the loop below reads records[1] to records[6].
  ASSERT_EQ(records.size(), 7u);
  const char* times[] = {"2026-10-25T02:59:59", "2026-10-25T02:00:00", "2026-10-25T05:00:00",
                         "2026-10-25T02:00:00", "2026-10-25T05:00:01", "2026-10-26T01:59:59"};
  for (int i = 0; i < 6; ++i) {
    // The date of the header stands right before the time in the summary, so this also checks that
    // it stays 2026-10-25 when the time has moved on to the 26th.
    EXPECT_NE(records[i + 1].find(std::string(" 2026-10-25 ") + times[i] + " "), std::string::npos)
        << records[i + 1];
  }
}

TEST_F(QlogRead, ATornLastLineIsKeptAsItStands) {
  // The last line has the full form of a message, with both gaps in place. It becomes an other
  // record only because no line end follows it: nothing tells whether "12% fr" is the whole text.
  const auto records = ReadBytes(Header() + "10:00:00   WRN   whole   line\r\n" +
                                 "10:00:01   WRN   disk space low   12% fr");
  EXPECT_EQ(records, (Lines{kOpening, Message(6, "2026-12-21T10:00:00", "WRN", 4, "whole", "line"),
                            "other 7 |10:00:01   WRN   disk space low   12% fr|"}));
}

TEST_F(QlogRead, ATornHeaderBlockIsOtherLines) {
  // The block breaks off inside its last two lines, so there is no opening. The lines already seen
  // must then come out one by one, each with its own number, and the tab after HOST: must still be
  // there.
  const auto records = ReadBytes("10:00:00   INF   before   it\r\n" + std::string(kHeaderPath) +
                                 "\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\nDATE:\t2026/1");
  EXPECT_EQ(
      records,
      (Lines{
          // Before any header the date comes from the file name; host and address are unknown.
          "message 1 null null 2026-12-21 2026-12-21T10:00:00 INF 2 |before|it|",
          std::string("other 2 |") + kHeaderPath + "|",
          "other 3 |HOST:\tbuildhost|",
          "other 4 |IP  :\t192.168.1.20|",
          "other 5 |DATE:\t2026/1|",
      }));
}

TEST_F(QlogRead, CrAndLfInsideATextLoseNoByte) {
  // A CR that ends no line is part of the text. An LF ends the line, so a
  // text that holds one goes on in an other record with the rest.
  const auto records = ReadBytes(Header() + "10:00:00   INF   carriage\rreturn   x\r\n" +
                                 "10:00:01   INF   line   feed\nrest of it\r\n" +
                                 "10:00:02   INF   back   again\r\n");
  EXPECT_EQ(records, (Lines{
                         kOpening,
                         Message(6, "2026-12-21T10:00:00", "INF", 2, "carriage\rreturn", "x"),
                         Message(7, "2026-12-21T10:00:01", "INF", 2, "line", "feed"),
                         "other 8 |rest of it|",
                         Message(9, "2026-12-21T10:00:02", "INF", 2, "back", "again"),
                     }));
}

TEST_F(QlogRead, LevelsAsWrittenAndAsNumbers) {
  std::string lines;
  for (const char* level : {"PRN", "DBG", "INF", "NOTICE", "WRN", "ERR", "CRI", "FATAL", "12", "-3",
                            "2147483647", "-2147483648"}) {
    lines += std::string("10:00:00   ") + level + "   a   b\r\n";
  }
  const auto records = ReadBytes(Header() + lines);
  // The line numbers go up by one from 6 in the order of the loop above. The smallest int is
  // written as -2147483647 - 1, for 2147483648 does not fit an int and the minus sign is applied
  // only after the number is read.
  const Lines expected = {
      Message(6, "2026-12-21T10:00:00", "PRN", 0, "a", "b"),
      Message(7, "2026-12-21T10:00:00", "DBG", 1, "a", "b"),
      Message(8, "2026-12-21T10:00:00", "INF", 2, "a", "b"),
      Message(9, "2026-12-21T10:00:00", "NOTICE", 3, "a", "b"),
      Message(10, "2026-12-21T10:00:00", "WRN", 4, "a", "b"),
      Message(11, "2026-12-21T10:00:00", "ERR", 5, "a", "b"),
      Message(12, "2026-12-21T10:00:00", "CRI", 6, "a", "b"),
      Message(13, "2026-12-21T10:00:00", "FATAL", 7, "a", "b"),
      Message(14, "2026-12-21T10:00:00", "12", 12, "a", "b"),
      Message(15, "2026-12-21T10:00:00", "-3", -3, "a", "b"),
      Message(16, "2026-12-21T10:00:00", "2147483647", 2147483647, "a", "b"),
      Message(17, "2026-12-21T10:00:00", "-2147483648", -2147483647 - 1, "a", "b"),
  };
  ASSERT_EQ(records.size(), expected.size() + 1);
  // The opening record at index 0 is left out of the comparison; `expected` holds the messages
  // alone.
  EXPECT_EQ(Lines(records.begin() + 1, records.end()), expected);
}

TEST_F(QlogRead, WhatIsNoMessageLineIsAnOtherRecord) {
  // Each entry breaks one rule: hour 24, minute 60, a gap of two spaces, a level in small letters,
  // no gap between the texts, a level that is neither name nor number, a number too large for an
  // int, an hour of one digit, a HOST line with no path before it, and an empty line. There is no
  // header, so entry i stands on line i + 1.
  const Lines lines = {
      "24:00:00   INF   a   b",         "10:60:00   INF   a   b",
      "10:00:00  INF   a   b",          "10:00:00   inf   a   b",
      "10:00:00   INF   no gap",        "10:00:00   4x   a   b",
      "10:00:00   99999999999   a   b", "1:00:00   INF   a   b",
      "HOST:\tnot after a path",        "",
  };
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r\n";
  const auto records = ReadBytes(bytes);
  ASSERT_EQ(records.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(records[i], "other " + std::to_string(i + 1) + " |" + lines[i] + "|");
  }
}

TEST_F(QlogRead, EmptyTextsAndTheFirstThreeSpaceGap) {
  // The first line has six spaces after the level: three end the level and three are the gap
  // between two empty texts. In the last line the gap has four, of which the first three part the
  // texts and the fourth begins text2.
  const auto records =
      ReadBytes(Header() + "10:00:00   INF      \r\n" + "10:00:00   INF      only text2\r\n" +
                "10:00:00   INF   only text1   \r\n" + "10:00:00   INF   a   b   c\r\n" +
                "10:00:00   INF   four    spaces\r\n");
  EXPECT_EQ(Lines(records.begin() + 1, records.end()),
            (Lines{
                Message(6, "2026-12-21T10:00:00", "INF", 2, "", ""),
                Message(7, "2026-12-21T10:00:00", "INF", 2, "", "only text2"),
                Message(8, "2026-12-21T10:00:00", "INF", 2, "only text1", ""),
                // text1 ends at the first three-space gap, whatever text1 held.
                Message(9, "2026-12-21T10:00:00", "INF", 2, "a", "b   c"),
                Message(10, "2026-12-21T10:00:00", "INF", 2, "four", " spaces"),
            }));
}

TEST_F(QlogRead, EveryLineIsInExactlyOneRecord) {
  // Headers are added after messages 16 and 33, so with the first there are three blocks. That
  // makes 1 + 5 + 50 + 10 + 1 = 67 lines, the last being "cut" without a line end.
  std::string bytes = "stray start\r\n" + Header();
  for (int i = 0; i < 50; ++i) {
    bytes += i % 7 == 3 ? std::string("foreign line\r\n")
                        : "10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                              "   INF   n   " + std::to_string(i) + "\r\n";
    if (i % 17 == 16) bytes += Header("2026/12/22");
  }
  bytes += "cut";
  const auto records = ReadBytes(bytes);
  std::size_t totalLines = 1;
  for (const char c : bytes) totalLines += c == '\n' ? 1 : 0;
  std::size_t next = 1;
  for (const std::string& record : records) {
    const std::size_t line = std::stoul(record.substr(record.find(' ') + 1));
    EXPECT_EQ(line, next) << record;
    // An opening stands for the five lines of its block, any other record for one. `next` is thus
    // the line on which the following record has to begin, and a gap or a repeated line shows at
    // once.
    next = line + (record.compare(0, 8, "opening ") == 0 ? 5 : 1);
  }
  // The loop can't see records missing at the end; this does. After the last line, 67, `next` has
  // to be 68.
  EXPECT_EQ(next, totalLines + 1);
}

// Files pieced together at random (fixed seed) from what logs hold: every
// output line is a JSON object with valid UTF-8, and the records of each
// file cover its lines once each, in order.
TEST_F(QlogRead, MixturesOfLogPiecesCoverEveryLine) {
  // Only two of the pieces are line ends and one is a whole header, so the random order mostly
  // gives broken lines, half headers and gaps in odd places. The NUL is made with a count because
  // a plain literal would stop at it and give an empty string.
  const std::string pieces[] = {"12:00:00   WRN   ",
                                "   ",
                                "\r\n",
                                "\n",
                                "\r",
                                "HOST:\t",
                                "IP  :\t",
                                "DATE:\t2026/12/21",
                                "C:\\log\\x.log",
                                "\xCE\xDE",
                                "\xFF",
                                std::string(1, '\0'),
                                "\"\\",
                                "23:59:59   12   a   b",
                                std::string(300, 'x'),
                                "00:00:00   FATAL   ",
                                Header()};
  unsigned state = 12345;
  auto next = [&state](unsigned range) {
    // Unsigned arithmetic wraps around by definition, so the same seed gives the same files on
    // each run. The upper bits are used because the low bits of such a generator repeat after very
    // few steps.
    state = state * 1103515245u + 12345u;
    return (state >> 16) % range;
  };
  std::vector<std::string> args;
  std::vector<std::size_t> lineCounts;
  for (int file = 0; file < 60; ++file) {
    std::string bytes;
    // From 0 to 59 pieces, so a file may also come out empty.
    const unsigned count = next(60);
    for (unsigned i = 0; i < count; ++i) bytes += pieces[next(sizeof pieces / sizeof pieces[0])];
    const std::string name = "mix" + std::to_string(file) + "_20261221.log";
    qtest::WriteFileBytes(dir / name, bytes);
    args.push_back(name);
    std::size_t lines = std::count(bytes.begin(), bytes.end(), '\n');
    // The expected count is the number of LFs, plus one for a tail that has no line end. An empty
    // file counts no lines.
    if (!bytes.empty() && bytes.back() != '\n') ++lines;
    lineCounts.push_back(lines);
  }
  const auto result = Read(args);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  const Records records = Parse(result.out);
  std::size_t at = 0;
  for (std::size_t file = 0; file < args.size(); ++file) {
    std::size_t expected = 1;
    // `at` runs once over the records of all the files, which must come in the order of the
    // arguments. A file without lines takes no record: `expected` stays 1 and matches its count of
    // 0.
    for (; at < records.files.size() && records.files[at] == args[file]; ++at) {
      const std::string& record = records.summaries[at];
      EXPECT_EQ(std::stoul(record.substr(record.find(' ') + 1)), expected) << record;
      expected += record.compare(0, 8, "opening ") == 0 ? 5 : 1;
    }
    EXPECT_EQ(expected - 1, lineCounts[file]) << args[file];
  }
  // Records left over here would carry a name that is out of order or was never given.
  EXPECT_EQ(at, records.files.size());
}

TEST_F(QlogRead, AnEmptyFileHasNoRecords) { EXPECT_EQ(ReadBytes(""), Lines{}); }

// ---- encodings ---------------------------------------------------------------

struct EncodingCase {
  const char* what;
  std::vector<std::string> options;
  std::string text;      // as in the file
  std::string expected;  // as UTF-8 in the record
};

TEST_F(QlogRead, TextBecomesUtf8) {
  // U+FFFD in UTF-8, the sign for bytes that do not decode.
  const std::string replacement = "\xEF\xBF\xBD";
  // Without -e, text that is valid UTF-8 passes unchanged and other text is read as GBK. When
  // UTF-8 is demanded, each byte of a bad sequence gets its own sign: C0 AF gives two, ED A0 80
  // three. In GBK a lead byte without a trail byte gives one sign, and the character after it
  // survives. The literal "\xCE" "0" is split because the hex escape would otherwise take in the
  // 0; the text with a NUL gives its length, 12, for the same reason as any NUL needs it.
  const std::vector<EncodingCase> cases = {
      {"UTF-8 passes",
       {},
       "\xE6\x97\xA0\xE6\xB3\x95 caf\xC3\xA9",
       "\xE6\x97\xA0\xE6\xB3\x95 caf\xC3\xA9"},
      {"GBK by default",
       {},
       "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8",
       "\xE6\x97\xA0\xE6\xB3\x95\xE5\x88\x9B\xE5\xBB\xBA"},
      {"GBK named", {"-e", "GBK"}, "\xC8\xD5\xD6\xBE", "\xE6\x97\xA5\xE5\xBF\x97"},
      {"GBK lead byte at the end", {}, "ok\xCE", "ok" + replacement},
      {"GBK lead byte before no trail byte",
       {},
       "\xCE"
       "0",
       replacement + "0"},
      {"GBK byte 0x80",
       {},
       "a\x80z",
       "a\xE2\x82\xAC"
       "z"},
      {"GBK byte 0xFF", {}, "a\xFFz", "a" + replacement + "z"},
      {"GBK with bytes JSON escapes",
       {},
       "\"\xD6\xD0\\\t\xCE\xC4\x01\"z",
       "\"\xE4\xB8\xAD\\\t\xE6\x96\x87\x01\"z"},
      {"GBK with an escape after a byte that does not decode", {}, "\xFF\\", replacement + "\\"},
      {"cp1252", {"--encoding", "cp1252"}, "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
      {"latin1", {"--encoding=latin1"}, "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},
      {"cp1252 with a backslash last", {"-e", "cp1252"}, "\x80\\", "\xE2\x82\xAC\\"},
      {"utf-8 only", {"-e", "utf-8"}, "caf\xE9", "caf" + replacement},
      {"overlong UTF-8", {"-e", "utf-8"}, "\xC0\xAF", replacement + replacement},
      {"UTF-16 surrogate in UTF-8",
       {"-e", "utf-8"},
       "\xED\xA0\x80",
       replacement + replacement + replacement},
      {"controls", {}, std::string("tab\tnul\0bel\x07", 12), std::string("tab\tnul\0bel\x07", 12)},
      {"quote and backslash", {}, "say \"hi\" C:\\x", "say \"hi\" C:\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same bytes stand in text1, in text2 and in a line that is no message, so that decoding
    // is checked in all three places.
    const auto records = ReadBytes(
        Header() + "10:00:00   INF   " + c.text + "   " + c.text + "\r\n" + c.text + "\r\n",
        c.options);
    EXPECT_EQ(records,
              (Lines{kOpening, Message(6, "2026-12-21T10:00:00", "INF", 2, c.expected, c.expected),
                     "other 7 |" + c.expected + "|"}));
  }
}

TEST_F(QlogRead, HostAndPathAreUtf8Too) {
  // As latin1 the bytes C8 D5 D6 BE become four characters, while GBK would read them as two. The
  // expected path has four, which shows that the option given governs the header lines as well as
  // the messages.
  const auto records = ReadBytes(HeaderBlock("C:\\\xC8\xD5\xD6\xBE\\log\\demo_20261221.log",
                                             "h\xE9", "10.0.0.1", "2026/12/21") +
                                     "10:00:00   INF   a   b\r\n",
                                 {"-e", "latin1"});
  EXPECT_EQ(records,
            (Lines{"opening 1 C:\\\xC3\x88\xC3\x95\xC3\x96\xC2\xBE\\log\\demo_20261221.log "
                   "h\xC3\xA9 10.0.0.1 "
                   "2026-12-21",
                   "message 6 h\xC3\xA9 10.0.0.1 2026-12-21 2026-12-21T10:00:00 INF 2 |a|b|"}));
}

// ---- inputs --------------------------------------------------------------------

void WriteGzip(const std::string& path, const std::string& bytes) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  // gzwrite returns the number of uncompressed bytes it took, so zero is the right answer for
  // empty input. A failed ASSERT leaves only this helper; the case that called it goes on.
  ASSERT_EQ(gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  // Closing writes what is still buffered and the trailer with checksum and length, so an error
  // may first show here, and the file is not complete before.
  ASSERT_EQ(gzclose(out), Z_OK);
}

std::string OneMessage(const std::string& date, const std::string& text) {
  return HeaderBlock(kHeaderPath, "buildhost", "192.168.1.20", date) + "10:00:00   INF   " + text +
         "   x\r\n";
}

// Fills `bytes` with message lines up to `offset`, the last gap made up by
// a line of its own.
void FillTo(std::string* bytes, std::size_t offset) {
  // A fill line is 44 bytes plus the digits of n, so it cannot pass the offset while more than 80
  // bytes are left. `offset` must not lie below the present size, for the unsigned difference
  // would wrap to a huge number and the loop would keep filling.
  for (int n = 0; offset - bytes->size() > 80; ++n) {
    *bytes += "10:00:00   INF   fill " + std::to_string(n) + "   user=alice qty=10\r\n";
  }
  const std::size_t gap = offset - bytes->size();
  // gap - 1 letters and the LF come to exactly `gap` bytes, so the text ends on the offset and at
  // a line end.
  if (gap > 0) *bytes += std::string(gap - 1, 'x') + "\n";
}

// The search goes on behind each match in the source text, so what was put in is never searched
// again. `from` must not be empty: it would be found at the same place for ever.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string replaced;
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    replaced.append(text, done, at - done).append(to);
    done = at + from.size();
  }
  return replaced.append(text, done);
}

// A plain file is read through windows of a MiB mapped in turn where the
// system allows; gzip files and standard input as a stream. Lines that meet
// the ends of the windows in every way must come out the same either way.
TEST_F(QlogRead, APlainFileGzipAndStandardInputGiveTheSameBytes) {
  constexpr std::size_t kMiB = 1 << 20;
  std::string bytes = Header();
  FillTo(&bytes, kMiB);  // a line ends on the last byte of a window
  const std::string crLast = "11:00:00   WRN   cr last   in the window\r\n";
  FillTo(&bytes, 2 * kMiB - crLast.size() + 1);
  bytes += crLast;  // its CR the last byte of a window, its LF the first of the next
  // The next line starts 20 bytes before the 3 MiB mark. Its time, level and gaps take 17 of them,
  // so the edge falls inside text1, after "acr".
  FillTo(&bytes, 3 * kMiB - 20);
  bytes += "11:00:01   ERR   across   the end of a window\r\n";
  // This line begins 100 bytes before the 4 MiB mark and its text is 1.5 MiB long, so it ends a
  // little before 5.5 MiB and covers the whole stretch from 4 to 5 MiB without a line end in it.
  FillTo(&bytes, 4 * kMiB - 100);
  bytes += "11:00:02   CRI   longer than a window   " + std::string(3 * kMiB / 2, 'y') + "\r\n";
  bytes += "11:00:03   INF   caf\xE9 \"quoted\"   tab\there\r\n";
  // The torn line then begins exactly on the 6 MiB mark.
  FillTo(&bytes, 6 * kMiB);
  bytes += "11:00:04   FATAL   torn";
  qtest::WriteFileBytes(dir / "big.log", bytes);
  WriteGzip(dir / "big.log.gz", bytes);

  const auto plain = Read({"big.log"});
  const auto gzip = Read({"big.log.gz"});
  const auto standardInput = Read({"-"}, bytes);
  for (const auto* result : {&plain, &gzip, &standardInput}) {
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(result->err, "");
  }
  const Records records = Parse(plain.out);
  // One more than the LFs, for the torn line at the end.
  const std::ptrdiff_t lines = std::count(bytes.begin(), bytes.end(), '\n') + 1;
  EXPECT_EQ(static_cast<std::ptrdiff_t>(records.summaries.size()), lines - 4);  // header: one
  ASSERT_FALSE(records.summaries.empty());
  EXPECT_EQ(records.summaries.back(),
            "other " + std::to_string(lines) + " |11:00:04   FATAL   torn|");
  // The runs name their input big.log, big.log.gz and -, which is the one difference allowed. The
  // field is made the same in all of them before the bytes are compared.
  const std::string asFile = "\"file\":\"big.log\"";
  // Compared as whole strings, a mismatch would print megabytes.
  EXPECT_TRUE(ReplaceAll(gzip.out, "\"file\":\"big.log.gz\"", asFile) == plain.out);
  EXPECT_TRUE(ReplaceAll(standardInput.out, "\"file\":\"-\"", asFile) == plain.out);
}

TEST_F(QlogRead, AFolderIsReadOldestDateFirst) {
  ASSERT_TRUE(qtest::MakeFolder(dir / "log"));
  qtest::WriteFileBytes(dir / "log/demo_20261221.log", OneMessage("2026/12/21", "third"));
  WriteGzip(dir / "log/demo_20261219.log.gz", OneMessage("2026/12/19", "first"));
  qtest::WriteFileBytes(dir / "log/demo_20261220.log", OneMessage("2026/12/20", "second"));
  // Compressing this day stopped after the rename: the .log.gz holds the
  // start of the .log, which alone is the whole day.
  WriteGzip(dir / "log/demo_20261220.log.gz", OneMessage("2026/12/20", "second").substr(0, 40));
  // Neither of these two may be read. Their bytes would give other records or an error, and the
  // exit status, the empty standard error and the list of files below would show it.
  qtest::WriteFileBytes(dir / "log/notes.txt", "not a log\r\n");
  qtest::WriteFileBytes(dir / "log/demo_20261222.log.gz.tmp", "half written");

  const auto result = Read({"log"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  const Records records = Parse(result.out);
  const std::string folder = std::string("log") + qtest::kSeparator;
  // Two records a file, opening and message. The .log.gz of the 20th must not appear, though its
  // name sorts among the others, and its cut data must not raise a complaint either.
  EXPECT_EQ(records.files, (Lines{folder + "demo_20261219.log.gz", folder + "demo_20261219.log.gz",
                                  folder + "demo_20261220.log", folder + "demo_20261220.log",
                                  folder + "demo_20261221.log", folder + "demo_20261221.log"}));
  ASSERT_EQ(records.summaries.size(), 6u);
  EXPECT_EQ(records.summaries[1],
            Message(6, "2026-12-19T10:00:00", "INF", 2, "first", "x", "2026-12-19"));
  EXPECT_EQ(records.summaries[3],
            Message(6, "2026-12-20T10:00:00", "INF", 2, "second", "x", "2026-12-20"));
  EXPECT_EQ(records.summaries[5], Message(6, "2026-12-21T10:00:00", "INF", 2, "third", "x"));
}

TEST_F(QlogRead, AMissingFileIsReportedAndTheOthersAreRead) {
  qtest::WriteFileBytes(dir / "a_20261221.log", OneMessage("2026/12/21", "one"));
  qtest::WriteFileBytes(dir / "b_20261221.log", OneMessage("2026/12/21", "two"));
  const auto result = Read({"a_20261221.log", "missing_20261221.log", "b_20261221.log"});
  EXPECT_EQ(result.exitCode, 1);
  // rfind with position 0 can match only at the very start, so this tests for a prefix. What
  // follows the file name is left open.
  EXPECT_EQ(result.err.rfind("qlog-read: missing_20261221.log: ", 0), 0u) << result.err;
  // One LF: the missing file is reported once, and the two good ones cause no complaint.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  const Records records = Parse(result.out);
  EXPECT_EQ(records.files,
            (Lines{"a_20261221.log", "a_20261221.log", "b_20261221.log", "b_20261221.log"}));
}

TEST_F(QlogRead, ACutGzipFileIsReadAsFarAsItGoesAndReported) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "10:00:00   INF   line   " + std::to_string(i) + "\r\n";
  WriteGzip(dir / "whole.log.gz", Header() + lines);
  const std::string gzip = qtest::ReadFileBytes(dir / "whole.log.gz");
  qtest::WriteFileBytes(dir / "cut.log.gz", gzip.substr(0, gzip.size() / 2));
  const auto result = Read({"cut.log.gz"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.rfind("qlog-read: cut.log.gz: ", 0), 0u) << result.err;
  const Records records = Parse(result.out);
  // How many lines come out of half the data depends on how the compressor laid it out, so only
  // the bounds are checked: more than the opening, fewer than the 2001 records of the whole file.
  EXPECT_GT(records.summaries.size(), 1u);
  EXPECT_LT(records.summaries.size(), 2001u);
}

TEST_F(QlogRead, StandardInputIsADash) {
  const auto result = Read({"-"}, Header() + "10:00:00   INF   from   stdin\r\n");
  EXPECT_EQ(result.exitCode, 0);
  const Records records = Parse(result.out);
  // No file name, so no date before the first header; after it, the header's.
  EXPECT_EQ(records.summaries,
            (Lines{kOpening, Message(6, "2026-12-21T10:00:00", "INF", 2, "from", "stdin")}));
  EXPECT_EQ(records.files, (Lines{"-", "-"}));
}

TEST_F(QlogRead, WithoutADateAMessageHasNone) {
  const auto result = Read({"-"}, "10:00:00   INF   no   header\r\n");
  // Without a day the "time" is null as well, even though the line gives a time of day. The level
  // and the texts are read all the same.
  EXPECT_EQ(Parse(result.out).summaries, Lines{"message 1 null null null null INF 2 |no|header|"});
}

TEST_F(QlogRead, ReadsALogTheLibraryWroteWhileItIsHeld) {
  const std::string ready = dir / "ready";
  const std::string go = dir / "go";
  // The scenario makes the file `ready` after its two prints and then waits for `go` before it
  // closes the log. The read below therefore meets both messages in a file that another process
  // still has open.
  auto holder = qtest::StartScenario(
      dir.path, {"open", "-1", "held", "print", "4", "disk space low", "12% free", "print", "12",
                 "odd", "", "touch", ready, "wait-for", go, "close"});
  ASSERT_TRUE(qtest::WaitForFile(ready));
  const std::string date = qtest::FileDate(qtest::Today());
  const std::string name = "log" + std::string(1, qtest::kSeparator) + "held_" + date + ".log";
  const auto result = Read({name});
  // Written before any check on the result, so that the other process is let go and waited for
  // even when a check below ends the case.
  qtest::WriteFileBytes(go, "");
  qtest::WaitProcess(holder);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  const Records records = Parse(result.out);
  ASSERT_EQ(records.summaries.size(), 3u) << result.out;
  const qtest::HostIdentity host = qtest::ThisHost();
  // The date in the file name has eight digits; cut at 4 and 6 they give the form with dashes that
  // the records use.
  const std::string day = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
  EXPECT_EQ(records.summaries[0], "opening 1 " +
                                      qtest::LogPathFor(dir.path, "held", qtest::Today()) + " " +
                                      host.name + " " + host.ip + " " + day);
  // Ends at the T, for the time of day at which the message was printed is not known here.
  const std::string prefix = "message 6 " + host.name + " " + host.ip + " " + day + " " + day + "T";
  EXPECT_EQ(records.summaries[1].rfind(prefix, 0), 0u) << records.summaries[1];
  EXPECT_NE(records.summaries[1].find(" WRN 4 |disk space low|12% free|"), std::string::npos);
  // The level as written and then its number, both 12, and an empty text2 between the last two
  // bars.
  EXPECT_NE(records.summaries[2].find(" 12 12 |odd||"), std::string::npos);
}

// ---- options -------------------------------------------------------------------

const char kThreeDays[] =
    "C:\\log\\demo_20261221.log\r\nHOST:\th\r\nIP  :\t1.2.3.4\r\nDATE:\t2026/12/21\r\n\r\n"
    "22:00:00   INF   one   a\r\n"
    "23:30:00   ERR   two   b\r\n"
    "foreign\r\n"
    "00:30:00   WRN   three   c\r\n"
    "12:00:00   DBG   four   d\r\n"
    "01:00:00   FATAL   five   e\r\n";

std::vector<std::string> Texts1(const std::string& out) {
  std::vector<std::string> texts;
  for (const std::string& record : Parse(out).summaries) {
    // Takes what stands between the first two bars of a summary, which for an other record is its
    // whole text. An opening has no bar: npos + 1 is 0 and the length wraps to npos, so its whole
    // summary is returned. An opening or a foreign line that slips through a filter therefore
    // shows up in the list.
    texts.push_back(record.substr(record.find('|') + 1,
                                  record.find('|', record.find('|') + 1) - record.find('|') - 1));
  }
  return texts;
}

TEST_F(QlogRead, ThresholdAndTimeRangeSelectMessages) {
  // The days of the messages follow from the falls in time: "one" and "two" are on the 21st,
  // "three" and "four" on the 22nd after the fall from 23:30, and "five" on the 23rd after the
  // fall from 12:00 to 01:00.
  qtest::WriteFileBytes(dir / "demo_20261221.log", kThreeDays);
  struct Case {
    std::vector<std::string> options;
    Lines texts1;
  };
  // A message passes a threshold only when its level is above it: wrn is 4 and drops "three",
  // itself a WRN, while 3 lets it through. --from includes its moment, as "two" at 23:30 shows;
  // --to leaves its own out, so "four" at 12:00 is missing. A day without a time means its
  // midnight. Each of these options also drops the opening and the foreign line.
  const std::vector<Case> cases = {
      {{"-t", "wrn"}, {"two", "five"}},
      {{"--threshold=3"}, {"two", "three", "five"}},
      {{"-tINF"}, {"two", "three", "five"}},
      {{"-t", "-1"}, {"one", "two", "three", "four", "five"}},
      {{"--from", "2026-12-22"}, {"three", "four", "five"}},
      {{"--to", "2026-12-22"}, {"one", "two"}},
      {{"--from", "2026-12-21 23:30", "--to", "2026-12-22T12:00:00"}, {"two", "three"}},
      {{"--from", "2026-12-22 12:00:00", "-t", "err"}, {"five"}},
      {{"--from", "2027-01-01"}, {}},
      {{"--messages"}, {"one", "two", "three", "four", "five"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("demo_20261221.log");
    const auto result = Read(args);
    EXPECT_EQ(result.exitCode, 0) << c.options[0];
    EXPECT_EQ(Texts1(result.out), c.texts1) << c.options[0];
  }
}

TEST_F(QlogRead, PlainTextForPeople) {
  qtest::WriteFileBytes(dir / "demo_20261221.log",
                        std::string(kThreeDays) + "02:00:00   INF   cr\rin   \xCE\xDE\r\ncut");
  const auto result = Read({"--text", "demo_20261221.log"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "-- opened C:\\log\\demo_20261221.log on 2026-12-21, host h, ip 1.2.3.4\n"
            "2026-12-21 22:00:00  INF  one   a\n"
            "2026-12-21 23:30:00  ERR  two   b\n"
            "foreign\n"
            "2026-12-22 00:30:00  WRN  three   c\n"
            "2026-12-22 12:00:00  DBG  four   d\n"
            "2026-12-23 01:00:00  FATAL  five   e\n"
            "2026-12-23 02:00:00  INF  cr\\rin   \xE6\x97\xA0\n"
            "cut\n");
  // A threshold takes the opening, "foreign" and "cut" out of the plain text too. Notice is 3, so
  // WRN, ERR and FATAL remain.
  const auto filtered = Read({"--text", "-t", "notice", "demo_20261221.log"});
  EXPECT_EQ(filtered.out,
            "2026-12-21 23:30:00  ERR  two   b\n"
            "2026-12-22 00:30:00  WRN  three   c\n"
            "2026-12-23 01:00:00  FATAL  five   e\n");
}

TEST_F(QlogRead, PlainTextOfEmptyLines) {
  qtest::WriteFileBytes(dir / "demo_20261221.log", "\r\n\r\n10:00:00   INF      \r\n");
  const auto result = Read({"--text", "demo_20261221.log"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  // An empty line stays an empty line. The message ends in five spaces: two after the level and
  // three between its empty texts. Its day comes from the file name, for there is no header.
  EXPECT_EQ(result.out, "\n\n2026-12-21 10:00:00  INF     \n");
}

// Texts that are not printable ASCII: quotes and backslashes as they are,
// every CR shown, a code page decoded; a numbered level; the second moving on.
TEST_F(QlogRead, PlainTextOfTextsThatAreNotPlain) {
  qtest::WriteFileBytes(dir / "demo_20261221.log",
                        "10:00:00   INF   \"q\\   a\r\rb\r\n"
                        "10:00:00   7   \r   \xCE\xDE\r\n"
                        "10:00:01   WRN   a   b\r\n");
  const auto result = Read({"--text", "demo_20261221.log"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "2026-12-21 10:00:00  INF  \"q\\   a\\r\\rb\n"
            "2026-12-21 10:00:00  7  \\r   \xE6\x97\xA0\n"
            "2026-12-21 10:00:01  WRN  a   b\n");
}

TEST_F(QlogRead, HelpAndBadUsage) {
  const auto help = Read({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: qlog-read [OPTIONS] INPUT...\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(Read({"-h"}).out, help.out);
  EXPECT_EQ(Read({"--version"}).out, "qlog-read (quillet) " QUILLET_VERSION "\n");

  // No input, an unknown option, an option without its value, an unknown level, month 13, hour 25,
  // a word for a date and an unknown encoding. No x.log exists in the folder, yet the status is 2
  // and not the 1 of a file that can't be read: the arguments are judged first.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--nope", "x.log"},
      {"-t"},
      {"-t", "loud", "x.log"},
      {"--from", "2026-13-01", "x.log"},
      {"--to", "2026-12-22 25:00", "x.log"},
      {"--from", "yesterday", "x.log"},
      {"-e", "ebcdic", "x.log"},
  };
  for (const auto& args : bad) {
    const auto result = Read(args);
    EXPECT_EQ(result.exitCode, 2) << (args.empty() ? "no arguments" : args[0]);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("qlog-read: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("usage: qlog-read"), std::string::npos);
  }
}

TEST_F(QlogRead, DoubleDashEndsTheOptions) {
  // Without the "--" this name would be taken for the threshold option that lacks its value, which
  // is bad usage.
  qtest::WriteFileBytes(dir / "-t", OneMessage("2026/12/21", "dashed"));
  const auto result = Read({"--", "-t"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Parse(result.out).files, (Lines{"-t", "-t"}));
}

}  // namespace

// ---- faults of before, each as it was found -----------------------------------

TEST_F(QlogRead, AHeaderBlockWithoutItsEmptyLineLosesNoMessage) {
  const std::string bytes = std::string(kHeaderPath) +
                            "\r\nHOST:\th\r\nIP  :\t1\r\nDATE:\t2026/12/21\r\n"
                            "10:00:00   INF   kept   x\r\n";
  EXPECT_EQ(ReadBytes(bytes),
            (Lines{"other 1 |" + std::string(kHeaderPath) + "|", "other 2 |HOST:\th|",
                   "other 3 |IP  :\t1|", "other 4 |DATE:\t2026/12/21|",
                   "message 5 null null 2026-12-21 2026-12-21T10:00:00 INF 2 "
                   "|kept|x|"}));
}

TEST_F(QlogRead, TheDayRollOverStartsAgainAtEachHeader) {
  // From 20:00 to 10:00 is a fall of ten hours, which within one block would mean the next day.
  // The header between them sets the day itself and forgets the time before, so the message stays
  // on the 22nd and does not move to the 23rd.
  const std::string bytes = Header("2026/12/21") + "20:00:00   INF   late   x\r\n" +
                            Header("2026/12/22") + "10:00:00   INF   next morning   x\r\n" +
                            Header("2026/12/22") + "09:00:00   INF   same day again   x\r\n";
  const Lines records = ReadBytes(bytes);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[1], Message(6, "2026-12-21T20:00:00", "INF", 2, "late", "x"));
  EXPECT_EQ(records[3],
            Message(12, "2026-12-22T10:00:00", "INF", 2, "next morning", "x", "2026-12-22"));
  EXPECT_EQ(records[5],
            Message(18, "2026-12-22T09:00:00", "INF", 2, "same day again", "x", "2026-12-22"));
}

TEST_F(QlogRead, AHeaderLineMustMatchExactly) {
  // Text after the date, a single space after it, a day of one digit, and dashes for slashes. Each
  // one undoes the whole block, so all five lines come out as other records, the trailing space
  // kept.
  for (const std::string& date : {std::string("2026/12/22 (copy)"), std::string("2026/12/22 "),
                                  std::string("2026/12/2"), std::string("2026-12-22")}) {
    const std::string bytes =
        std::string(kHeaderPath) + "\r\nHOST:\th\r\nIP  :\t1\r\nDATE:\t" + date + "\r\n\r\n";
    const Lines records = ReadBytes(bytes);
    ASSERT_EQ(records.size(), 5u) << date;
    EXPECT_EQ(records[3], "other 4 |DATE:\t" + date + "|");
    EXPECT_EQ(records[4], "other 5 ||");
  }
}

TEST_F(QlogRead, ALevelIsReportedAsWritten) {
  const std::string bytes = Header() + "10:00:00   -0   a   b\r\n" + "10:00:00   007   a   b\r\n" +
                            "10:00:00   04   a   b\r\n" + "10:00:00   4   a   b\r\n";
  // The level keeps its spelling while the number beside it is its value: 007 gives 7 and -0 gives
  // 0.
  EXPECT_EQ(ReadBytes(bytes), (Lines{kOpening, Message(6, "2026-12-21T10:00:00", "-0", 0, "a", "b"),
                                     Message(7, "2026-12-21T10:00:00", "007", 7, "a", "b"),
                                     Message(8, "2026-12-21T10:00:00", "04", 4, "a", "b"),
                                     Message(9, "2026-12-21T10:00:00", "4", 4, "a", "b")}));
}

TEST_F(QlogRead, ControlBytesInLongTextsAreEscaped) {
  // 0x1A-0x1F in texts of 16 bytes and more once went out raw.
  std::string bytes = Header();
  Lines expected{kOpening};
  int line = 6;
  for (int c = 0x01; c < 0x20; ++c) {
    // An LF would split the line and upset the numbering; CR within a text has a case of its own
    // above.
    if (c == '\n' || c == '\r') continue;
    // 24 bytes, with the control byte at index 22. Left unescaped it would make the record invalid
    // JSON, which Parse reports.
    const std::string text = "sixteen bytes or more " + std::string(1, static_cast<char>(c)) + "!";
    bytes += "10:00:00   INF   " + text + "   " + text + "\r\n";
    // A backspace comes out as its sign, U+2408.
    const std::string shown = c == '\b' ? "sixteen bytes or more \u2408!" : text;
    expected.push_back(Message(line++, "2026-12-21T10:00:00", "INF", 2, shown, shown));
  }
  EXPECT_EQ(ReadBytes(bytes), expected);
}

TEST_F(QlogRead, EachNameOfAFolderKeepsItsDay) {
  ASSERT_TRUE(qtest::MakeFolder(dir / "log"));
  qtest::WriteFileBytes(dir / "log/a_20261220.log", OneMessage("2026/12/20", "a plain"));
  WriteGzip(dir / "log/b_20261220.log.gz", OneMessage("2026/12/20", "b compressed"));
  // c's compression did not finish: its .log.gz holds the .log's start.
  WriteGzip(dir / "log/c_20261220.log.gz", OneMessage("2026/12/20", "c whole").substr(0, 30));
  qtest::WriteFileBytes(dir / "log/c_20261220.log", OneMessage("2026/12/20", "c whole"));
  WriteGzip(dir / "log/a_20261221.log.gz", OneMessage("2026/12/21", "a next day"));
  const auto result = Read({"--messages", "log"});
  EXPECT_EQ(result.exitCode, 0);
  // The choice between .log and .log.gz is made for each name and day: a's plain file does not
  // hide b's compressed one of the same day, while c's .log does replace c's cut .log.gz. The
  // three messages of the 20th have the same time and come out in the order of their names.
  EXPECT_EQ(Texts1(result.out), (Lines{"a plain", "b compressed", "c whole", "a next day"}));
}

#if !defined(_WIN32)
TEST_F(QlogRead, AFullDeviceIsReported) {
  std::string bytes = Header();
  while (bytes.size() < 600 * 1024) bytes += "10:00:00   INF   filling   the device\r\n";
  qtest::WriteFileBytes(dir / "demo_20261221.log", bytes);
  // The shell is needed for the redirection. It receives the program's path as $0, and the quotes
  // around it keep a path with spaces in one piece. Each write to /dev/full fails for want of
  // space.
  const auto result = qtest::RunProcess(
      "/bin/sh", {"-c", "\"$0\" demo_20261221.log > /dev/full", qtest::SiblingProgram("qlog-read")},
      [this] {
        qtest::RunOptions options;
        options.workingDirectory = dir.path;
        return options;
      }());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "qlog-read: standard output: the records could not be written\n");
}
#endif

TEST_F(QlogRead, AFileThatGrowsWhileReadGivesEachLineOnce) {
  const std::string path = dir / "demo_20261221.log";
  qtest::WriteFileBytes(path, Header());
  constexpr int kLines = 30000;
  std::thread writer([&path] {
    std::FILE* out = std::fopen(path.c_str(), "ab");
    for (int n = 0; n < kLines; ++n) {
      // Message n stands on line n + 6. text2 has 0 to 96 letters, so the lines differ in length
      // and the ends of what is flushed fall at changing places in them.
      std::fprintf(out, "10:00:00   INF   n%d   %s\r\n", n, std::string(n % 97, 'q').c_str());
      if (n % 50 == 0) std::fflush(out);
    }
    std::fclose(out);
  });
  const auto during = Read({"demo_20261221.log"});
  writer.join();
  EXPECT_EQ(during.exitCode, 0);
  const Lines records = Parse(during.out).summaries;
  // Whatever the reader met of the growing file, each line once, in order;
  // only the last one may be cut.
  for (std::size_t i = 1; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].rfind("message " + std::to_string(i + 5) + " ", 0), 0u) << records[i];
    EXPECT_NE(records[i].find("|n" + std::to_string(i - 1) + "|"), std::string::npos) << records[i];
  }
  // The writer has been joined, so the file is complete: 30000 messages and the opening.
  const auto after = Read({"demo_20261221.log"});
  EXPECT_EQ(Parse(after.out).summaries.size(), kLines + 1u);
}

// ---- gzip ----------------------------------------------------------------------

std::string GzipBytes(const std::string& name, const std::string& bytes) {
  // A scratch folder of its own, so the file never appears in the folder under test. The
  // compressed bytes are returned for a case to damage, cut or join.
  qtest::ScratchDir scratch;
  WriteGzip(scratch / name, bytes);
  return qtest::ReadFileBytes(scratch / name);
}

std::string ManyLines(int first, int count) {
  std::string lines;
  for (int i = first; i < first + count; ++i) {
    lines += "10:00:00   INF   line   " + std::to_string(i) + "\r\n";
  }
  return lines;
}

TEST_F(QlogRead, ADamagedGzipFileGivesEveryLineItDecodedThenTheReason) {
  const std::string text = Header() + ManyLines(0, 3000);
  std::string gzip = GzipBytes("x.gz", text);
  // A gzip member ends in eight bytes: four of checksum, then four of length. The error names the
  // start of the field that does not match, so here size - 8.
  gzip[gzip.size() - 8] ^= 0x01;  // the CRC of the data
  qtest::WriteFileBytes(dir / "crc.log.gz", gzip);
  const auto result = Read({"crc.log.gz"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "qlog-read: crc.log.gz: the compressed data is damaged (checksum "
            "mismatch) at byte " +
                std::to_string(gzip.size() - 8) + "\n");
  // All 3001 records come out, for the checksum can only be compared once all the data has been
  // decoded.
  EXPECT_EQ(Parse(result.out).summaries.size(), 3001u);

  std::string length = GzipBytes("x.gz", text);
  // The last byte is changed, yet the place reported is size - 4, where the length field begins.
  length[length.size() - 1] ^= 0x01;  // the length of the data
  qtest::WriteFileBytes(dir / "length.log.gz", length);
  const auto lengthResult = Read({"length.log.gz"});
  EXPECT_EQ(lengthResult.exitCode, 1);
  EXPECT_EQ(lengthResult.err,
            "qlog-read: length.log.gz: the compressed data is damaged (length "
            "mismatch) at byte " +
                std::to_string(length.size() - 4) + "\n");

  std::string block = GzipBytes("x.gz", text);
  // gzopen stores no file name, so the gzip header is ten bytes long and byte 10 is the first of
  // the compressed data. The place reported, 11, lies just behind it.
  block[10] = static_cast<char>(0xFF);  // the first block: type 3, which there is not
  qtest::WriteFileBytes(dir / "block.log.gz", block);
  const auto blockResult = Read({"block.log.gz"});
  EXPECT_EQ(blockResult.exitCode, 1);
  EXPECT_EQ(blockResult.err,
            "qlog-read: block.log.gz: the compressed data is damaged (invalid "
            "compressed block) at byte 11\n");
}

TEST_F(QlogRead, GzipMembersOneAfterAnotherAreAllRead) {
  const std::string gzip = GzipBytes("x.gz", Header() + ManyLines(0, 10)) +
                           GzipBytes("x.gz", ManyLines(10, 10)) + GzipBytes("x.gz", "") +
                           GzipBytes("x.gz", ManyLines(20, 10));
  qtest::WriteFileBytes(dir / "members.log.gz", gzip);
  const auto result = Read({"members.log.gz"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const Lines records = Parse(result.out).summaries;
  ASSERT_EQ(records.size(), 31u);
  EXPECT_EQ(records[30], Message(35, "2026-12-21T10:00:00", "INF", 2, "line", "29"));
}

TEST_F(QlogRead, BytesAfterTheLastGzipMemberAreReported) {
  const std::string member = GzipBytes("x.gz", Header() + ManyLines(0, 10));
  // Plain text, the first byte of a gzip signature with nothing after it, and a run of zeros. In
  // each case the ten messages and the opening still come out, and the place reported is the end
  // of the good member.
  for (const std::string& garbage :
       {std::string("garbage"), std::string(1, '\x1F'), std::string(512, '\0')}) {
    qtest::WriteFileBytes(dir / "tail.log.gz", member + garbage);
    const auto result = Read({"tail.log.gz"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "qlog-read: tail.log.gz: unexpected bytes after the end of the "
              "compressed data at byte " +
                  std::to_string(member.size()) + "\n");
    EXPECT_EQ(Parse(result.out).summaries.size(), 11u);
  }
}

TEST_F(QlogRead, ACutGzipMemberIsReported) {
  const std::string gzip = GzipBytes("x.gz", Header() + ManyLines(0, 10));
  // The cuts fall within the ten bytes of the gzip header, within the compressed data, and between
  // the checksum and the length. The place reported is the end of the file each time.
  for (const std::size_t keep : {std::size_t{5}, std::size_t{12}, gzip.size() - 4}) {
    qtest::WriteFileBytes(dir / "cut.log.gz", gzip.substr(0, keep));
    const auto result = Read({"cut.log.gz"});
    EXPECT_EQ(result.exitCode, 1) << keep;
    EXPECT_EQ(result.err,
              "qlog-read: cut.log.gz: the compressed data ends early (the file is "
              "cut short) at byte " +
                  std::to_string(keep) + "\n");
  }
}

// ---- lines longer than the buffer ----------------------------------------------

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string Repeat(const std::string& unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST_F(QlogRead, ALongLineIsOneRecordWithEveryByte) {
  // Characters of two and three bytes, the lines at every alignment, so
  // that the ends of the pieces cut characters in every way.
  std::string bytes = Header();
  Lines expected{kOpening};
  int line = 6;
  // The UTF-8 text is 2.5 MiB long and the GBK text 1.5 MiB. The letters put in front move every
  // character on by zero, one or two bytes, so that an edge at a fixed offset meets each byte of a
  // character in turn.
  for (int shift = 0; shift < 3; ++shift) {
    const std::string utf8 = std::string(shift, 'a') + Repeat("\xC3\xA9\xE4\xB8\xAD", kMiB / 2);
    bytes += "10:00:00   WRN   utf-8   " + utf8 + "\r\n";
    expected.push_back(Message(line++, "2026-12-21T10:00:00", "WRN", 4, "utf-8", utf8));
    // GBK: "中" is D6 D0, U+4E2D.
    const std::string gbk = std::string(shift, 'a') + Repeat("\xD6\xD0", 3 * kMiB / 4);
    bytes += "10:00:00   ERR   gbk   " + gbk + "\r\n";
    expected.push_back(Message(line++, "2026-12-21T10:00:00", "ERR", 5, "gbk",
                               std::string(shift, 'a') + Repeat("\xE4\xB8\xAD", 3 * kMiB / 4)));
  }
  // An other line whose CR falls on the last byte of the buffer.
  bytes += std::string(kMiB - 1, 'o') + "\r\n";
  expected.push_back("other " + std::to_string(line++) + " |" + std::string(kMiB - 1, 'o') + "|");
  bytes += "10:00:00   INF   after   all\r\n";
  expected.push_back(Message(line++, "2026-12-21T10:00:00", "INF", 2, "after", "all"));
  EXPECT_EQ(ReadBytes(bytes), expected);
  const auto text = Read({"--text", "demo_20261221.log"});
  // `line` is the number the next line would have. The opening is one record and each line from 6
  // on another, so line - 5 records are printed, each as one line of text.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), line - 5);
}

TEST_F(QlogRead, AFileOfOnlyCrOrNulBytesIsOneOtherRecord) {
  for (const char byte : {'\r', '\0'}) {
    // With no LF in it, the file is one line of a little over 3 MiB. No CR is taken off at the
    // end, as none stands before an LF, so the output must hold one escape for every byte.
    const std::string bytes(3 * kMiB + 5, byte);
    const std::string escaped = byte == '\r' ? "\\r" : "\\u0000";
    for (const bool standardInput : {false, true}) {
      qtest::WriteFileBytes(dir / "odd_20261221.log", bytes);
      const auto result = standardInput ? Read({"-"}, bytes) : Read({"odd_20261221.log"});
      EXPECT_EQ(result.exitCode, 0);
      const std::string file = standardInput ? "-" : "odd_20261221.log";
      EXPECT_TRUE(result.out == "{\"type\":\"other\",\"file\":\"" + file +
                                    "\",\"line\":1,\"text\":\"" + Repeat(escaped, bytes.size()) +
                                    "\"}\n");
    }
  }
}

// ---- a folder is one timeline ----------------------------------------------------

TEST_F(QlogRead, AFolderIsOneTimeline) {
  ASSERT_TRUE(qtest::MakeFolder(dir / "log"));
  const auto header = [](const std::string& name, const std::string& date) {
    return HeaderBlock("C:\\log\\" + name, "h", "1", date);
  };
  // a stays open past midnight; b opens the next day; c has one day only.
  qtest::WriteFileBytes(dir / "log/a_20261220.log", header("a", "2026/12/20") +
                                                        "23:00:00   INF   a1   x\r\n" +
                                                        "01:00:00   INF   a2   x\r\nforeign a\r\n" +
                                                        "03:00:00   INF   a3   x\r\n");
  WriteGzip(dir / "log/b_20261221.log.gz",
            header("b", "2026/12/21") + "00:30:00   INF   b1   x\r\n" +
                "01:00:00   INF   b2 tie   x\r\n" + "04:00:00   INF   b3   x\r\n");
  qtest::WriteFileBytes(dir / "log/c_20261219.log",
                        header("c", "2026/12/19") + "12:00:00   INF   c1   x\r\n");
  const auto result = Read({"log"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  Lines order;
  for (const std::string& record : Parse(result.out).summaries) {
    const std::size_t bar = record.find('|');
    // An opening has no bar, and from index 8, where its line number begins, the next space ends
    // the number: "opening 1". Other records are cut to their texts.
    order.push_back(bar == std::string::npos ? record.substr(0, record.find(' ', 8))
                                             : record.substr(bar));
  }
  // Records of different files are merged by time. b1, at 00:30 on the 21st, comes between a1 and
  // a2, which is from the file of the 20th but past midnight. "foreign a" has no time and stays
  // behind a2, the line before it in its file. At 01:00 a2 and b2 are equal, and the older file
  // goes first. An opening comes just ahead of the first message of its file.
  EXPECT_EQ(order, (Lines{"opening 1", "|c1|x|", "opening 1", "|a1|x|", "opening 1", "|b1|x|",
                          "|a2|x|", "|foreign a|", "|b2 tie|x|", "|a3|x|", "|b3|x|"}));
  const auto text = Read({"--text", "--messages", "log"});
  EXPECT_EQ(text.out,
            "2026-12-19 12:00:00  INF  c1   x\n"
            "2026-12-20 23:00:00  INF  a1   x\n"
            "2026-12-21 00:30:00  INF  b1   x\n"
            "2026-12-21 01:00:00  INF  a2   x\n"
            "2026-12-21 01:00:00  INF  b2 tie   x\n"
            "2026-12-21 03:00:00  INF  a3   x\n"
            "2026-12-21 04:00:00  INF  b3   x\n");
}
