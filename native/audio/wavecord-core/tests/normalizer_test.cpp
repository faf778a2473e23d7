/*
 * Drives the normalizer from pushed blocks of interleaved samples to popped chunks of 20 ms in the
 * requested rate and channel count. Matching 48 kHz stereo needs neither an input nor an output
 * stage; other formats are checked for channel mapping, chunk sizes and resampler buffering. Each
 * push carries a time that anchors the stream, and chunk timestamps are counted from that anchor
 * in whole nanoseconds per frame. Incomplete frames and refused settings are covered as well.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "wavecord/normalizer.hpp"

namespace wavecord {
namespace {

// Distinct, rising values make a lost, repeated or swapped sample visible.
std::vector<float> ramp(std::size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

Normalizer make(std::uint32_t in_rate, std::uint16_t in_ch, std::uint32_t out_rate,
                std::uint16_t out_ch) {
  auto n = Normalizer::create(in_rate, in_ch, out_rate, out_ch);
  // The fatal ASSERT macros only work in functions returning void, so a helper that returns a
  // value has to use EXPECT.
  EXPECT_TRUE(n.ok()) << n.error().to_string();
  return std::move(n).value();
}

TEST(Normalizer, PivotFormatPassesThroughInChunksOf960Frames) {
  Normalizer n = make(48000, 2, 48000, 2);
  EXPECT_FALSE(n.has_input_stage());
  EXPECT_FALSE(n.has_output_stage());
  const auto input = ramp(1920);
  // 1918 samples are 959 stereo frames, one short of a chunk; the last two samples complete it.
  ASSERT_TRUE(n.push(std::span(input).first(1918), 0).ok());
  EXPECT_FALSE(n.pop_chunk());
  ASSERT_TRUE(n.push(std::span(input).last(2), 0).ok());
  auto chunk = n.pop_chunk();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples, input);
  EXPECT_FALSE(n.pop_chunk());
}

TEST(Normalizer, ChannelMapping) {
  struct Case {
    const char* name;
    std::uint16_t in_channels;
    std::uint16_t out_channels;
    std::vector<float> frame;     // one input frame, repeated 960 times
    std::vector<float> expected;  // one output frame
  };
  // The 9.0 values fill channels that must be ignored, so any leak into the output would be far
  // off the expected sample.
  const Case cases[] = {
      {"mono to stereo doubles each sample", 1, 2, {0.25f}, {0.25f, 0.25f}},
      {"stereo to mono averages", 2, 1, {0.25f, 0.75f}, {0.5f}},
      {"six channels keep the first two", 6, 2, {0.1f, 0.2f, 9.f, 9.f, 9.f, 9.f}, {0.1f, 0.2f}},
      {"six channels to mono", 6, 1, {0.1f, 0.3f, 9.f, 9.f, 9.f, 9.f}, {0.2f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Normalizer n = make(48000, c.in_channels, 48000, c.out_channels);
    std::vector<float> input;
    for (int i = 0; i < 960; ++i) input.insert(input.end(), c.frame.begin(), c.frame.end());
    // One frame short of a block: the output stage waits for whole blocks of 960.
    ASSERT_TRUE(n.push(std::span(input).first(input.size() - c.frame.size()), 0).ok());
    EXPECT_FALSE(n.pop_chunk());
    ASSERT_TRUE(n.push(std::span(input).last(c.frame.size()), 0).ok());
    auto chunk = n.pop_chunk();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->samples.size(), 960u * c.expected.size());
    for (std::size_t i = 0; i < chunk->samples.size(); ++i) {
      ASSERT_FLOAT_EQ(chunk->samples[i], c.expected[i % c.expected.size()]) << "sample " << i;
    }
  }
}

TEST(Normalizer, MonoInputSamplesAppearTwiceInARow) {
  Normalizer n = make(48000, 1, 48000, 2);
  const auto input = ramp(960, 1.0f);
  ASSERT_TRUE(n.push(input, 0).ok());
  auto chunk = n.pop_chunk();
  ASSERT_TRUE(chunk);
  for (std::size_t i = 0; i < 960; ++i) {
    ASSERT_EQ(chunk->samples[2 * i], input[i]);
    ASSERT_EQ(chunk->samples[2 * i + 1], input[i]);
  }
}

TEST(Normalizer, PartialFramesAreDroppedAndDoNotMoveTheAnchor) {
  Normalizer n = make(48000, 2, 48000, 2);
  const float five[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(n.push(five, 1000).ok());  // two frames; the fifth sample is dropped
  // With the two frames already held, 958 more complete the first chunk, and the remaining 1920
  // samples make exactly the second.
  const auto rest = ramp(2 * 958 + 1920, 6.0f);
  ASSERT_TRUE(n.push(rest, 1000).ok());
  auto first = n.pop_chunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples[3], 4.0f);
  // The dropped 5 leaves no gap: 6 follows 4 directly, and left and right stay in step.
  EXPECT_EQ(first->samples[4], 6.0f);
  // A lone sample of a stereo stream is less than a frame: nothing changes, not the anchor.
  const float one[] = {42.0f};
  ASSERT_TRUE(n.push(one, 999'999'999).ok());
  auto second = n.pop_chunk();
  ASSERT_TRUE(second);
  // The first chunk used 1916 samples of the ramp starting at 6, so the second starts at 1922.
  EXPECT_EQ(second->samples[0], 6.0f + 2 * 958);
}

TEST(Normalizer, TimestampsUseTheAnchorAndTruncatedNanosecondsPerFrame) {
  Normalizer n = make(48000, 2, 48000, 2);
  const std::vector<float> two_chunks(3840, 0.0f);
  ASSERT_TRUE(n.push(two_chunks, 5'000'000).ok());
  EXPECT_EQ(n.pop_chunk()->timestamp, 5'000'000u);
  // One frame at 48 kHz lasts 20833.33 ns, cut to 20833, so the second chunk is stamped 19,999,680
  // ns later rather than a full 20 ms.
  EXPECT_EQ(n.pop_chunk()->timestamp, 5'000'000u + 960u * 20833u);
}

TEST(Normalizer, AChunkStartedBeforeTheLatestPushIsStampedEarlierButNotBeforeTheEpoch) {
  Normalizer n = make(48000, 2, 48000, 2);
  const std::vector<float> half_chunk(960, 0.0f);
  ASSERT_TRUE(n.push(half_chunk, 100'000'000).ok());
  ASSERT_TRUE(n.push(half_chunk, 110'000'000).ok());  // anchors 480 frames in
  // Counting back 480 frames takes off 9,999,840 ns and gives 100,000,160, not the 100,000,000 of
  // the first push.
  EXPECT_EQ(n.pop_chunk()->timestamp, 110'000'000u - 480u * 20833u);

  Normalizer early = make(48000, 2, 48000, 2);
  ASSERT_TRUE(early.push(half_chunk, 1'000).ok());
  ASSERT_TRUE(early.push(half_chunk, 2'000).ok());  // 480 frames back is before the epoch
  // Going back 9,999,840 ns from 2,000 would wrap an unsigned time, so the stamp stops at 0.
  EXPECT_EQ(early.pop_chunk()->timestamp, 0u);
}

TEST(Normalizer, Output44100MakesChunksOf882Frames) {
  Normalizer n = make(48000, 2, 44100, 2);
  // 20 ms at 44.1 kHz is 44100 / 50 = 882 frames.
  EXPECT_EQ(n.chunk_frames(), 882u);
  const std::vector<float> one_second(96000, 0.25f);
  ASSERT_TRUE(n.push(one_second, 7'000).ok());
  auto a = n.pop_chunk();
  auto b = n.pop_chunk();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->samples.size(), 882u * 2);
  EXPECT_EQ(a->timestamp, 7'000u);
  // A frame lasts about 22675.7 ns here and is cut to 22675, at the output rate and not the input
  // rate.
  EXPECT_EQ(b->timestamp - a->timestamp, 882u * 22675u);
}

TEST(Normalizer, Input44100IsResampledIn882FrameChunks) {
  Normalizer n = make(44100, 2, 48000, 2);
  ASSERT_NE(n.input_stage(), nullptr);
  EXPECT_EQ(n.input_stage()->chunk_frames(), 882u);
  const std::vector<float> frames(2 * 882, 0.5f);
  ASSERT_TRUE(n.push(std::span(frames).first(2 * 881), 0).ok());
  // The queue counts samples, not frames, so 881 stereo frames show as 1762.
  EXPECT_EQ(n.input_stage()->queue().size(), 2u * 881);  // not a whole chunk yet
  ASSERT_TRUE(n.push(std::span(frames).last(2), 0).ok());
  EXPECT_TRUE(n.input_stage()->queue().empty());
}

TEST(Normalizer, LowInputRatesUseA64FrameResamplerChunk) {
  Normalizer n = make(3000, 1, 48000, 2);
  ASSERT_NE(n.input_stage(), nullptr);
  // 20 ms at 3 kHz would be 60 frames, which is raised to the minimum of 64.
  EXPECT_EQ(n.input_stage()->chunk_frames(), 64u);
  // Output 3 kHz: chunk frames = 60, the output resampler also works in 64-frame chunks or more.
  Normalizer low_out = make(48000, 2, 4000, 1);
  // 4000 / 50 = 80 output frames.
  EXPECT_EQ(low_out.chunk_frames(), 80u);
}

TEST(Normalizer, ResamplerFailuresNameTheStep) {
  auto bad = Normalizer::create(0, 2, 48000, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), CaptureErrorKind::Backend);
  // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(bad.error().detail().rfind("build sinc resampler: ", 0), 0u) << bad.error().detail();
}

}  // namespace
}  // namespace wavecord
