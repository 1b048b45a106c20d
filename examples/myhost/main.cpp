// SPDX-License-Identifier: MIT
// The README's host: two messages into log/myhost_YYYYMMDD.log under the
// working directory, and their echo on stdout.
#include <quillet/quillet.h>

int main() {
  if (LogOpen(1, "myhost") != 0) return 1;
  Log2Print(4, "disk space low", "12% free");
  Log2Print(5, "order 12345 rejected", "user=alice qty=10");
  LogClose();
}
