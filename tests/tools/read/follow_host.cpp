// SPDX-License-Identifier: MIT
// A host that logs on demand, for the tests of qlog-read --follow: it reads
// commands from standard input, one a line, their fields separated by
// tabs, runs them (open, print, close: see test_host.h) and answers each
// with "done" on standard error, so that a test knows the line is in the
// file before it goes on. It ends at the end of its input.
//
//   open<TAB>LEVEL<TAB>NAME
//   print<TAB>LEVEL<TAB>TEXT1<TAB>TEXT2
//   close
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

[[noreturn]] void Usage(const char* command) {
  qtest::WriteNow(std::string("follow-host: '") + command + "' needs more arguments\n");
  std::exit(2);
}

}  // namespace

int main() {
  // The echo of every message goes to standard output; the test reads it
  // from a file or not at all, and it must never fill a pipe.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string line;
  for (int c = std::getchar();; c = std::getchar()) {
    if (c != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      std::vector<std::string> fields(1);
      for (const char byte : line) {
        if (byte == '\t') {
          fields.emplace_back();
        } else {
          fields.back().push_back(byte);
        }
      }
      std::vector<char*> argv{const_cast<char*>("follow-host")};
      for (std::string& field : fields) argv.push_back(field.data());
      int at = 1;
      if (!qtest::RunEntryPointCommand(static_cast<int>(argv.size()), argv.data(), &at, Usage)) {
        qtest::WriteNow("follow-host: unknown command '" + fields[0] + "'\n");
        return 2;
      }
      qtest::WriteNow("done\n");
    }
    line.clear();
    if (c == EOF) return 0;
  }
}
