// SPDX-License-Identifier: MIT
// The shipper's state: for every log file, the offset up to which the
// collector has acknowledged every line. It is the only thing the shipper
// keeps; after any stop it sends each file on from there.
//
// The file: a first line "quillet-ship state 1", then one line per log
// file, "OFFSET TAB FLAG TAB PATH", FLAG "-" or "whole" (a compressed day
// sent to its end, never read again).
#ifndef QUILLET_TOOLS_SHIP_STATE_H
#define QUILLET_TOOLS_SHIP_STATE_H

#include <cstdint>
#include <map>
#include <string>

namespace quillet::tools {

struct FileState {
  std::uint64_t offset = 0;
  bool whole = false;
};

using ShipState = std::map<std::string, FileState>;  // by the path the frames carry

// A missing file is an empty state. False when it is there but cannot be
// read or is damaged: offsets that might be wrong are never guessed at.
bool ReadShipState(const std::string& path, ShipState* state, std::string* error);

std::string ShipStateText(const ShipState& state);

bool WriteShipState(const std::string& path, const ShipState& state, std::string* error);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_STATE_H
