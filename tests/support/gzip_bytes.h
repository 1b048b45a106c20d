// SPDX-License-Identifier: MIT
// Bytes in gzip's format, one member, as gzip itself writes them: for the
// tests of what reads .gz files, made by zlib, not by the code under test.
// Header-only, for the tests that link zlib.
#ifndef QUILLET_TESTS_GZIP_BYTES_H
#define QUILLET_TESTS_GZIP_BYTES_H

#include <zlib.h>

#include <string>

namespace qtest {

inline std::string GzipBytes(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string packed(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

}  // namespace qtest

#endif  // QUILLET_TESTS_GZIP_BYTES_H
