// SPDX-License-Identifier: MIT
// The shipper's work: sessions with the collector, lines out in a window of
// frames, offsets recorded as they are acknowledged, and a bounded back-off
// while the collector cannot be reached.
#ifndef QUILLET_TOOLS_SHIP_SHIP_H
#define QUILLET_TOOLS_SHIP_SHIP_H

#include <atomic>
#include <functional>
#include <string>

#include "settings.h"

namespace quillet::tools {

struct ShipControl {
  std::atomic<bool> stop{false};                // set from another thread: finish and save
  std::function<void(const std::string&)> say;  // one message, without a line feed
};

// Runs until `control->stop`; then waits for what is in flight (up to
// 10 s), saves the offsets and returns 0. Returns 1 when it cannot start
// (the certificates, the state file), having said why.
int RunShipper(const ShipSettings& settings, ShipControl* control);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_SHIP_H
