// SPDX-License-Identifier: MIT
#include "block.h"

#include <cstring>

namespace quillet::tools {

char* Extend(Block* block, std::size_t count) {
  if (block->bytes.size() - block->size < count) {
    std::size_t capacity = block->bytes.empty() ? 1 << 16 : block->bytes.size();
    while (capacity - block->size < count) capacity *= 2;
    block->bytes.resize(capacity);
  }
  char* const at = block->bytes.data() + block->size;
  block->size += count;
  return at;
}

void Append(Block* block, std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Extend(block, bytes.size()), bytes.data(), bytes.size());
}

}  // namespace quillet::tools
