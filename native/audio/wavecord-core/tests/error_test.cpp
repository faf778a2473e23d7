/*
 * Pins the texts built for capture errors and for float values, so a change in wording or number
 * formatting shows up as a failure. Errors with a detail append it after a colon, the others are a
 * fixed phrase. Floats print as plain decimals without an exponent, using only as many digits as
 * reading back needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "wavecord/error.hpp"

namespace wavecord {
namespace {

TEST(CaptureError, DisplayTexts) {
  const std::pair<CaptureError, const char*> cases[] = {
      {CaptureError::invalid_argument("x"), "invalid argument: x"},
      {CaptureError::invalid_state("chunk producer already taken"),
       "invalid state: chunk producer already taken"},
      {CaptureError::device_not_found(), "device not found"},
      {CaptureError::permission_denied(), "permission denied"},
      {CaptureError::unsupported_os_version(), "unsupported OS version"},
      {CaptureError::device_lost(), "device lost"},
      {CaptureError::backend("spawn intake thread: boom"),
       "backend error: spawn intake thread: boom"},
      {CaptureError::unsupported_output_format("y"), "unsupported output format: y"},
      {CaptureError::unsupported(), "unsupported"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(FormatF32, ShortestTextThatReadsBack) {
  // 1.5e-7 must come out as 0.00000015, negative zero keeps its sign, and NaN loses it.
  const std::pair<float, const char*> cases[] = {
      {1.0f, "1"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {-0.000001f, "-0.000001"},
      {-0.0f, "-0"},
      {16777216.0f, "16777216"},
      {1e20f, "100000000000000000000"},
      {123.456f, "123.456"},
      {1.5e-7f, "0.00000015"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f32(value), text);
  const float tiny = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(std::strtof(format_f32(tiny).c_str(), nullptr), tiny);
  // The smallest denormal is about 1.4e-45, and its neighbours are 0 and about 2.8e-45, so the
  // single digit of 1e-45 already identifies it.
  EXPECT_EQ(format_f32(tiny), "0.000000000000000000000000000000000000000000001");
}

}  // namespace
}  // namespace wavecord
