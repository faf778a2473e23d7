/*
 * Computes the resampler's filter sums, one inner product per output and channel, in portable,
 * AVX2 and AVX-512 forms. kernels_for() checks the processor and returns a table of function
 * pointers, through which the chosen forms are called. A stereo run takes both channels through
 * one filter row per output and steps the shared walk, so the caller can resume from where it
 * ends. The wide runs hand tap counts that do not suit their loops to the next narrower form, and
 * the AVX-512 run can also make sixteen outputs at once from transposed filters.
 */
#include "sinc_kernels.hpp"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The wide forms rely on GCC-style target attributes and CPU checks, so other compilers and
// processors build only the portable form.
#define WAVECORD_SINC_WIDE 1
#include <immintrin.h>
#endif

namespace wavecord::sinc_kernels {
namespace {

#if defined(__GNUC__)
// Four-lane vectors (SSE2 / NEON width); GCC and Clang lower them to the target's SIMD.
typedef float v4f __attribute__((vector_size(16)));

inline v4f load4(const float* p) {
  // Copying through memcpy allows any alignment; history positions move frame by frame and are
  // rarely aligned.
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float sum4(v4f v) { return (v[0] + v[2]) + (v[1] + v[3]); }

// Reads eight taps per pass with no tail loop, so `len` must be a multiple of 8.
float dot_portable(const float* a, const float* h, std::size_t len) {
  v4f acc0 = {0, 0, 0, 0};
  v4f acc1 = {0, 0, 0, 0};
  for (std::size_t i = 0; i < len; i += 8) {
    acc0 += load4(a + i) * load4(h + i);
    acc1 += load4(a + i + 4) * load4(h + i + 4);
  }
  return sum4(acc0 + acc1);
}

inline void dot2_portable(const float* a, const float* b, const float* h, std::size_t len,
                          float& ya, float& yb) {
  v4f a0 = {0, 0, 0, 0};
  v4f a1 = {0, 0, 0, 0};
  v4f b0 = {0, 0, 0, 0};
  v4f b1 = {0, 0, 0, 0};
  for (std::size_t i = 0; i < len; i += 8) {
    // Each filter vector is loaded once and used for both channels, which is the gain over two
    // separate dot calls.
    const v4f h0 = load4(h + i);
    const v4f h1 = load4(h + i + 4);
    a0 += load4(a + i) * h0;
    a1 += load4(a + i + 4) * h1;
    b0 += load4(b + i) * h0;
    b1 += load4(b + i + 4) * h1;
  }
  ya = sum4(a0 + a1);
  yb = sum4(b0 + b1);
}
#else
// Eight independent partial sums keep the loop vectorisable without reassociating floats.
float dot_portable(const float* a, const float* h, std::size_t len) {
  float acc[8] = {};
  for (std::size_t i = 0; i < len; i += 8) {
    for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * h[i + j];
  }
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

inline void dot2_portable(const float* a, const float* b, const float* h, std::size_t len,
                          float& ya, float& yb) {
  ya = dot_portable(a, h, len);
  yb = dot_portable(b, h, len);
}
#endif

void stereo_run_portable(const StereoRun& run, Walk& walk) {
  for (std::size_t n = 0; n < run.frames; ++n) {
    // `frac` selects the row: with 128 taps, frac 3 starts at phases + 384.
    const float* h = run.phases + walk.frac * run.len;
    // Unsigned, so pos must be at least `lead`. With 128 taps, lead 63 and pos 128, the taps cover
    // frames 65 to 192.
    const std::size_t at = walk.pos - run.lead;
    dot2_portable(run.left + at, run.right + at, h, run.len, run.out[2 * n], run.out[2 * n + 1]);
    walk.step();
  }
}

// The false flag tells the resampler not to build the transposed block tables, which this run
// would ignore.
constexpr Kernels kPortable{dot_portable, stereo_run_portable, false};

#if defined(WAVECORD_SINC_WIDE)
// These attributes let single functions use instructions beyond the build's baseline. Such
// functions must be reached only after the CPU checks in kernels_for(), or they fault on
// processors without them.
#define WAVECORD_AVX2 __attribute__((target("avx2,fma")))
#define WAVECORD_AVX512 __attribute__((target("avx512f,fma")))

// Folds eight lanes to four, then two, then one: the halves are added, then the upper pair onto
// the lower, then the second lane onto the first.
WAVECORD_AVX2 inline float sum8(__m256 v) {
  const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

WAVECORD_AVX2 float dot_avx2(const float* a, const float* h, std::size_t len) {
  __m256 acc = _mm256_setzero_ps();
  for (std::size_t i = 0; i < len; i += 8) {
    acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(h + i), acc);
  }
  return sum8(acc);
}

// Two sums a channel: a multiply-add waits for the one before it on the same sum. Lengths of 8
// modulo 16 take the portable loop (a tail inside this one slows the usual 128 taps).
WAVECORD_AVX2 void stereo_run_avx2(const StereoRun& run, Walk& walk) {
  // The fallback steps the same walk, so the caller sees no difference in where the run ends.
  if (run.len % 16 != 0) return stereo_run_portable(run, walk);
  for (std::size_t n = 0; n < run.frames; ++n) {
    const float* h = run.phases + walk.frac * run.len;
    const float* a = run.left + walk.pos - run.lead;
    const float* b = run.right + walk.pos - run.lead;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    for (std::size_t i = 0; i < run.len; i += 16) {
      const __m256 h0 = _mm256_loadu_ps(h + i);
      const __m256 h1 = _mm256_loadu_ps(h + i + 8);
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), h0, a0);
      b0 = _mm256_fmadd_ps(_mm256_loadu_ps(b + i), h0, b0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), h1, a1);
      b1 = _mm256_fmadd_ps(_mm256_loadu_ps(b + i + 8), h1, b1);
    }
    // The two partial sums of a channel meet only here, after the tap loop.
    run.out[2 * n] = sum8(_mm256_add_ps(a0, a1));
    run.out[2 * n + 1] = sum8(_mm256_add_ps(b0, b1));
    walk.step();
  }
}

// GCC 12's AVX-512 headers start some results from a self-initialised vector, which its own
// uninitialised-use warning then reports at every use.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixteen outputs of a block, a lane each: for every 16 taps two loads a channel cover the
// history of all sixteen, each tap's samples picked from them by one two-source permute. Four
// sums a channel and lane, combined at the end; the outputs stored interleaved.
WAVECORD_AVX512 void stereo_block_avx512(const StereoRun& run, const Walk& walk, float* out) {
  // Needs a cycle at the start of a block, so cycle 32 gives g = 2. The walk is only read; the
  // caller steps it.
  const std::size_t g = walk.cycle / kBlock;
  const float* taps = run.blocks.taps + g * run.len * kBlock;
  // Lane l starts with the frame offset of output l from the block's first output.
  const __m512i first = _mm512_loadu_si512(run.blocks.offsets + g * kBlock);
  const __m512i one = _mm512_set1_epi32(1);
  const float* a = run.left + walk.pos - run.lead;
  const float* b = run.right + walk.pos - run.lead;
  __m512 l0 = _mm512_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
  __m512 r0 = l0, r1 = l0, r2 = l0, r3 = l0;
  for (std::size_t c = 0; c < run.len; c += 16, taps += 16 * kBlock) {
    // Two loads give 32 consecutive frames per channel. In the last pass they reach 16 frames
    // beyond the first output's last tap, so the history needs padding behind it.
    const __m512 al = _mm512_loadu_ps(a + c);
    const __m512 bl = _mm512_loadu_ps(a + c + 16);
    const __m512 ar = _mm512_loadu_ps(b + c);
    const __m512 br = _mm512_loadu_ps(b + c + 16);
    // Each lane's index is its offset plus the tap number within this group. With offsets up to 15
    // and taps up to 15 it peaks at 30, inside the 32 frames loaded.
    __m512i at = first;
    for (std::size_t j = 0; j < 16; j += 4) {
      const float* h = taps + j * kBlock;
      // One row holds the same tap for all sixteen outputs, so each lane builds up its own output.
      __m512 hv = _mm512_loadu_ps(h);
      l0 = _mm512_fmadd_ps(_mm512_permutex2var_ps(al, at, bl), hv, l0);
      r0 = _mm512_fmadd_ps(_mm512_permutex2var_ps(ar, at, br), hv, r0);
      // Moves every lane one frame on, to match the next tap row.
      at = _mm512_add_epi32(at, one);
      hv = _mm512_loadu_ps(h + kBlock);
      l1 = _mm512_fmadd_ps(_mm512_permutex2var_ps(al, at, bl), hv, l1);
      r1 = _mm512_fmadd_ps(_mm512_permutex2var_ps(ar, at, br), hv, r1);
      at = _mm512_add_epi32(at, one);
      hv = _mm512_loadu_ps(h + 2 * kBlock);
      l2 = _mm512_fmadd_ps(_mm512_permutex2var_ps(al, at, bl), hv, l2);
      r2 = _mm512_fmadd_ps(_mm512_permutex2var_ps(ar, at, br), hv, r2);
      at = _mm512_add_epi32(at, one);
      hv = _mm512_loadu_ps(h + 3 * kBlock);
      l3 = _mm512_fmadd_ps(_mm512_permutex2var_ps(al, at, bl), hv, l3);
      r3 = _mm512_fmadd_ps(_mm512_permutex2var_ps(ar, at, br), hv, r3);
      at = _mm512_add_epi32(at, one);
    }
  }
  const __m512 left = _mm512_add_ps(_mm512_add_ps(l0, l1), _mm512_add_ps(l2, l3));
  const __m512 right = _mm512_add_ps(_mm512_add_ps(r0, r1), _mm512_add_ps(r2, r3));
  // Indices 0 to 15 pick from `left` and 16 to 31 from `right`, so this yields L0 R0 L1 R1 up to
  // output 7; `high` does the same for outputs 8 to 15.
  const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i high =
      _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  _mm512_storeu_ps(out, _mm512_permutex2var_ps(left, low, right));
  _mm512_storeu_ps(out + 16, _mm512_permutex2var_ps(left, high, right));
}

// Sixteen lanes: half the loads and multiply-adds of the eight-lane form, two sums a channel; in
// blocks of sixteen outputs where the run has them. Lengths that are no multiple of 32 take the
// eight-lane loop.
WAVECORD_AVX512 void stereo_run_avx512(const StereoRun& run, Walk& walk) {
  // stereo_run_avx2() in turn passes lengths it cannot handle to the portable run.
  if (run.len % 32 != 0) return stereo_run_avx2(run, walk);
  for (std::size_t n = 0; n < run.frames; ++n) {
    // A block must start on a block boundary of the cycle and fit in the run. Outputs before the
    // first boundary and after the last full block go one by one: from cycle 10, six single
    // outputs come first.
    if (run.blocks.taps != nullptr && walk.cycle % kBlock == 0 && n + kBlock <= run.frames) {
      stereo_block_avx512(run, walk, run.out + 2 * n);
      // The block function leaves the walk alone, so it is stepped here once per output made.
      for (std::size_t i = 0; i < kBlock; ++i) walk.step();
      // The loop's own increment adds the sixteenth.
      n += kBlock - 1;
      continue;
    }
    const float* h = run.phases + walk.frac * run.len;
    const float* a = run.left + walk.pos - run.lead;
    const float* b = run.right + walk.pos - run.lead;
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    for (std::size_t i = 0; i < run.len; i += 32) {
      const __m512 h0 = _mm512_loadu_ps(h + i);
      const __m512 h1 = _mm512_loadu_ps(h + i + 16);
      a0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), h0, a0);
      b0 = _mm512_fmadd_ps(_mm512_loadu_ps(b + i), h0, b0);
      a1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), h1, a1);
      b1 = _mm512_fmadd_ps(_mm512_loadu_ps(b + i + 16), h1, b1);
    }
    run.out[2 * n] = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
    run.out[2 * n + 1] = _mm512_reduce_add_ps(_mm512_add_ps(b0, b1));
    walk.step();
  }
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

constexpr Kernels kAvx2{dot_avx2, stereo_run_avx2, false};
// Shares the eight-lane dot, which accepts any multiple of 8 taps. The true flag lets the
// resampler build the block tables.
constexpr Kernels kAvx512{dot_avx2, stereo_run_avx512, true};
#endif

}  // namespace

const Kernels* kernels_for(SincKernel kind) {
#if defined(WAVECORD_SINC_WIDE)
  // Fills in the processor data that the checks below read; calling it again does no harm.
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  // Requires AVX2 and FMA as well, because this set uses dot_avx2 and falls back to
  // stereo_run_avx2.
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
  switch (kind) {
    case SincKernel::widest:
      // Ends at the portable set, so `widest` never gives null.
      return avx512 ? &kAvx512 : avx2 ? &kAvx2 : &kPortable;
    case SincKernel::avx512:
      // A form asked for by name is not replaced by a narrower one; the caller gets null and must
      // handle it.
      return avx512 ? &kAvx512 : nullptr;
    case SincKernel::avx2:
      return avx2 ? &kAvx2 : nullptr;
    case SincKernel::portable:
      return &kPortable;
  }
  return nullptr;
#else
  // Without the wide forms, a request for AVX2 or AVX-512 gives null here too.
  return kind == SincKernel::widest || kind == SincKernel::portable ? &kPortable : nullptr;
#endif
}

}  // namespace wavecord::sinc_kernels
