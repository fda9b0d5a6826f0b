// Wall-clock helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace vok::bench {

using Clock = std::chrono::steady_clock;

// Elapsed seconds since start, measured on the steady clock so that adjustments to the system time
// do not change the result.
inline double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the values by copy, so sorting leaves the caller's vector in its original order.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // An even count averages the two middle values: sorted {1, 3, 4, 9} gives (3 + 4) / 2 = 3.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace vok::bench
