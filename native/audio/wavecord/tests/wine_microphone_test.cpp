// The Windows microphone path for real, under Wine: the default capture endpoint (Wine's
// winepulse on the PulseAudio null sink's monitor, where the Windows lane plays a tone) through
// the WASAPI audio-input library, the microphone source, the stream's intake and the normaliser.
// The chunks must come out at the tone's frequency.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tone_check.hpp"
#include "wavecord/os/platform.hpp"
#include "wavecord/stream.hpp"

namespace wavecord {
namespace {

constexpr std::size_t kChunksToSkip = 10;  // the first ones may still hold the start-up
constexpr std::size_t kChunksToMeasure = 50;

TEST(WineMicrophone, DefaultEndpointChunksCarryTheToneFrequency) {
  const char* tone = std::getenv("KAVRO_PULSE_TONE_HZ");
  if (!tone) {
    GTEST_SKIP() << "no tone plays into the PulseAudio null sink (KAVRO_PULSE_TONE_HZ unset; "
                    "the Windows lane plays one with play_private_pulse_tone)";
  }
  const double tone_hz = std::atof(tone);
  ASSERT_NE(os::wasapi_audio_input(), nullptr);

  CaptureStreamConfig config;
  config.kind = SourceKind::Microphone;  // the default capture endpoint
  config.sample_rate = 48000;
  config.channels = 2;
  config.ring_capacity_chunks = 500;
  auto opened = open_capture_stream(config);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  CaptureStream stream = std::move(opened).value();
  const Status started = stream.start();
  ASSERT_TRUE(started.ok()) << started.error().to_string();

  // module-sine plays at amplitude 0.5; chunks with its RMS hold nothing but the tone.
  const double tone_rms = 0.5 / std::numbers::sqrt2;
  std::size_t loud = 0;
  std::vector<double> measured;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (measured.size() < kChunksToMeasure && std::chrono::steady_clock::now() < deadline) {
    while (auto chunk = stream.try_recv_chunk()) {
      ASSERT_EQ(chunk->frames, 960u);
      if (std::abs(chunk->rms - tone_rms) >= 0.1 * tone_rms || ++loud <= kChunksToSkip) continue;
      measured.push_back(testing::zero_crossing_hz(*chunk, config.channels, config.sample_rate));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stream.stop();
  ASSERT_GE(measured.size(), kChunksToMeasure) << "too few chunks of the tone arrived";

  testing::expect_tone_frequency(measured, tone_hz);
}

}  // namespace
}  // namespace wavecord
