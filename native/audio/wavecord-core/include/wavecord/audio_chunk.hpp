#pragma once
// One slice of finished audio as the engine hands it out.

#include <cstdint>
#include <vector>

namespace wavecord {

struct AudioChunk {
  static constexpr std::uint32_t DISCONTINUITY = 1;
  static constexpr std::uint32_t RESTARTED = 2;

  std::vector<float> samples;   // interleaved, at the requested rate and channels, after gain
  std::uint64_t frames = 0;     // samples.size() / output channels
  std::uint64_t timestamp = 0;  // engine-clock ns of the first frame
  std::uint64_t sequence = 0;   // running number within the stream, across restarts
  std::uint32_t flags = 0;      // DISCONTINUITY | RESTARTED on the first chunk after a restart
  std::uint32_t dropped = 0;    // chunks overwritten unread before this one was queued, saturating
  float peak = 0.0f;
  float rms = 0.0f;
};

}  // namespace wavecord
