/*
 * Accepts an output format only with one or two channels and a rate within the inclusive limits;
 * channels are tested first, so when both are wrong only the channel error is returned.
 */
#include "wavecord/config.hpp"

namespace wavecord {

Status check_output_format(std::uint32_t sample_rate, std::uint16_t channels) {
  if (channels != 1 && channels != 2) {
    return CaptureError::unsupported_output_format("output channels must be 1 or 2, got " +
                                                   std::to_string(channels));
  }
  if (sample_rate < MIN_OUTPUT_RATE || sample_rate > MAX_OUTPUT_RATE) {
    return CaptureError::unsupported_output_format(
        "output sample_rate " + std::to_string(sample_rate) + " Hz out of supported range " +
        std::to_string(MIN_OUTPUT_RATE) + "..=" + std::to_string(MAX_OUTPUT_RATE));
  }
  return {};
}

}  // namespace wavecord
