// SPDX-License-Identifier: MIT
#include "relp.h"

#include <cstddef>

namespace quillet::tools {
namespace {

// A frame's header fields are short: a transaction number of at most nine
// digits, a command of at most 32 letters, a length of at most nine digits.
constexpr std::size_t kLongestHeader = 9 + 1 + 32 + 1 + 9 + 1;
// The server's answers are short texts; anything longer is no answer.
constexpr std::uint64_t kLongestData = 64 * 1024;

}  // namespace

// The length counts the bytes of the data alone. With no data its separating space goes too:
// transaction 7, "close" and no data give "7 close 0" and a line feed.
void AppendRelpFrame(std::uint64_t txnr, std::string_view command, std::string_view data,
                     std::string* out) {
  out->append(std::to_string(txnr));
  out->push_back(' ');
  out->append(command);
  out->push_back(' ');
  out->append(std::to_string(data.size()));
  if (!data.empty()) {
    out->push_back(' ');
    out->append(data);
  }
  out->push_back('\n');
}

std::string RelpOpenOffers() { return "relp_version=0\nrelp_software=qlog-ship\ncommands=syslog"; }

// Parses from a private position and moves *start only when the frame is whole, so after a 0 the
// caller can add bytes and call again from the same place. "2 rsp 6 200 OK" and its line feed make
// 15 bytes, 6 of them data. On 0 or -1 the frame may be partly filled and must not be used.
int TakeRelpFrame(const std::string& buffer, std::size_t* start, RelpResponse* frame,
                  std::string* error) {
  std::size_t at = *start;
  const std::size_t end = buffer.size();
  auto number = [&](std::uint64_t* value) -> int {
    const std::size_t first = at;
    *value = 0;
    while (at < end && buffer[at] >= '0' && buffer[at] <= '9') {
      // A tenth digit is refused, which also keeps the value far from overflow.
      if (at - first == 9) return -1;
      *value = *value * 10 + static_cast<std::uint64_t>(buffer[at] - '0');
      ++at;
    }
    // Digits that run up to the end of the buffer are not a number yet, as more may follow in the
    // next read: "12" may become "123".
    if (at == end) return at - *start > kLongestHeader ? -1 : 0;
    return at == first ? -1 : 1;
  };
  auto space = [&]() -> int {
    if (at == end) return 0;
    return buffer[at++] == ' ' ? 1 : -1;
  };
  int step = number(&frame->txnr);
  if (step <= 0) {
    if (step < 0) *error = "the collector sent something that is no RELP frame";
    return step;
  }
  if ((step = space()) <= 0) {
    if (step < 0) *error = "the collector sent something that is no RELP frame";
    return step;
  }
  const std::size_t commandStart = at;
  while (at < end && buffer[at] != ' ') {
    const char c = buffer[at];
    // The length test stops a stream without spaces from being gathered as an endless command.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') ||
        at - commandStart == 32) {
      *error = "the collector sent something that is no RELP frame";
      return -1;
    }
    ++at;
  }
  if (at == end) return 0;
  frame->command.assign(buffer, commandStart, at - commandStart);
  ++at;
  std::uint64_t length = 0;
  step = number(&length);
  if (step <= 0) {
    if (step < 0) *error = "the collector sent a RELP frame without its length";
    return step;
  }
  // Refused before the data is waited for, so a huge length cannot make the buffer grow.
  if (length > kLongestData) {
    *error = "the collector sent a RELP frame of " + std::to_string(length) + " bytes";
    return -1;
  }
  if (length > 0) {
    if ((step = space()) <= 0) {
      if (step < 0) *error = "the collector sent a RELP frame without its length";
      return step;
    }
  }
  // The 1 is the closing line feed, which the length does not count.
  if (end - at < length + 1) return 0;
  frame->data.assign(buffer, at, static_cast<std::size_t>(length));
  at += static_cast<std::size_t>(length);
  if (buffer[at] != '\n') {
    *error = "the collector sent a RELP frame that does not end in a line feed";
    return -1;
  }
  *start = at + 1;
  return 1;
}

// Takes exactly three digits, then the end, a space or a line feed: "200" and "200 OK" give 200,
// "2000 OK" and "20" give -1.
int RelpStatus(const std::string& data) {
  if (data.size() < 3) return -1;
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    if (data[i] < '0' || data[i] > '9') return -1;
    status = status * 10 + (data[i] - '0');
  }
  if (data.size() > 3 && data[3] != ' ' && data[3] != '\n') return -1;
  return status;
}

}  // namespace quillet::tools
