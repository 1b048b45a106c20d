// SPDX-License-Identifier: MIT
// The median of a case's repetitions and their spread, shared by the tables.
#ifndef QUILLET_BENCH_STATISTICS_H
#define QUILLET_BENCH_STATISTICS_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median absolute deviation, relative to the median.
inline double RelativeSpread(const std::vector<double>& values) {
  const double median = Median(values);
  std::vector<double> deviations;
  for (const double value : values) deviations.push_back(std::fabs(value - median));
  return median > 0 ? Median(deviations) / median : 0;
}

}  // namespace bench

#endif  // QUILLET_BENCH_STATISTICS_H
