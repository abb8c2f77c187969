#pragma once

// Order statistics of a benchmark's samples.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace nivor::bench {

// The sample at fraction `p` of the sorted samples (nearest rank); 0 for none.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * (samples.size() - 1) + 0.5))];
}

// The upper middle sample for an even count.
inline double median(std::vector<double> samples) { return percentile(std::move(samples), 0.5); }

}  // namespace nivor::bench
