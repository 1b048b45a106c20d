// SPDX-License-Identifier: MIT
// qlog-collect: the collector's end of shipping. rsyslog's omprog hands it
// one line of a host's log per input line, "<host>TAB<path>TAB<offset>TAB
// <line>", and it appends the line to <root>/<host>/<file name> only where
// it belongs (copies.h). Each line is confirmed with "OK" (or, within a
// transaction, "DEFER_COMMIT") once it is in the copy; a copy that cannot
// be written now is answered with an error, so rsyslog keeps the line and
// sends it again.
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "copies.h"

namespace {

using quillet::tools::CopyStore;
using quillet::tools::FlushCopies;
using quillet::tools::Outcome;

constexpr char kUsage[] =
    "usage: qlog-collect [--sync] [--longest-line BYTES] ROOT\n"
    "  Reads \"<host>TAB<path>TAB<offset>TAB<line>\" lines (rsyslog omprog with\n"
    "  confirmMessages=\"on\") and keeps ROOT/<host>/<file name> a byte-exact copy\n"
    "  of each host's log file. --sync: each copy is flushed to the disk before\n"
    "  its lines are confirmed. --longest-line: lines of BYTES or more are taken\n"
    "  for lines cut on the way and not written (default 2096128).\n"
    "  -h, --help: this text; --version: the version.\n"
    "Exit status: 0 at the end of the input, 1 ROOT is not a folder or the\n"
    "replies cannot be written, 2 bad usage.\n";

bool WriteReplies(std::string_view text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ParseOffset(std::string_view text, std::uint64_t* offset) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *offset = value;
  return true;
}

struct Session {
  CopyStore store;
  bool inTransaction = false;
  bool transactionFailed = false;
};

// One input line: a transaction mark or a shipped line. Returns the reply.
const char* Handle(Session& session, std::string_view input) {
  if (input == "BEGIN TRANSACTION") {
    session.inTransaction = true;
    session.transactionFailed = false;
    return "OK";
  }
  if (input == "COMMIT TRANSACTION") {
    session.inTransaction = false;
    const bool synced = !session.store.flush || FlushCopies(session.store);
    return synced && !session.transactionFailed ? "OK" : "error: lines not kept";
  }
  Outcome outcome = Outcome::kRefused;
  const std::size_t hostEnd = input.find('\t');
  const std::size_t pathEnd =
      hostEnd == std::string_view::npos ? hostEnd : input.find('\t', hostEnd + 1);
  const std::size_t offsetEnd =
      pathEnd == std::string_view::npos ? pathEnd : input.find('\t', pathEnd + 1);
  std::uint64_t offset = 0;
  if (offsetEnd == std::string_view::npos ||
      !ParseOffset(input.substr(pathEnd + 1, offsetEnd - pathEnd - 1), &offset)) {
    ++session.store.refused;
    std::fprintf(stderr, "qlog-collect: refused an input line that is not "
                         "<host>TAB<path>TAB<offset>TAB<line>\n");
  } else {
    outcome = quillet::tools::TakeLine(session.store, input.substr(0, hostEnd),
                                       input.substr(hostEnd + 1, pathEnd - hostEnd - 1), offset,
                                       input.substr(offsetEnd + 1));
  }
  if (outcome == Outcome::kFailed) {
    session.transactionFailed = true;
    return "error: line not kept";
  }
  if (session.inTransaction) return "DEFER_COMMIT";
  if (session.store.flush && !FlushCopies(session.store)) return "error: line not flushed";
  return "OK";
}

// rsyslog sends the next line only after the reply to the last one, so
// each line is a round trip; watching for it a moment before going to
// sleep saves a wake-up per line (measured: 2.5 times the lines per
// second on an otherwise quiet machine). Yielding keeps the wait polite to
// a busy one. Kept to one core with rsyslog, watching would only hold back
// the rsyslog thread that is to send the line: then it sleeps at once.
void AwaitInput(bool watch) {
  if (!watch) return;
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::microseconds(100);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (Clock::now() < end) {
    if (poll(&input, 1, 0) != 0) return;
    sched_yield();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Session session;
  int at = 1;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("qlog-collect (quillet) " QUILLET_VERSION);
    return 0;
  }
  for (; at < argc; ++at) {
    if (std::strcmp(argv[at], "--sync") == 0) {
      session.store.flush = true;
    } else if (std::strcmp(argv[at], "--longest-line") == 0 && at + 1 < argc &&
               ParseOffset(argv[at + 1], &session.store.longestLine) &&
               session.store.longestLine > 0) {
      ++at;
    } else {
      break;
    }
  }
  if (at + 1 != argc || argv[at][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  session.store.root = argv[at];
  struct stat info {};
  if (stat(session.store.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "qlog-collect: %s is not a folder\n", session.store.root.c_str());
    return 1;
  }
  // rsyslog reads the replies; a reader gone away ends the program through
  // the failed write, not through the signal.
  signal(SIGPIPE, SIG_IGN);
  umask(027);
  if (!WriteReplies("OK\n")) return 1;

  cpu_set_t cores;
  const bool watch = sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) > 1;
  // The lines of one read are answered in one write, once all of them are
  // in their copies. A line longer than what one read brings waits in
  // `begun` for its end.
  std::string begun;
  std::string replies;
  static char buffer[256 * 1024];
  for (;;) {
    AwaitInput(watch);
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view input(buffer, static_cast<std::size_t>(n));
    replies.clear();
    auto answer = [&](std::string_view line) {
      replies += Handle(session, line);
      replies += '\n';
    };
    if (!begun.empty()) {
      const std::size_t end = input.find('\n');
      if (end == std::string_view::npos) {
        begun.append(input);
        continue;
      }
      begun.append(input.substr(0, end));
      answer(begun);
      begun.clear();
      input.remove_prefix(end + 1);
    }
    for (std::size_t end; (end = input.find('\n')) != std::string_view::npos;
         input.remove_prefix(end + 1)) {
      answer(input.substr(0, end));
    }
    begun.assign(input);
    if (!WriteReplies(replies)) {
      quillet::tools::CloseCopies(session.store);
      return 1;
    }
  }
  quillet::tools::CloseCopies(session.store);
  std::fprintf(stderr,
               "qlog-collect: %llu lines written, %llu duplicates dropped, %llu empty lines "
               "filled, %llu refused\n",
               static_cast<unsigned long long>(session.store.written),
               static_cast<unsigned long long>(session.store.duplicates),
               static_cast<unsigned long long>(session.store.emptyLinesFilled),
               static_cast<unsigned long long>(session.store.refused));
  return 0;
}
