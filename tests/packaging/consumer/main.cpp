// SPDX-License-Identifier: MIT
// Writes one message to log/consumer_YYYYMMDD.log under the working directory.
#include <quillet/quillet.h>

int main() {
  if (LogOpen(0, "consumer") != 0) return 1;
  Log2Print(4, "built against", "the installed tree");
  LogClose();
  return 0;
}
