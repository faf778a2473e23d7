/*
 * Converts interleaved float input of varying rate and channel count into fixed-size, timestamped
 * output chunks. A push turns samples into stereo and brings them to the pivot rate, through a
 * resampler if the input rate differs. The pivot samples then go straight to the output, or in
 * blocks through downmix and a second resampler. Partial chunks and blocks wait in their buffers
 * for later pushes. Each push also records an anchor, a pair of output position and time, from
 * which the pop methods derive a chunk's timestamp.
 */
#include "wavecord/normalizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace wavecord {

namespace {

// Float to unsigned 64-bit, truncating; NaN and negatives give 0, values past the range its max.
std::uint64_t truncate_u64(double v) {
  // Written as a negated comparison because NaN fails every comparison and so lands here too.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

Result<ResamplerStage> ResamplerStage::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                              std::size_t channels) {
  // A fiftieth of a second of input, 882 frames at 44100 Hz, but at least 64 frames for very low
  // rates.
  const std::size_t chunk = std::max<std::size_t>(in_rate / 50, 64);
  // This also refuses a zero rate, so the division for `ratio` below is not reached with in_rate
  // 0.
  auto resampler = SincResampler::create(in_rate, out_rate, channels, chunk);
  if (!resampler) {
    return CaptureError::backend("build sinc resampler: " + resampler.error().detail());
  }
  ResamplerStage stage(std::move(resampler).value());
  stage.channels_ = channels;
  stage.chunk_ = chunk;
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
  // The ten extra frames are headroom over the rate ratio: 960 frames in at half the rate give 480
  // + 10 = 490.
  stage.max_output_ =
      static_cast<std::size_t>(truncate_u64(static_cast<double>(chunk) * ratio * 1.0 + 10.0));
  stage.queue_.reserve(4 * chunk * channels);
  stage.scratch_.assign(channels * stage.max_output_, 0.0f);
  return stage;
}

// Resamples as many whole chunks as queue_ holds, appends them to `dest` and adds their frames to
// `frames`; a shorter rest stays queued for the next call.
Status ResamplerStage::process(std::vector<float>& dest, std::uint64_t& frames) {
  const std::size_t needed = channels_ * chunk_;
  std::size_t offset = 0;
  Status status;
  while (queue_.size() - offset >= needed) {
    auto written = resampler_.process(std::span<const float>(queue_).subspan(offset, needed),
                                      std::span<float>(scratch_));
    if (!written) {
      status = CaptureError::backend("resample chunk: " + written.error().detail());
      break;
    }
    // scratch_ is sized for the largest output, so only the part written this time is copied.
    dest.insert(dest.end(), scratch_.begin(),
                scratch_.begin() + static_cast<std::ptrdiff_t>(*written * channels_));
    frames += *written;
    offset += needed;
  }
  // Consumed chunks are removed in one erase after the loop. After a failure the chunk that failed
  // is still queued, while earlier ones are already in `dest`.
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(offset));
  return status;
}

Result<Normalizer> Normalizer::create(std::uint32_t in_rate, std::uint16_t in_channels,
                                      std::uint32_t out_rate, std::uint16_t out_channels) {
  if (out_channels > 2) {
    return CaptureError::unsupported_output_format("output channels must be 1 or 2, got " +
                                                   std::to_string(out_channels));
  }
  Normalizer n;
  n.in_channels_ = std::max<std::size_t>(in_channels, 1);
  n.in_rate_ = in_rate;
  n.out_rate_ = out_rate;
  if (in_rate != PIVOT_RATE) {
    auto stage = ResamplerStage::create(in_rate, PIVOT_RATE, 2);
    if (!stage) return std::move(stage).take_error();
    n.input_stage_.emplace(std::move(stage).value());
  }
  n.out_count_ = std::max<std::size_t>(out_channels, 1);
  // Pivot-rate stereo is the one output form that needs neither downmix nor resampling, so it
  // bypasses the output stage.
  if (!(out_rate == PIVOT_RATE && out_channels == 2)) {
    n.output_stage_ = true;
    if (out_rate != PIVOT_RATE) {
      auto stage = ResamplerStage::create(PIVOT_RATE, out_rate, n.out_count_);
      if (!stage) return std::move(stage).take_error();
      n.output_resampler_.emplace(std::move(stage).value());
    }
    n.block_.reserve(PIVOT_BLOCK_FRAMES * n.out_count_);
  }
  n.pivot_.reserve(7680);
  // A chunk is 20 ms of output: 960 frames at 48000 Hz, and never 0 frames, so each pop makes
  // progress.
  n.chunk_frames_ = std::max<std::size_t>(out_rate / 50, 1);
  n.output_.reserve(4 * n.chunk_frames_ * n.out_count_);
  return n;
}

Status Normalizer::push(std::span<const float> samples, std::uint64_t timestamp) {
  // Less than one whole frame is ignored and leaves the anchor as it was.
  if (samples.size() < in_channels_) return {};

  // Where this push lands in output frames: pivot frames back to input frames, then forward to
  // output frames, each step truncated.
  const std::uint64_t input_frames =
      truncate_u64(static_cast<double>(pivot_frames_) * (static_cast<double>(in_rate_) / 48000.0));
  // Computed before this push adds to pivot_frames_. With 96000 Hz in and 24000 Hz out, 960 pivot
  // frames are 1920 input frames, which land at output frame 480. Frames still waiting in the
  // input stage's queue are not counted.
  anchor_position_ = truncate_u64(static_cast<double>(input_frames) *
                                  (static_cast<double>(out_rate_) / static_cast<double>(in_rate_)));
  anchor_timestamp_ = timestamp;

  const std::size_t frames = samples.size() / in_channels_;
  // Writing straight into the destination buffer, the resampler's queue or the pivot, saves a
  // copy.
  std::vector<float>& stereo = input_stage_ ? input_stage_->queue() : pivot_;
  const std::size_t base = stereo.size();
  stereo.resize(base + 2 * frames);
  float* dst = stereo.data() + base;
  const float* src = samples.data();
  if (in_channels_ == 1) {
    for (std::size_t i = 0; i < frames; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
  } else if (in_channels_ == 2) {
    std::copy(src, src + 2 * frames, dst);
  } else {
    // With more than two channels the first two become left and right and the others are dropped.
    for (std::size_t i = 0; i < frames; ++i) {
      dst[2 * i] = src[i * in_channels_];
      dst[2 * i + 1] = src[i * in_channels_ + 1];
    }
  }

  if (input_stage_) {
    // Adds only the frames that the resampler produced, which may be none while its queue fills.
    if (Status s = input_stage_->process(pivot_, pivot_frames_); !s) return s;
  } else {
    pivot_frames_ += frames;
  }

  if (!output_stage_) {
    output_.insert(output_.end(), pivot_.begin(), pivot_.end());
    pivot_.clear();
    return {};
  }
  return run_output_stage();
}

// Moves whole pivot blocks to the output, mixing to mono and resampling where needed. An
// incomplete block stays in pivot_ until later pushes fill it.
Status Normalizer::run_output_stage() {
  constexpr std::size_t block_samples = 2 * PIVOT_BLOCK_FRAMES;
  std::size_t offset = 0;
  Status status;
  while (pivot_.size() - offset >= block_samples) {
    const float* in = pivot_.data() + offset;
    // Advanced before the resampler runs: on failure this block already sits in the resampler's
    // queue, so the erase below must drop it from pivot_ or it would be fed twice.
    offset += block_samples;
    std::vector<float>& target = output_resampler_ ? output_resampler_->queue() : output_;
    if (out_count_ == 1) {
      block_.resize(PIVOT_BLOCK_FRAMES);
      for (std::size_t i = 0; i < PIVOT_BLOCK_FRAMES; ++i) {
        block_[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
      }
    } else {
      block_.assign(in, in + block_samples);
    }
    target.insert(target.end(), block_.begin(), block_.end());
    if (output_resampler_) {
      // Output frames go to a throwaway counter, since pivot_frames_ must count pivot frames only.
      std::uint64_t made = 0;
      status = output_resampler_->process(output_, made);
      if (!status) break;
    }
  }
  pivot_.erase(pivot_.begin(), pivot_.begin() + static_cast<std::ptrdiff_t>(offset));
  return status;
}

// Takes one chunk, or returns false and leaves both arguments untouched when too little output is
// ready. Callers can repeat it after a push until it returns false.
bool Normalizer::pop_chunk_into(std::vector<float>& samples, std::uint64_t& timestamp) {
  const std::size_t need = chunk_frames_ * out_count_;
  if (output_.size() < need) return false;
  // Whole nanoseconds, truncated: 44100 Hz gives 22675. The error grows only with the distance
  // from the anchor, which each accepted push renews.
  const std::uint64_t ns_per_frame = 1'000'000'000ull / out_rate_;
  if (emitted_frames_ < anchor_position_) {
    // The chunk starts before the latest push: earlier than the anchor's time, but never before
    // the engine clock's epoch (a stream started right after it would otherwise wrap around).
    const std::uint64_t back = (anchor_position_ - emitted_frames_) * ns_per_frame;
    // At 48000 Hz a chunk 960 frames before the anchor is 960 * 20833 = 19999680 ns earlier.
    timestamp = anchor_timestamp_ >= back ? anchor_timestamp_ - back : 0;
  } else {
    timestamp = anchor_timestamp_ + (emitted_frames_ - anchor_position_) * ns_per_frame;
  }
  samples.assign(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(need));
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(need));
  emitted_frames_ += chunk_frames_;
  return true;
}

std::optional<NormalizedChunk> Normalizer::pop_chunk() {
  NormalizedChunk chunk;
  if (!pop_chunk_into(chunk.samples, chunk.timestamp)) return std::nullopt;
  return chunk;
}

}  // namespace wavecord
