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
// `cycle` counts outputs modulo out_step: the phases repeat with it.
struct Walk {
  std::size_t pos = 0;
  std::uint64_t frac = 0;
  std::uint64_t whole = 0;
  std::uint64_t frac_step = 0;
  std::uint64_t out_step = 1;
  std::uint64_t cycle = 0;

  void step() {
    pos += whole;
    frac += frac_step;
    if (frac >= out_step) {
      frac -= out_step;
      ++pos;
    }
    if (++cycle == out_step) cycle = 0;
  }
};

// Outputs in blocks of kBlock (upsampling, out_step a multiple of kBlock, taps a multiple of 16):
// block g of the cycle, outputs g * kBlock + l, holds the filters transposed, tap k of output l at
// [k * kBlock + l], so that one load gives a tap of every output of the block; and how many input
// frames each output lies past the block's first. The history is then read once per block, not
// once per output.
inline constexpr std::size_t kBlock = 16;
struct Blocks {
  const float* taps = nullptr;             // (out_step / kBlock) blocks of len * kBlock
  const std::uint32_t* offsets = nullptr;  // (out_step / kBlock) blocks of kBlock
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
  Blocks blocks;  // none: output by output
};

struct Kernels {
  // sum of a[i] * h[i] over len taps (a multiple of 8)
  float (*dot)(const float* a, const float* h, std::size_t len);
  void (*stereo_run)(const StereoRun& run, Walk& walk);
  // stereo_run takes Blocks (it may read up to 2 * kBlock frames past an output's last tap)
  bool blocks;
};

// The kernels of that kind, or null when this processor cannot run them.
const Kernels* kernels_for(SincKernel kind);

}  // namespace wavecord::sinc_kernels
