// The figure below which a fraction `p` of the measurements lie, interpolated
// between the two nearest (0.5 the median, 1 the largest); NaN when there are
// none. Shared by the benchmarks that print latencies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qb::bench {

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const double rank = p * double(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  const auto above = std::min(below + 1, values.size() - 1);
  return values[below] + (rank - double(below)) * (values[above] - values[below]);
}

}  // namespace qb::bench
