// SPDX-License-Identifier: MIT
// Counts of the calls that a benchmark case reports per line: heap blocks
// handed out and write(2) calls made through the C library. Both counters
// belong to the calling thread.
#ifndef QUILLET_BENCH_CALL_COUNTS_H
#define QUILLET_BENCH_CALL_COUNTS_H

#include <cstdint>

namespace bench {

struct CallCounts {
  std::uint64_t heapBlocks;  // malloc, calloc, realloc (operator new ends in malloc)
  std::uint64_t writeCalls;  // write(2) through its C library wrapper
};

CallCounts ReadCallCounts();

}  // namespace bench

#endif  // QUILLET_BENCH_CALL_COUNTS_H
