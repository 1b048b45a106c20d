// SPDX-License-Identifier: MIT
// What every test host shares: an unbuffered report on stderr, and the
// commands by which it calls the three entry points, so that each host
// reads and reports them alike:
//
//   open LEVEL NAME          LogOpen; reports "open=<result>" on stderr
//   print LEVEL TEXT1 TEXT2  Log2Print
//   close                    LogClose
//
// Header only: the hosts link quillet and nothing else, like any host.
#ifndef QUILLET_TESTS_SUPPORT_TEST_HOST_H
#define QUILLET_TESTS_SUPPORT_TEST_HOST_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include "quillet/quillet.h"

namespace qtest {

// An unbuffered write to stderr, so that a report made just before the
// process is killed or ends is never lost in a buffer.
inline void WriteNow(const std::string& text) {
#if defined(_WIN32)
  _write(2, text.data(), static_cast<unsigned>(text.size()));
#else
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(2, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
#endif
}

// Runs argv[*at] when it is one of the commands above and leaves *at on its
// last argument; false for any other command. A command short of its
// arguments goes to `usage`, which does not return. `text` makes the
// string passed on from an argument (the scenario host decodes escapes).
inline bool RunEntryPointCommand(int argc, char** argv, int* at, void (*usage)(const char* command),
                                 std::string (*text)(const std::string& argument) = nullptr) {
  const char* command = argv[*at];
  auto arguments = [&](int count) {
    if (*at + count >= argc) usage(command);
    const int first = *at + 1;
    *at += count;
    return first;
  };
  auto textOf = [&](const char* argument) { return text ? text(argument) : std::string(argument); };
  if (std::strcmp(command, "open") == 0) {
    const int a = arguments(2);
    const int result = LogOpen(std::atoi(argv[a]), textOf(argv[a + 1]));
    std::fprintf(stderr, "open=%d\n", result);
  } else if (std::strcmp(command, "print") == 0) {
    const int a = arguments(3);
    Log2Print(std::atoi(argv[a]), textOf(argv[a + 1]), textOf(argv[a + 2]));
  } else if (std::strcmp(command, "close") == 0) {
    LogClose();
  } else {
    return false;
  }
  return true;
}

}  // namespace qtest

#endif  // QUILLET_TESTS_SUPPORT_TEST_HOST_H
