#pragma once
// Band-limited windowed-sinc resampler at a fixed ratio with a fixed number of input frames per
// call. Each output sample is a 128-tap dot product with a filter taken from an oversampled
// table (128 points per input sample), linearly interpolated between table points; the filter is
// sinc(cutoff * t) under a squared Blackman-Harris window, with the cutoff relative to the
// Nyquist frequency of the lower rate. Positions advance in exact rational steps, so there is no
// drift however long it runs.
//
// Output is time-aligned with the input: output frame j stands for input time j * in/out. The
// filter reaches sinc_len/2 frames ahead, so those last input frames of a call are used by the
// next one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wavecord/error.hpp"

namespace wavecord {

// The inner products a resampler runs: the widest this processor has, or a named kind (tests
// compare them; a kind the processor lacks makes create() fail).
enum class SincKernel { widest, avx512, avx2, portable };

struct SincParams {
  std::size_t sinc_len = 128;      // taps; a multiple of 8, at least 8
  float cutoff = 0.95f;            // relative to the Nyquist frequency of the lower rate
  std::size_t oversampling = 128;  // table points per input sample
  SincKernel kernel = SincKernel::widest;
};

namespace sinc_kernels {
struct Kernels;
}

class SincResampler {
 public:
  static Result<SincResampler> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                      std::size_t channels, std::size_t chunk_frames,
                                      SincParams params = {});

  std::size_t channels() const { return channels_; }
  std::size_t chunk_frames() const { return chunk_; }
  // The most frames one call can write (at most ceil(chunk * out / in)).
  std::size_t max_output_frames() const { return max_out_; }

  // Resamples exactly chunk_frames() interleaved input frames into the front of `output`
  // (interleaved, room for at least the frames this call makes); answers the frames written.
  Result<std::size_t> process(std::span<const float> input, std::span<float> output);

 private:
  SincResampler() = default;
  std::size_t frames_this_call() const;
  void interpolate(std::uint64_t frac, float* filter) const;
  const float* filter_for(std::uint64_t frac);

  const sinc_kernels::Kernels* kernels_ = nullptr;
  std::size_t channels_ = 0;
  std::size_t chunk_ = 0;
  std::size_t len_ = 0;
  std::size_t oversampling_ = 0;
  std::size_t max_out_ = 0;
  // Position of the next output in 1/out_step_ input frames: frame index into the history
  // buffer plus a fraction frac_ / out_step_.
  std::uint64_t in_step_ = 0;   // input rate / gcd
  std::uint64_t out_step_ = 0;  // output rate / gcd
  std::uint64_t step_whole_ = 0;
  std::uint64_t step_frac_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t frac_ = 0;
  std::uint64_t cycle_ = 0;  // outputs made, modulo out_step_
  float inv_out_step_ = 0.0f;

  std::vector<float> table_;   // (oversampling + 1) rows of len taps
  std::vector<float> phases_;  // interpolated filter per output phase, when the ratio allows
  // phases_ transposed in blocks of outputs, with their input offsets (sinc_kernels::Blocks)
  std::vector<float> block_taps_;
  std::vector<std::uint32_t> block_offsets_;
  std::vector<float> filter_;  // the interpolated filter of one output, without phases_
  // per channel: len frames of history, then chunk new frames; then room for the block kernels'
  // reads past the last channel's end
  std::vector<float> history_;
};

}  // namespace wavecord
