// SPDX-License-Identifier: MIT
#include "block.h"

#include <cstring>

namespace quillet::tools {

void GrowBlock(Block* block, std::size_t count) {
  // Doubles from 64 KiB until the request fits: with 65536 bytes in use and 100000 more wanted,
  // 65536 grows past 131072 to 262144.
  std::size_t capacity = block->bytes.empty() ? 1 << 16 : block->bytes.size();
  while (capacity - block->size < count) capacity *= 2;
  block->bytes.resize(capacity);
}

void Append(Block* block, std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Extend(block, bytes.size()), bytes.data(), bytes.size());
}

}  // namespace quillet::tools
