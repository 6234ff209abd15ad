#pragma once
// Whole numbers from figures read off the wire or computed from them.

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

// Truncated toward zero and clamped to the int64 range; NaN gives 0. A bare
// cast of a figure beyond the range (a peer's 1e300) is undefined behaviour.
inline int64_t SaturatingInt64(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMax = 9223372036854774784.0;  // largest double below 2^63
  if (v >= kMax) return std::numeric_limits<int64_t>::max();
  if (v <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// a + b, held at the int64 range's ends instead of overflowing.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace platform
