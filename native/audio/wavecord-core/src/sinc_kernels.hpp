#pragma once
// The resampler's inner products: a portable form, and on x86-64 processors that have them AVX2
// or AVX-512 with fused multiply-add, chosen at run time (the build itself targets the baseline
// processor, so the program runs everywhere). The wide forms sum in another order and round once
// per multiply-add: their outputs differ from the portable ones by float rounding only.

#include <cstddef>
#include <cstdint>

#include "wavecord/sinc_resampler.hpp"

namespace wavecord::sinc_kernels {

// Where an output lies in the input: frame `pos` plus frac / out_step, advanced by the exact
// rational step of one output.
struct Walk {
  std::size_t pos = 0;
  std::uint64_t frac = 0;
  std::uint64_t whole = 0;
  std::uint64_t frac_step = 0;
  std::uint64_t out_step = 1;

  void step() {
    pos += whole;
    frac += frac_step;
    if (frac >= out_step) {
      frac -= out_step;
      ++pos;
    }
  }
};

// One call's stereo outputs over precomputed filters: output n uses the row of its phase in
// `phases` (len taps each) against both channels' history, starting `lead` frames before its
// position; the walk ends past the last output.
struct StereoRun {
  const float* left;
  const float* right;
  const float* phases;
  std::size_t len;
  std::size_t lead;
  float* out;
  std::size_t frames;
};

struct Kernels {
  // sum of a[i] * h[i] over len taps (a multiple of 8)
  float (*dot)(const float* a, const float* h, std::size_t len);
  void (*stereo_run)(const StereoRun& run, Walk& walk);
};

// The kernels of that kind, or null when this processor cannot run them.
const Kernels* kernels_for(SincKernel kind);

}  // namespace wavecord::sinc_kernels
