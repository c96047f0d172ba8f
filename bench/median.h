// The median of a benchmark's per-round figures; 0 when there are none.
#pragma once

#include <algorithm>
#include <vector>

namespace zvbench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace zvbench
