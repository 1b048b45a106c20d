// SPDX-License-Identifier: MIT
// The benchmark program replaces the C library's allocator entry points and
// its write wrapper with counting ones that forward to glibc. An executable's
// definitions come first in symbol lookup, so the calls made inside
// libquillet, libstdc++ and spdlog are counted as well. stdio's own writes
// go to the system through glibc's internal alias and are not counted: the
// count is that of write(2) calls made by the code under test.
#include "call_counts.h"

#include <cstddef>
#include <sys/types.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
ssize_t __write(int file, const void* data, std::size_t size);
}

namespace {
// Thread-local: a plain increment, no atomic operation in the measured path.
thread_local std::uint64_t heapBlocks = 0;
thread_local std::uint64_t writeCalls = 0;
}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  ++heapBlocks;
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  ++heapBlocks;
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  ++heapBlocks;
  return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }

ssize_t write(int file, const void* data, std::size_t size) {
  ++writeCalls;
  return __write(file, data, size);
}

}  // extern "C"

namespace bench {

CallCounts ReadCallCounts() { return {heapBlocks, writeCalls}; }

}  // namespace bench
