#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "wavecord/normalizer.hpp"
#include "wavecord/sinc_resampler.hpp"

namespace wavecord {
namespace {

std::vector<float> stereo_sine(double freq, double rate, double seconds, float amplitude) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float x =
        amplitude *
        static_cast<float>(std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    v[2 * i] = x;
    v[2 * i + 1] = x;
  }
  return v;
}

std::vector<float> left_channel(const std::vector<float>& stereo, std::size_t skip_frames) {
  std::vector<float> out;
  for (std::size_t i = 2 * skip_frames; i + 1 < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

std::vector<float> normalize_all(std::uint32_t in_rate, std::uint32_t out_rate,
                                 const std::vector<float>& input) {
  auto n = Normalizer::create(in_rate, 2, out_rate, 2);
  EXPECT_TRUE(n.ok());
  // Blocks of 10 ms, as a capture source delivers them.
  const std::size_t block = 2 * (in_rate / 100);
  for (std::size_t at = 0; at < input.size(); at += block) {
    const std::size_t len = std::min(block, input.size() - at);
    EXPECT_TRUE(n->push(std::span(input).subspan(at, len), 0).ok());
  }
  std::vector<float> out;
  while (auto chunk = n->pop_chunk())
    out.insert(out.end(), chunk->samples.begin(), chunk->samples.end());
  return out;
}

// Amplitude of the component at `freq` (least-squares projection on sine and cosine).
double amplitude_at(const std::vector<float>& x, double freq, double rate) {
  double s = 0.0;
  double c = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
    s += x[i] * std::sin(w);
    c += x[i] * std::cos(w);
  }
  return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(x.size());
}

double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Frequency from the spacing of the first and last rising zero crossings, interpolated.
double frequency_of(const std::vector<float>& x, double rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return (crossings - 1) * rate / (last - first);
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(SincResampler, OneKilohertzKeepsFrequencyAndAmplitudeFrom44100To48000) {
  const auto out = normalize_all(44100, 48000, stereo_sine(1000.0, 44100, 2.0, 0.5f));
  const auto left = left_channel(out, 4800);  // past the filter's start-up
  ASSERT_GT(left.size(), 48000u);
  EXPECT_NEAR(frequency_of(left, 48000), 1000.0, 0.01);
  EXPECT_NEAR(db(amplitude_at(left, 1000.0, 48000) / 0.5), 0.0, 0.1);
  // Its image above the input band (44.1 kHz - 1 kHz, folded to 4.9 kHz) is gone.
  EXPECT_LT(db(amplitude_at(left, 4900.0, 48000) / 0.5), -60.0);
}

TEST(SincResampler, ImagesOfTonesFrom44100To48000StayBelowMinus150Db) {
  // The image of a tone at f lies at 44.1 kHz - f, folded to f + 3.9 kHz at 48 kHz. The filter
  // keeps it near -160 dB; float rounding of wide kernels must not lift it.
  constexpr std::size_t kChunk = 882;
  for (const SincKernel kind : {SincKernel::portable, SincKernel::avx2, SincKernel::avx512}) {
    for (const double freq : {1000.0, 10000.0, 18000.0}) {
      auto r = SincResampler::create(44100, 48000, 2, kChunk, SincParams{.kernel = kind});
      if (!r.ok()) continue;  // a kind this processor lacks
      SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kind)) + ", " +
                   std::to_string(freq) + " Hz");
      const auto in = stereo_sine(freq, 44100, 2.0, 0.5f);
      std::vector<float> out(2 * r->max_output_frames());
      std::vector<float> left;
      for (std::size_t at = 0, call = 0; at + 2 * kChunk <= in.size(); at += 2 * kChunk, ++call) {
        auto made = r->process(std::span(in).subspan(at, 2 * kChunk), out);
        ASSERT_TRUE(made.ok());
        if (call < 5) continue;  // past the filter's start-up
        for (std::size_t i = 0; i < *made; ++i) left.push_back(out[2 * i]);
      }
      EXPECT_NEAR(db(amplitude_at(left, freq, 48000) / 0.5), 0.0, 0.01);
      EXPECT_LT(db(amplitude_at(left, freq + 3900.0, 48000) / 0.5), -150.0);
    }
  }
}

TEST(SincResampler, ContentAboveTheCutoffIsRemovedFrom48000To44100) {
  // The cutoff sits at 0.95 of the 22.05 kHz output Nyquist; 23 kHz would alias to 21.1 kHz.
  const auto out = normalize_all(48000, 44100, stereo_sine(23000.0, 48000, 1.0, 0.5f));
  const auto left = left_channel(out, 4410);
  ASSERT_GT(left.size(), 22050u);
  EXPECT_LT(db(rms(left) / (0.5 / std::sqrt(2.0))), -60.0);
  // While a tone well inside the band passes at full level.
  const auto pass =
      left_channel(normalize_all(48000, 44100, stereo_sine(15000.0, 48000, 1.0, 0.5f)), 4410);
  EXPECT_NEAR(db(amplitude_at(pass, 15000.0, 44100) / 0.5), 0.0, 0.1);
}

TEST(SincResampler, UnitGainAtDcForEveryRatio) {
  const std::pair<std::uint32_t, std::uint32_t> ratios[] = {{44100, 48000}, {48000, 44100},
                                                            {16000, 48000}, {48000, 8000},
                                                            {22050, 48000}, {48000, 384000}};
  for (auto [in_rate, out_rate] : ratios) {
    SCOPED_TRACE(std::to_string(in_rate) + " -> " + std::to_string(out_rate));
    const std::size_t chunk = std::max<std::size_t>(in_rate / 50, 64);
    auto r = SincResampler::create(in_rate, out_rate, 1, chunk);
    ASSERT_TRUE(r.ok());
    const std::vector<float> dc(chunk, 0.25f);
    std::vector<float> out(r->max_output_frames());
    for (int call = 0; call < 10; ++call) {
      auto made = r->process(dc, out);
      ASSERT_TRUE(made.ok());
      if (call >= 2) {
        for (std::size_t i = 0; i < *made; ++i) ASSERT_NEAR(out[i], 0.25f, 2e-4f);
      }
    }
  }
}

TEST(SincResampler, OutputCountFollowsTheExactRatioWithoutDrift) {
  // 44.1 -> 48 kHz is 160 outputs per 147 inputs; over many calls the total must be exact.
  const std::size_t chunk = 882;
  auto r = SincResampler::create(44100, 48000, 2, chunk);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->max_output_frames(), 960u);
  const std::vector<float> in(2 * chunk, 0.0f);
  std::vector<float> out(2 * r->max_output_frames());
  std::uint64_t total = 0;
  constexpr std::uint64_t kCalls = 600;
  for (std::uint64_t call = 0; call < kCalls; ++call) {
    auto made = r->process(in, out);
    ASSERT_TRUE(made.ok());
    ASSERT_LE(*made, r->max_output_frames());
    total += *made;
  }
  // Outputs exist for every input position t = j * 147/160 with 64 frames of look-ahead left.
  const std::uint64_t usable = kCalls * chunk - 64;
  EXPECT_EQ(total, (usable * 160 + 146) / 147);
}

TEST(SincResampler, WideKernelsMatchThePortableOnesToFloatRounding) {
  // Each wide kind of inner products this processor runs against the portable one, on a two-tone
  // signal with different channels: every output agrees far below the filter's own image
  // rejection (about -140 dB), at ratios with and without precomputed phases, at sinc lengths
  // that are no multiple of the wide loops' steps, for one, two and three channels, and with
  // calls that end inside a block of outputs (1,000 and 37 frames at 44.1 kHz).
  struct Case {
    std::uint32_t in_rate, out_rate;
    std::size_t channels, sinc_len;
    std::size_t chunk = 0;  // 20 ms
  };
  const Case cases[] = {{44100, 48000, 2, 128},       {48000, 44100, 2, 128},
                        {48000, 44100, 1, 128},       {44100, 48000, 3, 128},
                        {44100, 48000, 2, 40},        {44100, 48000, 2, 48},
                        {8000, 48000, 2, 128},        {48000, 44099, 2, 128},
                        {44100, 48000, 2, 128, 1000}, {44100, 48000, 2, 128, 37}};
  int compared = 0;
  for (const SincKernel kind : {SincKernel::avx512, SincKernel::avx2}) {
    if (!SincResampler::create(44100, 48000, 2, 882, SincParams{.kernel = kind}).ok()) continue;
    ++compared;
    for (const Case& c : cases) {
      SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kind)) + ", " +
                   std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + ", " +
                   std::to_string(c.channels) + " channels, " + std::to_string(c.sinc_len) +
                   " taps, chunk " + std::to_string(c.chunk));
      const std::size_t chunk = c.chunk ? c.chunk : c.in_rate / 50;
      auto wide = SincResampler::create(c.in_rate, c.out_rate, c.channels, chunk,
                                        SincParams{.sinc_len = c.sinc_len, .kernel = kind});
      auto portable =
          SincResampler::create(c.in_rate, c.out_rate, c.channels, chunk,
                                SincParams{.sinc_len = c.sinc_len, .kernel = SincKernel::portable});
      ASSERT_TRUE(wide.ok() && portable.ok());
      std::vector<float> in(chunk * c.channels);
      std::vector<float> out_wide(c.channels * wide->max_output_frames());
      std::vector<float> out_portable(out_wide.size());
      double worst = 0.0;
      std::size_t frame = 0;
      for (int call = 0; call < 20; ++call) {
        for (std::size_t i = 0; i < chunk; ++i, ++frame) {
          const double t = static_cast<double>(frame) / c.in_rate;
          for (std::size_t ch = 0; ch < c.channels; ++ch) {
            in[i * c.channels + ch] =
                static_cast<float>(0.6 * std::sin(2 * std::numbers::pi *
                                                  (440.0 + 300.0 * static_cast<double>(ch)) * t) +
                                   0.3 * std::sin(2 * std::numbers::pi * 3100.0 * t));
          }
        }
        auto made_wide = wide->process(in, out_wide);
        auto made_portable = portable->process(in, out_portable);
        ASSERT_TRUE(made_wide.ok() && made_portable.ok());
        ASSERT_EQ(*made_wide, *made_portable);
        for (std::size_t i = 0; i < *made_wide * c.channels; ++i) {
          worst = std::max(worst, static_cast<double>(std::abs(out_wide[i] - out_portable[i])));
        }
      }
      EXPECT_LT(worst, 1e-6) << "largest difference " << db(worst) << " dB";
    }
  }
  if (compared == 0) GTEST_SKIP() << "this processor runs only the portable kernels";
}

TEST(SincResampler, RefusesBadSettingsAndWrongSizes) {
  EXPECT_FALSE(SincResampler::create(0, 48000, 2, 64).ok());
  EXPECT_FALSE(SincResampler::create(48000, 0, 2, 64).ok());
  EXPECT_FALSE(SincResampler::create(48000, 44100, 0, 64).ok());
  EXPECT_FALSE(SincResampler::create(48000, 44100, 2, 64, SincParams{.sinc_len = 100}).ok());
  auto r = SincResampler::create(48000, 44100, 2, 960);
  ASSERT_TRUE(r.ok());
  std::vector<float> out(2 * r->max_output_frames());
  const std::vector<float> short_input(2 * 959, 0.0f);
  auto wrong = r->process(short_input, out);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), CaptureErrorKind::Backend);
  const std::vector<float> input(2 * 960, 0.0f);
  std::vector<float> tiny(2);
  EXPECT_FALSE(r->process(input, tiny).ok());
}

}  // namespace
}  // namespace wavecord
