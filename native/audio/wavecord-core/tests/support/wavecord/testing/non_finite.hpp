#pragma once
// The non-finite values that gains, levels and samples are tested with.

#include <limits>

namespace wavecord::test_support {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace wavecord::test_support
