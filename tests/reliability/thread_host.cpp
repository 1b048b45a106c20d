// SPDX-License-Identifier: MIT
// A multi-threaded host: THREADS threads each record MESSAGES numbered
// messages into the log "main" while, every EVERY messages, the recording
// thread switches the process's log to a log of its own and back.
//
//   quillet-thread-host THREADS MESSAGES EVERY reopen|close
//
// reopen  the switch is LogOpen("side<t>") then LogOpen("main"): each open
//         closes the earlier log first, so a log is open all the time and
//         every message must land in exactly one file.
// close   the switch is LogClose, LogOpen("side<t>"), LogClose,
//         LogOpen("main"): messages that meet no open log are dropped (and
//         not echoed), and closes may meet no log ("LastErr:" on stdout).
//
// Thread t records level 1 + i % 7 with the texts "t<t>" and "<i>", so
// that every level name appears. Exit code 0 unless an open failed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quillet/quillet.h"

namespace {

std::atomic<int> failedOpens{0};

void Open(const std::string& name) {
  if (LogOpen(-1, name) != 0) ++failedOpens;
}

void Record(int thread, int messages, int every, bool withCloses) {
  const std::string who = "t" + std::to_string(thread);
  for (int i = 0; i < messages; ++i) {
    Log2Print(1 + i % 7, who, std::to_string(i));
    if ((i + 1) % every != 0) continue;
    if (withCloses) LogClose();
    Open("side" + std::to_string(thread));
    if (withCloses) LogClose();
    Open("main");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: quillet-thread-host THREADS MESSAGES EVERY reopen|close\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const int messages = std::atoi(argv[2]);
  const int every = std::atoi(argv[3]);
  const bool withCloses = std::strcmp(argv[4], "close") == 0;

  Open("main");
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(Record, t, messages, every, withCloses);
  for (auto& worker : workers) worker.join();
  LogClose();
  return failedOpens == 0 ? 0 : 1;
}
