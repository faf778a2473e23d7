#pragma once
// Turns a source's interleaved float samples at its own rate and channel count into the
// requested format, cut into chunks of one fiftieth of a second with engine-clock timestamps.
//
// Everything goes through the pivot, 48 kHz stereo: input -> stereo -> (resample to 48 kHz) ->
// pivot -> output channels -> (resample to the output rate), the output side in blocks of 960
// pivot frames. There is no flush: what is still queued when a normaliser is dropped is lost.
// One thread uses a normaliser; it is not shared.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wavecord/error.hpp"
#include "wavecord/sinc_resampler.hpp"

namespace wavecord {

inline constexpr std::uint32_t PIVOT_RATE = 48000;
inline constexpr std::size_t PIVOT_BLOCK_FRAMES = 960;

// A sinc resampler fed in fixed chunks of input rate / 50 frames (at least 64).
class ResamplerStage {
 public:
  static Result<ResamplerStage> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                       std::size_t channels);

  // Interleaved input not yet resampled; callers append to it.
  std::vector<float>& queue() { return queue_; }
  const std::vector<float>& queue() const { return queue_; }
  std::size_t chunk_frames() const { return chunk_; }
  std::size_t max_output_frames() const { return max_output_; }

  // Resamples every whole chunk in the queue, appending the output to `dest` and adding the
  // frames made to `frames`. On failure the chunk that failed stays queued.
  Status process(std::vector<float>& dest, std::uint64_t& frames);

 private:
  explicit ResamplerStage(SincResampler resampler) : resampler_(std::move(resampler)) {}

  SincResampler resampler_;
  std::size_t channels_ = 0;
  std::size_t chunk_ = 0;
  std::size_t max_output_ = 0;
  std::vector<float> queue_;
  std::vector<float> scratch_;
};

struct NormalizedChunk {
  std::vector<float> samples;
  std::uint64_t timestamp = 0;
};

class Normalizer {
 public:
  static Result<Normalizer> create(std::uint32_t in_rate, std::uint16_t in_channels,
                                   std::uint32_t out_rate, std::uint16_t out_channels);

  // Takes interleaved input pushed at `timestamp` (engine-clock ns). Samples past the last whole
  // frame are dropped; fewer than one frame changes nothing.
  Status push(std::span<const float> samples, std::uint64_t timestamp);

  // The next chunk of chunk_frames() * output channels samples, or nothing yet.
  std::optional<NormalizedChunk> pop_chunk();
  // As pop_chunk(), into a caller's buffer (reused, so steady use allocates nothing).
  bool pop_chunk_into(std::vector<float>& samples, std::uint64_t& timestamp);

  std::size_t chunk_frames() const { return chunk_frames_; }
  std::size_t output_channel_count() const { return out_count_; }
  bool has_input_stage() const { return input_stage_.has_value(); }
  bool has_output_stage() const { return output_stage_; }
  const ResamplerStage* input_stage() const { return input_stage_ ? &*input_stage_ : nullptr; }

 private:
  Normalizer() = default;
  Status run_output_stage();

  std::size_t in_channels_ = 1;
  std::uint32_t in_rate_ = 0;
  std::uint32_t out_rate_ = 0;
  std::size_t out_count_ = 1;
  std::size_t chunk_frames_ = 1;
  std::optional<ResamplerStage> input_stage_;
  std::vector<float> pivot_;
  bool output_stage_ = false;
  std::vector<float> block_;
  std::optional<ResamplerStage> output_resampler_;
  std::vector<float> output_;
  std::uint64_t anchor_position_ = 0;
  std::uint64_t anchor_timestamp_ = 0;
  std::uint64_t pivot_frames_ = 0;
  std::uint64_t emitted_frames_ = 0;
};

}  // namespace wavecord
