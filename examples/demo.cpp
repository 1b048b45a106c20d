// SPDX-License-Identifier: MIT
// A small host: opens the log "demo" under the working directory, records a
// message at every level and closes it. Messages above the threshold (1,
// "DBG") reach log/demo_YYYYMMDD.log and the console; the others do not.
#include <cstdio>

#include "quillet/quillet.h"

int main() {
  if (LogOpen(1, "demo") != 0) return 1;
  Log2Print(0, "PRN is at or below the threshold", "and is dropped");
  Log2Print(1, "DBG is at the threshold", "and is dropped too");
  Log2Print(2, "service started", "version 1.0.0");
  Log2Print(3, "configuration", "defaults in use");
  Log2Print(4, "disk space low", "12% free");
  Log2Print(5, "order 12345 rejected", "user=alice qty=10");
  Log2Print(6, "database unreachable", "retrying in 5 s");
  Log2Print(7, "out of retries", "shutting down");
  LogClose();
  return 0;
}
