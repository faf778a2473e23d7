#include "wavecord/sinc_resampler.hpp"

#include "sinc_kernels.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <string>

namespace wavecord {

namespace {

// Phase filters are precomputed when they take no more than this (the 44.1 <-> 48 kHz pair
// needs 147 or 160 of them, 80 KB at 128 taps).
constexpr std::size_t kMaxPhaseBytes = 256 * 1024;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Blackman-Harris squared, over x in [0, 1].
double blackman_harris2(double x) {
  const double w = 2.0 * std::numbers::pi * x;
  const double bh =
      0.35875 - 0.48829 * std::cos(w) + 0.14128 * std::cos(2 * w) - 0.01168 * std::cos(3 * w);
  return bh * bh;
}

}  // namespace

Result<SincResampler> SincResampler::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                            std::size_t channels, std::size_t chunk_frames,
                                            SincParams params) {
  if (in_rate == 0 || out_rate == 0) {
    return CaptureError::backend("sample rates must be non-zero, got " + std::to_string(in_rate) +
                                 " -> " + std::to_string(out_rate));
  }
  if (channels == 0) return CaptureError::backend("channel count must be non-zero");
  if (chunk_frames == 0) return CaptureError::backend("chunk size must be non-zero");
  if (params.sinc_len < 8 || params.sinc_len % 8 != 0) {
    return CaptureError::backend("sinc length must be a positive multiple of 8, got " +
                                 std::to_string(params.sinc_len));
  }
  if (params.oversampling == 0) return CaptureError::backend("oversampling must be non-zero");
  if (!(params.cutoff > 0.0f && params.cutoff <= 1.0f)) {
    return CaptureError::backend("cutoff must lie in (0, 1], got " + format_f32(params.cutoff));
  }

  SincResampler r;
  r.kernels_ = sinc_kernels::kernels_for(params.kernel);
  if (r.kernels_ == nullptr)
    return CaptureError::backend("this processor cannot run those kernels");
  r.channels_ = channels;
  r.chunk_ = chunk_frames;
  r.len_ = params.sinc_len;
  r.oversampling_ = params.oversampling;
  const std::uint64_t g = std::gcd<std::uint64_t, std::uint64_t>(in_rate, out_rate);
  r.in_step_ = in_rate / g;
  r.out_step_ = out_rate / g;
  r.step_whole_ = r.in_step_ / r.out_step_;
  r.step_frac_ = r.in_step_ % r.out_step_;
  r.inv_out_step_ = static_cast<float>(1.0 / static_cast<double>(r.out_step_));
  r.pos_ = r.len_;  // the first output stands for the first input frame
  r.frac_ = 0;
  r.max_out_ = static_cast<std::size_t>((chunk_frames * r.out_step_ + r.in_step_ - 1) / r.in_step_);

  // Filter table: row p holds the taps for an output p/oversampling of a frame past an input
  // frame; tap k sits at input frame (k - len/2 + 1) from it.
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
  const double fc = static_cast<double>(params.cutoff) * std::min(1.0, ratio);
  const std::size_t rows = r.oversampling_ + 1;
  const double half = static_cast<double>(r.len_ / 2);
  std::vector<double> exact(rows * r.len_);
  double sum = 0.0;
  for (std::size_t p = 0; p < rows; ++p) {
    const double offset = static_cast<double>(p) / static_cast<double>(r.oversampling_);
    for (std::size_t k = 0; k < r.len_; ++k) {
      const double d = static_cast<double>(k) - (half - 1.0) - offset;
      const double v = fc * sinc(fc * d) * blackman_harris2((d + half) / (2.0 * half));
      exact[p * r.len_ + k] = v;
      if (p < r.oversampling_) sum += v;
    }
  }
  // Unit gain at DC, on average over the table's phases.
  const double scale = static_cast<double>(r.oversampling_) / sum;
  r.table_.resize(exact.size());
  for (std::size_t i = 0; i < exact.size(); ++i) r.table_[i] = static_cast<float>(exact[i] * scale);

  r.filter_.assign(r.len_, 0.0f);
  if (r.out_step_ * r.len_ * sizeof(float) <= kMaxPhaseBytes) {
    r.phases_.resize(r.out_step_ * r.len_);
    for (std::uint64_t phase = 0; phase < r.out_step_; ++phase) {
      r.interpolate(phase, &r.phases_[phase * r.len_]);
    }
  }
  // Blocks need each block's outputs within 16 frames of its first (upsampling keeps them closer).
  const std::size_t block = sinc_kernels::kBlock;
  if (r.kernels_->blocks && !r.phases_.empty() && r.in_step_ < r.out_step_ &&
      r.out_step_ % block == 0 && r.len_ % 16 == 0) {
    r.block_taps_.resize(r.out_step_ * r.len_);
    r.block_offsets_.resize(r.out_step_);
    sinc_kernels::Walk walk{0, 0, r.step_whole_, r.step_frac_, r.out_step_};
    for (std::uint64_t j = 0; j < r.out_step_; ++j, walk.step()) {
      const std::size_t g = j / block;
      const std::size_t lane = j % block;
      if (lane == 0) walk.pos = 0;
      r.block_offsets_[j] = static_cast<std::uint32_t>(walk.pos);
      const float* h = &r.phases_[walk.frac * r.len_];
      float* t = &r.block_taps_[g * r.len_ * block + lane];
      for (std::size_t k = 0; k < r.len_; ++k) t[k * block] = h[k];
    }
  }
  r.history_.assign(channels * (r.len_ + chunk_frames) + 2 * block, 0.0f);
  return r;
}

// The filter for an output at fraction frac / out_step_ past an input frame: the two nearest
// table rows, linearly interpolated.
void SincResampler::interpolate(std::uint64_t frac, float* filter) const {
  const std::uint64_t scaled = frac * oversampling_;
  const std::uint64_t p = scaled / out_step_;
  const float t = static_cast<float>(scaled - p * out_step_) * inv_out_step_;
  const float* a = &table_[p * len_];
  const float* b = a + len_;
  for (std::size_t k = 0; k < len_; ++k) filter[k] = a[k] + t * (b[k] - a[k]);
}

const float* SincResampler::filter_for(std::uint64_t frac) {
  if (!phases_.empty()) return &phases_[frac * len_];
  interpolate(frac, filter_.data());
  return filter_.data();
}

std::size_t SincResampler::frames_this_call() const {
  // Outputs are made while the filter's last tap (pos + len/2) lies inside the buffer.
  const std::size_t limit = len_ + chunk_ - len_ / 2;
  if (pos_ >= limit) return 0;
  const std::uint64_t room = (limit - pos_) * out_step_ - frac_;  // in 1/out_step_ frames
  return static_cast<std::size_t>((room + in_step_ - 1) / in_step_);
}

Result<std::size_t> SincResampler::process(std::span<const float> input, std::span<float> output) {
  const std::size_t span = len_ + chunk_;
  if (input.size() != chunk_ * channels_) {
    return CaptureError::backend("input holds " + std::to_string(input.size()) +
                                 " samples, expected " + std::to_string(chunk_ * channels_));
  }
  // De-interleave the new frames behind each channel's history.
  for (std::size_t c = 0; c < channels_; ++c) {
    float* dst = &history_[c * span + len_];
    for (std::size_t i = 0; i < chunk_; ++i) dst[i] = input[i * channels_ + c];
  }
  const std::size_t frames = frames_this_call();
  if (output.size() < frames * channels_) {
    return CaptureError::backend("output has room for " + std::to_string(output.size()) +
                                 " samples, needs " + std::to_string(frames * channels_));
  }

  const std::size_t lead = len_ / 2 - 1;
  float* out = output.data();
  sinc_kernels::Walk walk{pos_, frac_, step_whole_, step_frac_, out_step_, cycle_};
  if (channels_ == 2 && !phases_.empty()) {
    const float* left = history_.data();
    const sinc_kernels::Blocks blocks{block_taps_.empty() ? nullptr : block_taps_.data(),
                                      block_offsets_.data()};
    kernels_->stereo_run({left, left + span, phases_.data(), len_, lead, out, frames, blocks},
                         walk);
  } else {
    for (std::size_t n = 0; n < frames; ++n) {
      const float* h = filter_for(walk.frac);
      for (std::size_t c = 0; c < channels_; ++c) {
        out[n * channels_ + c] = kernels_->dot(&history_[c * span + walk.pos - lead], h, len_);
      }
      walk.step();
    }
  }
  pos_ = walk.pos;
  frac_ = walk.frac;
  cycle_ = walk.cycle;

  // Keep the last len frames as the next call's history.
  for (std::size_t c = 0; c < channels_; ++c) {
    float* base = &history_[c * span];
    std::memmove(base, base + chunk_, len_ * sizeof(float));
  }
  pos_ -= chunk_;
  return frames;
}

}  // namespace wavecord
