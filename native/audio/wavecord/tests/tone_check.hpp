#pragma once
// Measures a captured tone: the frequency of a chunk from its rising zero crossings, and the check
// that the chunks carrying the tone have its frequency within 1 Hz.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wavecord/audio_chunk.hpp"

namespace wavecord::testing {

// Frequency of the first channel from its rising zero crossings, each placed between its two
// samples by linear interpolation.
inline double zero_crossing_hz(const AudioChunk& chunk, std::uint16_t channels,
                               std::uint32_t rate) {
  std::vector<double> crossings;
  for (std::size_t frame = 1; frame < chunk.frames; ++frame) {
    const double a = chunk.samples[(frame - 1) * channels];
    const double b = chunk.samples[frame * channels];
    if (a < 0.0 && b >= 0.0) crossings.push_back(static_cast<double>(frame - 1) + a / (a - b));
  }
  if (crossings.size() < 2) return 0.0;
  const double cycles = static_cast<double>(crossings.size() - 1);
  return cycles * rate / (crossings.back() - crossings.front());
}

// The median chunk is within 1 Hz of the tone, and so are nine chunks in ten: a chunk spliced
// across lost input would miss, the chunks that carry the tone whole must not.
inline void expect_tone_frequency(const std::vector<double>& measured, double tone_hz) {
  ASSERT_FALSE(measured.empty());
  std::vector<double> sorted = measured;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[sorted.size() / 2], tone_hz, 1.0) << ::testing::PrintToString(measured);
  const auto within = std::count_if(measured.begin(), measured.end(),
                                    [&](double hz) { return std::abs(hz - tone_hz) < 1.0; });
  EXPECT_GE(within, static_cast<std::ptrdiff_t>(measured.size() * 9 / 10))
      << ::testing::PrintToString(measured);
}

}  // namespace wavecord::testing
