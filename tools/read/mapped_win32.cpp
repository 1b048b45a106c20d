// SPDX-License-Identifier: MIT
// Windows reads every input as a stream: no file is taken for mapping.
#include "mapped.h"

namespace quillet::reader {

bool MapPlainFile(int, MappedFile*) { return false; }

bool NextWindow(MappedFile*, const char**, std::size_t*, std::string*) { return false; }

void CloseMappedFile(MappedFile*) {}

}  // namespace quillet::reader
