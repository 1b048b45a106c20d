// SPDX-License-Identifier: MIT
// qlog-read: reads quillet logs and writes every line of them as a record:
// one JSON object per line (messages dated from the header block they
// follow), or plain text with the full date and time for people.
//
//   qlog-read [OPTIONS] INPUT...
//
// Exit status: 0 done, 1 an input could not be read or not to its end (the
// others are read all the same) or the records could not be written, 2 bad
// usage. With --follow: 0 when stopped (Ctrl-C, SIGTERM) or when the
// reader of the output has gone.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "level_text.h"
#include "log_files.h"
#include "charset.h"
#include "file_io.h"
#include "folder.h"
#include "follow.h"
#include "input.h"
#include "lines.h"
#include "output.h"
#include "timeline.h"

#ifndef QUILLET_VERSION
// Stands in when the build defines no version, so that kProgram below has one to give either way.
#  define QUILLET_VERSION "unknown"
#endif

namespace {

using namespace quillet::tools;

constexpr char kUsage[] =
    "usage: qlog-read [OPTIONS] INPUT...\n"
    "Writes every line of quillet logs as one record: a JSON object per line, or\n"
    "with --text a line for people. INPUT is a log file (.log or .log.gz), a folder\n"
    "(its <name>_YYYYMMDD.log files) or a collector's root (<root>/<host>/ folders\n"
    "of them), or - for standard input. All the folders given are one timeline,\n"
    "merged by date and time.\n"
    "  -t, --threshold LEVEL  only messages whose level is above LEVEL\n"
    "  --from TIME            only messages at TIME or later\n"
    "  --to TIME              only messages before TIME\n"
    "  --messages             only the messages (no header blocks, no other lines)\n"
    "  --text                 plain text: date, time, level, text1, text2\n"
    "  -f, --follow           then the lines written after, as they come, until\n"
    "                         Ctrl-C (files and folders, not standard input)\n"
    "  -e, --encoding NAME    how text that is not UTF-8 is read (default gbk):\n"
    "                         gbk (cp936), cp1252, latin1 (iso-8859-1), utf-8\n"
    "  --encoding-always NAME every text read as NAME, also one that looks like\n"
    "                         UTF-8: for logs of a host that always writes NAME\n"
    "  --host-encoding HOST=NAME\n"
    "                         the same for the files of the host folder HOST\n"
    "                         (a folder given, or one of a collector's root)\n"
    "  -h, --help             show this text\n"
    "  --version              show the version\n"
    "LEVEL is a number or a level name in any case (PRN DBG INF NOTICE WRN ERR\n"
    "CRI FATAL). TIME is local: YYYY-MM-DD, YYYY-MM-DD hh:mm or YYYY-MM-DDThh:mm:ss.\n"
    "With --messages, -t, --from or --to only the messages that pass are written.\n"
    "Exit status: 0 done, 1 an input could not be read (or not to its end) or the\n"
    "records could not be written, 2 bad usage. --follow ends with 0 on Ctrl-C,\n"
    "SIGTERM or when the reader of its output goes away.\n";

// What the command line asks for, with the defaults that hold when an option is left out.
// Encodings are kept as names here; main opens them, so a wrong name is found there and not while
// parsing.
struct Request {
  Filter filter;
  OutputMode mode = OutputMode::kJson;
  std::string encoding = kDefaultCodePage;
  bool follow = false;
  bool encodingAlways = false;
  // The order counts: entry i gets number i + 1 in main, both in its HostDecoder and as its place
  // among the decoders.
  std::vector<std::pair<std::string, std::string>> hostEncodings;  // folder, code page
  std::vector<std::string> inputs;
};

// `count` digits at `at`, or -1.
int Number(const std::string& text, std::size_t at, std::size_t count) {
  // Tested before the loop, so a text that ends early gives -1 and is not read past its end. No
  // sign is taken, so -1 cannot be mistaken for a number: "07" gives 7, "+7" gives -1.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // The cast is needed because isdigit is undefined for a negative char, which a byte from 0x80
    // up may be.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// YYYY-MM-DD, then optionally " hh:mm" or "Thh:mm", then optionally ":ss".
bool ParseTime(const std::string& text, std::int64_t* seconds) {
  // The length is tested first, which makes the two dashes and all the date digits readable
  // without further checks.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  // A field that is not all digits goes into the date as -1, so turning it down is left to
  // IsRealDate.
  const CivilDate date{Number(text, 0, 4), Number(text, 5, 2), Number(text, 8, 2)};
  if (!IsRealDate(date)) return false;
  // These stay 0 for a date alone, which thus means the midnight its day starts with: as --to it
  // leaves that whole day out. "10:30" adds 10 * 3600 + 30 * 60 = 37800 seconds to the day.
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    // Lengths 11 to 15 end here, before text[13] is read. Lengths 17 and 18 pass and are refused
    // below, where only 19 will do.
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':') return false;
    hour = Number(text, 11, 2);
    minute = Number(text, 14, 2);
    if (text.size() > 16) {
      if (text.size() != 19 || text[16] != ':') return false;
      second = Number(text, 17, 2);
    }
    // The tests below zero catch the -1 of Number, so the digits need no check of their own.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
      return false;
    }
  }
  *seconds = DaysSinceEpoch(date) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

constexpr quillet::tools::ProgramInfo kProgram{"qlog-read", kUsage, QUILLET_VERSION};

int BadUsage(const std::string& problem) { return quillet::tools::BadUsage(kProgram, problem); }

// Fills `request` from the command line. Returns -1 to go on, or the exit
// status to end with (help, version, bad usage).
int ParseArguments(int argc, char** argv, Request* request) {
  // Each entry holds the long name, the letter or 0, and whether a value follows. A new option
  // needs a branch in the loop below as well: one without it would end in the last else and be
  // read as --to.
  static const std::vector<quillet::tools::KnownOption> kOptions = {
      {"--threshold", 't', true},     {"--from", 0, true},          {"--to", 0, true},
      {"--messages", 0, false},       {"--text", 0, false},         {"--encoding", 'e', true},
      {"--encoding-always", 0, true}, {"--host-encoding", 0, true}, {"--follow", 'f', false},
  };
  quillet::tools::CommandLine line;
  const int status = quillet::tools::ParseCommandLine(kProgram, kOptions, argc, argv, &line);
  if (status >= 0) return status;
  Filter& filter = request->filter;
  // An option given again overwrites what it set before; only --host-encoding adds up.
  for (const quillet::tools::GivenOption& given : line.options) {
    const std::string name = given.known->longName;
    const std::string& value = given.value;
    if (name == "--text") {
      request->mode = OutputMode::kText;
    } else if (name == "--follow") {
      request->follow = true;
    } else if (name == "--messages") {
      filter.messagesOnly = true;
    } else if (name == "--threshold") {
      // The result of the parse is itself the flag, so a threshold counts as set only when its
      // text was understood.
      filter.hasThreshold = quillet::tools::ParseLevelText(value, &filter.threshold);
      if (!filter.hasThreshold) {
        return BadUsage("--threshold: '" + value + "' is neither a level name nor a number");
      }
    } else if (name == "--encoding" || name == "--encoding-always") {
      // Both options share one name and one flag, and the later decides both: "--encoding-always
      // gbk -e cp1252" leaves cp1252 with encodingAlways false.
      request->encoding = value;
      request->encodingAlways = name == "--encoding-always";
    } else if (name == "--host-encoding") {
      // Split at the first '=': "web1=gbk" gives "web1" and "gbk", while "=gbk" and "web1=" are
      // refused for their empty half.
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        return BadUsage("--host-encoding: '" + value + "' is no HOST=NAME");
      }
      // The hosts are numbered from 1 in an unsigned char, so the limit must stay at 255 or below.
      // Number 256 would wrap to 0, the place of the decoder of -e.
      if (request->hostEncodings.size() >= 200) {
        return BadUsage("--host-encoding: more than 200 hosts");
      }
      request->hostEncodings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      // What is left is --from or --to, which differ only in the fields they fill.
      const bool from = name == "--from";
      if (!ParseTime(value, from ? &filter.from : &filter.to)) {
        return BadUsage(name + ": '" + value + "' is no time YYYY-MM-DD[ hh:mm[:ss]]");
      }
      (from ? filter.hasFrom : filter.hasTo) = true;
    }
  }
  request->inputs = line.operands;
  if (request->inputs.empty()) return BadUsage("no INPUT given (- reads standard input)");
  for (const std::string& input : request->inputs) {
    if (request->follow && input == "-") {
      return BadUsage("--follow follows files and folders, not standard input");
    }
  }
  return -1;
}

// One file or standard input, record after record.
bool ReadOne(const std::string& path, const Filter& filter, Output* output) {
  // The day the file's name tells, if it has the form of a log file's name. It stays empty for
  // standard input and for other names.
  std::optional<CivilDate> day;
  if (path != "-") {
    // Paths stay in the system's narrow encoding, as the command line gave them.
    const auto name =
        quillet::tools::ParseLogFileName(std::filesystem::path(path).filename().string());
    if (name) day = CivilDate{name->year, name->month, name->day};
  }
  InputReading reading;
  std::string error;
  if (!OpenInputReading(path, day, filter, &reading, &error)) {
    ReportUnreadable(path, error);
    return false;
  }
  CopyAllRecords(&reading, output);
  // Taken before the reading is closed. The records copied up to an error remain in the output;
  // the error only adds a report and makes the result false.
  error = InputError(reading);
  CloseInputReading(&reading);
  if (!error.empty()) ReportUnreadable(path, error);
  return error.empty();
}

// "-" is standard input even where a folder has that name. With the error code a path that cannot
// be looked up gives false instead of an exception, so it goes on to ReadOne, which reports it.
bool IsFolder(const std::string& input) {
  std::error_code error;
  return input != "-" && std::filesystem::is_directory(std::filesystem::path(input), error);
}

// Every folder among the inputs, as one timeline.
bool ReadFolders(const std::vector<std::string>& inputs,
                 const std::vector<HostDecoder>& hostDecoders, const Filter& filter,
                 Output* output) {
  std::vector<std::string> folders;
  for (const std::string& input : inputs) {
    if (IsFolder(input)) folders.push_back(input);
  }
  std::vector<DailyFile> files;
  const bool listed = ListFolders(folders, hostDecoders, &files);
  // ReadTimeline stands first so that it runs even when the listing failed: the files that were
  // found are still read, and the result is false all the same.
  return ReadTimeline(files, filter, output) && listed;
}

}  // namespace

int main(int argc, char** argv) {
  SetBinaryOutput();
  Request request;
  const int status = ParseArguments(argc, argv, &request);
  if (status >= 0) return status;
  // The decoder of -e first, then one for each host said to write its own.
  std::vector<std::unique_ptr<TextDecoder>> decoders;
  std::vector<HostDecoder> hostDecoders;
  // The first entry is the decoder of -e, the entry at i + 1 belongs to hostEncodings[i]. A host's
  // encoding is always forced, whichever of the two options set the first.
  std::vector<std::pair<std::string, bool>> said = {{request.encoding, request.encodingAlways}};
  for (const auto& host : request.hostEncodings) said.emplace_back(host.second, true);
  for (const auto& [name, always] : said) {
    decoders.push_back(std::make_unique<TextDecoder>());
    if (!OpenTextDecoder(name, decoders.back().get())) {
      // The decoder that failed is already in the list, so a size of 1 means the name came from -e
      // or --encoding-always.
      const bool ofHost = decoders.size() > 1;
      for (auto& decoder : decoders) CloseTextDecoder(decoder.get());
      return BadUsage(std::string(ofHost ? "--host-encoding" : "--encoding") + ": '" + name +
                      "' is none of " + kCodePageNames);
    }
    decoders.back()->always = always;
  }
  // The first host gets 1, the second 2: the index of its decoder in output.decoders, where 0 is
  // the one of -e.
  for (std::size_t i = 0; i < request.hostEncodings.size(); ++i) {
    hostDecoders.push_back({request.hostEncodings[i].first, static_cast<unsigned char>(i + 1)});
  }

  Output output;
  output.mode = request.mode;
  output.to = stdout;
  output.decoder = decoders[0].get();
  // Without host encodings the list stays empty and output.decoder is the only one set.
  if (decoders.size() > 1) {
    for (auto& decoder : decoders) output.decoders.push_back(decoder.get());
  }
  if (request.follow) {
    const int followed = FollowInputs(request.inputs, hostDecoders, request.filter, &output);
    for (auto& decoder : decoders) CloseTextDecoder(decoder.get());
    return followed;
  }
  bool allRead = true;
  bool foldersRead = false;
  for (const std::string& input : request.inputs) {
    if (output.failed) break;  // nothing more could reach the reader
    // The folders all go where the first of them stands, merged.
    if (IsFolder(input)) {
      // For the inputs a.log, x/, b.log, y/ the order is a.log, then x/ and y/ merged, then b.log;
      // y/ is skipped when its turn comes.
      if (foldersRead) continue;
      foldersRead = true;
      // The call stands before allRead, here and for single files, so that an earlier failure does
      // not keep the later inputs from being read.
      allRead = ReadFolders(request.inputs, hostDecoders, request.filter, &output) && allRead;
    } else {
      // Set anew for each single file, since the folders before it were read through the same
      // output with decoders of their own.
      output.decoder = decoders[0].get();
      allRead = ReadOne(input, request.filter, &output) && allRead;
    }
    FlushOutput(&output);
  }
  FlushOutput(&output);
  for (auto& decoder : decoders) CloseTextDecoder(decoder.get());
  // fflush comes first in the test so that it runs in every case: bytes may still wait in stdout's
  // buffer, and a full disk may show only now.
  if (std::fflush(stdout) != 0 || output.failed) {
    std::fputs("qlog-read: standard output: the records could not be written\n", stderr);
    return 1;
  }
  return allRead ? 0 : 1;
}
