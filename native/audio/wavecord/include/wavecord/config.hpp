#pragma once
// What a caller asks of a capture stream.

#include <cstdint>
#include <optional>
#include <string>

#include "wavecord/error.hpp"

namespace wavecord {

enum class SourceKind : std::uint8_t {
  Microphone = 0,
  SystemLoopback = 1,
  ProcessLoopback = 2,
  Mix = 3,
};

struct CaptureStreamConfig {
  std::optional<std::string> device;         // Microphone, SystemLoopback; absent: default
  std::optional<std::string> mic_device;     // Mix: the microphone side
  std::optional<std::string> system_device;  // Mix: the system-loopback side
  std::optional<std::uint32_t> target_pid;   // ProcessLoopback, required there
  std::uint64_t ring_capacity_chunks = 50;   // > 0
  std::uint32_t sample_rate = 48000;         // 4000 ..= 384000
  std::uint16_t channels = 2;                // 1 or 2
  std::uint32_t chunk_ms = 20;               // kept, not acted on: chunks are always 1/50 s
  float gain = 1.0f;                         // finite, >= 0.0 (-0.0 counts as 0.0)
  float mix_mic_gain = 1.0f;                 // Mix only
  float mix_system_gain = 1.0f;              // Mix only
  std::uint8_t loopback_mode = 0;            // ProcessLoopback: 0 the target's tree, 1 all but it
  bool exclude_own_process = false;          // SystemLoopback and Mix's system side
  SourceKind kind = SourceKind::SystemLoopback;
};

inline constexpr std::uint32_t MIN_OUTPUT_RATE = 4000;
inline constexpr std::uint32_t MAX_OUTPUT_RATE = 384000;

// Channels first, then the rate; UnsupportedOutputFormat on failure.
Status check_output_format(std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace wavecord
