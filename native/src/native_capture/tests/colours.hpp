#pragma once
// Pixels the capture tests paint and look for, as the capture layer stores them (B, G, R, A).

#include <array>
#include <cstdint>

namespace kavro::native_capture::testing {

using Bgra = std::array<std::uint8_t, 4>;

inline constexpr Bgra kRed{0, 0, 255, 255};
inline constexpr Bgra kBlue{255, 0, 0, 255};

}  // namespace kavro::native_capture::testing
