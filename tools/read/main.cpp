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
#  define QUILLET_VERSION "unknown"
#endif

namespace {

using namespace quillet::tools;

constexpr char kUsage[] =
    "usage: qlog-read [OPTIONS] INPUT...\n"
    "Writes every line of quillet logs as one record: a JSON object per line, or\n"
    "with --text a line for people. INPUT is a log file (.log or .log.gz), a folder\n"
    "(its <name>_YYYYMMDD.log files as one timeline, merged by date and time) or -\n"
    "for standard input.\n"
    "  -t, --threshold LEVEL  only messages whose level is above LEVEL\n"
    "  --from TIME            only messages at TIME or later\n"
    "  --to TIME              only messages before TIME\n"
    "  --messages             only the messages (no header blocks, no other lines)\n"
    "  --text                 plain text: date, time, level, text1, text2\n"
    "  -f, --follow           then the lines written after, as they come, until\n"
    "                         Ctrl-C (files and folders, not standard input)\n"
    "  -e, --encoding NAME    how text that is not UTF-8 is read (default gbk):\n"
    "                         gbk (cp936), cp1252, latin1 (iso-8859-1), utf-8\n"
    "  -h, --help             show this text\n"
    "  --version              show the version\n"
    "LEVEL is a number or a level name in any case (PRN DBG INF NOTICE WRN ERR\n"
    "CRI FATAL). TIME is local: YYYY-MM-DD, YYYY-MM-DD hh:mm or YYYY-MM-DDThh:mm:ss.\n"
    "With --messages, -t, --from or --to only the messages that pass are written.\n"
    "Exit status: 0 done, 1 an input could not be read (or not to its end) or the\n"
    "records could not be written, 2 bad usage. --follow ends with 0 on Ctrl-C,\n"
    "SIGTERM or when the reader of its output goes away.\n";

struct Request {
  Filter filter;
  OutputMode mode = OutputMode::kJson;
  std::string encoding = kDefaultCodePage;
  bool follow = false;
  std::vector<std::string> inputs;
};

// `count` digits at `at`, or -1.
int Number(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// YYYY-MM-DD, then optionally " hh:mm" or "Thh:mm", then optionally ":ss".
bool ParseTime(const std::string& text, std::int64_t* seconds) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  const CivilDate date{Number(text, 0, 4), Number(text, 5, 2), Number(text, 8, 2)};
  if (!IsRealDate(date)) return false;
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':') return false;
    hour = Number(text, 11, 2);
    minute = Number(text, 14, 2);
    if (text.size() > 16) {
      if (text.size() != 19 || text[16] != ':') return false;
      second = Number(text, 17, 2);
    }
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
  static const std::vector<quillet::tools::OptionSpec> kOptions = {
      {"--threshold", 't', true}, {"--from", 0, true},     {"--to", 0, true},
      {"--messages", 0, false},   {"--text", 0, false},    {"--encoding", 'e', true},
      {"--follow", 'f', false},
  };
  quillet::tools::CommandLine line;
  const int status = quillet::tools::ParseCommandLine(kProgram, kOptions, argc, argv, &line);
  if (status >= 0) return status;
  Filter& filter = request->filter;
  for (const quillet::tools::GivenOption& given : line.options) {
    const std::string name = given.spec->longName;
    const std::string& value = given.value;
    if (name == "--text") {
      request->mode = OutputMode::kText;
    } else if (name == "--follow") {
      request->follow = true;
    } else if (name == "--messages") {
      filter.messagesOnly = true;
    } else if (name == "--threshold") {
      filter.hasThreshold = quillet::tools::ParseLevelText(value, &filter.threshold);
      if (!filter.hasThreshold) {
        return BadUsage("--threshold: '" + value + "' is neither a level name nor a number");
      }
    } else if (name == "--encoding") {
      request->encoding = value;
    } else {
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
  error = InputError(reading);
  CloseInputReading(&reading);
  if (!error.empty()) ReportUnreadable(path, error);
  return error.empty();
}

bool ReadInput(const std::string& input, const Filter& filter, Output* output) {
  std::error_code error;
  if (input == "-" || !std::filesystem::is_directory(std::filesystem::path(input), error)) {
    return ReadOne(input, filter, output);
  }
  std::vector<DailyFile> files;
  if (!ListFolder(input, &files)) return false;
  return ReadTimeline(files, filter, output);
}

}  // namespace

int main(int argc, char** argv) {
  SetBinaryOutput();
  Request request;
  const int status = ParseArguments(argc, argv, &request);
  if (status >= 0) return status;
  TextDecoder decoder;
  if (!OpenTextDecoder(request.encoding, &decoder)) {
    return BadUsage("--encoding: '" + request.encoding + "' is none of " + kCodePageNames);
  }

  Output output;
  output.mode = request.mode;
  output.to = stdout;
  output.decoder = &decoder;
  if (request.follow) {
    const int followed = FollowInputs(request.inputs, request.filter, &output);
    CloseTextDecoder(&decoder);
    return followed;
  }
  bool allRead = true;
  for (const std::string& input : request.inputs) {
    if (output.failed) break;  // nothing more could reach the reader
    allRead = ReadInput(input, request.filter, &output) && allRead;
    FlushOutput(&output);
  }
  FlushOutput(&output);
  CloseTextDecoder(&decoder);
  if (std::fflush(stdout) != 0 || output.failed) {
    std::fputs("qlog-read: standard output: the records could not be written\n", stderr);
    return 1;
  }
  return allRead ? 0 : 1;
}
