// SPDX-License-Identifier: MIT
#include "start_of_log.h"

#include <cstring>
#include <vector>

namespace quillet::tools {

bool CompareGzipWithLog(GzipReader* compressed, ByteInput log, GzipAgainstLog* compared,
                        std::string* error) {
  *compared = GzipAgainstLog{};
  compared->startOfLog = true;
  std::vector<char> unpacked(1 << 18);
  std::vector<unsigned char> expected(1 << 18);
  for (;;) {
    const std::size_t got = ReadGzip(compressed, unpacked.data(), unpacked.size());
    if (got == 0) break;
    // Once it is not the start, it is read on only to know how it ends.
    std::size_t matched = 0;
    // The .log may give fewer bytes than asked: of 262144 unpacked, a read of 100000 leaves 162144
    // for the next round. A .log that ends first gives 0, which clears startOfLog and so ends this
    // loop.
    while (compared->startOfLog && matched < got) {
      const long more = log.read(log.context, expected.data(), got - matched, error);
      if (more < 0) return false;
      compared->startOfLog = more > 0 && std::memcmp(unpacked.data() + matched, expected.data(),
                                                     static_cast<std::size_t>(more)) == 0;
      matched += static_cast<std::size_t>(more);
    }
  }
  // The loop above ends on a 0 from ReadGzip, which a fault gives as well as a proper end, so the
  // two are told apart here.
  if (compressed->end == GzipEnd::kUnreadable) {
    *error = compressed->problem;
    return false;
  }
  compared->end = compressed->end;
  if (compared->startOfLog) {
    unsigned char more = 0;
    // The .log has been read exactly as far as the .gz went, so asking for one byte more tells
    // whether it goes on.
    const long left = log.read(log.context, &more, 1, error);
    if (left < 0) return false;
    compared->wholeLog = left == 0;
  }
  return true;
}

bool HoldsOnlyTheStartOfTheLog(const GzipAgainstLog& compared) {
  return compared.startOfLog && (compared.end == GzipEnd::kWhole || compared.end == GzipEnd::kCut);
}

}  // namespace quillet::tools
