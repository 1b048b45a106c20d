// SPDX-License-Identifier: MIT
// The bytes qlog-read writes, gathered in one growing block before they go
// out in one write: records of every kind (JSON and text alike) are put
// there in place, a reservation at a time.
#ifndef QUILLET_TOOLS_QLOG_READ_BLOCK_H
#define QUILLET_TOOLS_QLOG_READ_BLOCK_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillet::tools {

struct Block {
  std::vector<char> bytes;  // `size` bytes in use, the rest spare
  std::size_t size = 0;
};

// Room for `count` bytes more at the end of `block`: where they go. The
// room counts as used until Shrink gives back what was not written.
// Inline: every record takes a reservation or more; growing is out of line.
void GrowBlock(Block* block, std::size_t count);
inline char* Extend(Block* block, std::size_t count) {
  if (block->bytes.size() - block->size < count) GrowBlock(block, count);
  char* const at = block->bytes.data() + block->size;
  block->size += count;
  return at;
}
inline void Shrink(Block* block, std::size_t count) { block->size -= count; }
void Append(Block* block, std::string_view bytes);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_BLOCK_H
