// SPDX-License-Identifier: MIT
#include "state.h"

#include <fstream>
#include <sstream>

#include "files.h"

namespace quillet::tools {
namespace {

constexpr char kFirstLine[] = "quillet-ship state 1";

}  // namespace

bool ReadShipState(const std::string& path, ShipState* state, std::string* error) {
  state->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    bool missing = true;
    SharedFile file;
    std::string reason;
    if (OpenSharedFile(path, &file, &missing, &reason)) CloseSharedFile(&file);
    if (missing) return true;
    *error = "cannot read the state file " + reason;
    return false;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::string damaged = "the state file " + path + " is damaged";
  std::size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      *error = damaged + " (its last line has no end); delete it to send every file again";
      return false;
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    const std::string where = damaged + " at line " + std::to_string(lineNumber);
    if (lineNumber == 1) {
      if (line != kFirstLine) {
        *error = where + " (not a state file of qlog-ship)";
        return false;
      }
      continue;
    }
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || tab1 == 0 || tab1 > 20 || tab2 + 1 == line.size()) {
      *error = where;
      return false;
    }
    FileState one;
    for (std::size_t i = 0; i < tab1; ++i) {
      if (line[i] < '0' || line[i] > '9') {
        *error = where;
        return false;
      }
      one.offset = one.offset * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    const std::string flag = line.substr(tab1 + 1, tab2 - tab1 - 1);
    if (flag != "-" && flag != "whole") {
      *error = where;
      return false;
    }
    one.whole = flag == "whole";
    (*state)[line.substr(tab2 + 1)] = one;
  }
  if (lineNumber == 0) {
    *error = damaged + " (empty); delete it to send every file again";
    return false;
  }
  return true;
}

std::string ShipStateText(const ShipState& state) {
  std::string text = std::string(kFirstLine) + "\n";
  for (const auto& [path, one] : state) {
    text += std::to_string(one.offset);
    text += one.whole ? "\twhole\t" : "\t-\t";
    text += path;
    text += '\n';
  }
  return text;
}

bool WriteShipState(const std::string& path, const ShipState& state, std::string* error) {
  return ReplaceFileAtomically(path, ShipStateText(state), error);
}

}  // namespace quillet::tools
