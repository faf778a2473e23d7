// CPU of the loopback capture path per second of captured audio: the WASAPI packet loop (over an
// endless client that always has a 10 ms packet of 48 kHz stereo ready) into the sample ring,
// then the intake's work on it: the normaliser and the 20 ms chunks in the chunk ring, popped by
// a reader. The capture and intake threads do this work in the program; here one thread does
// both, so "core_pct" is the share of one core the whole path needs (goal: under 0.5 %).

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

#include "wavecord/chunk_ring.hpp"
#include "wavecord/intake.hpp"
#include "wavecord/os/win/loopback_core.hpp"
#include "wavecord/sample_ring.hpp"

namespace wavecord {
namespace {

using os::win::AudioCaptureClient;
using os::win::AudioClient;
using os::win::Event;
using os::win::HResult;
using os::win::LoopbackClient;
using os::win::WaitOutcome;
using os::win::WaveFormat;

constexpr std::uint32_t kPacketFrames = 480;  // 10 ms at 48 kHz

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A client with a packet always pending: every wait is signalled at once, and every drain
// would go on for ever (the loop's stop flag ends it).
class EndlessCapture final : public AudioCaptureClient {
 public:
  EndlessCapture(const std::vector<float>& audio, std::uint32_t flags)
      : audio_(audio), flags_(flags) {}
  HResult get_next_packet_size(std::uint32_t& frames) override {
    frames = kPacketFrames;
    return os::win::kOk;
  }
  HResult get_buffer(const float*& data, std::uint32_t& frames, std::uint32_t& flags) override {
    const std::size_t n = kPacketFrames * 2;
    if (at_ + n > audio_.size()) at_ = 0;
    data = flags_ & os::win::kBufferFlagsSilent ? nullptr : audio_.data() + at_;
    at_ += n;
    frames = kPacketFrames;
    flags = flags_;
    return os::win::kOk;
  }
  HResult release_buffer(std::uint32_t) override { return os::win::kOk; }

 private:
  const std::vector<float>& audio_;
  std::uint32_t flags_;
  std::size_t at_ = 0;
};

class ReadyClient final : public AudioClient {
 public:
  HResult initialize(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                     const WaveFormat&) override {
    return os::win::kOk;
  }
  HResult get_mix_format(std::optional<WaveFormat>&) override { return os::win::kOk; }
  HResult get_buffer_size(std::uint32_t& frames) override {
    frames = 4800;
    return os::win::kOk;
  }
  HResult set_event_handle(Event&) override { return os::win::kOk; }
  HResult get_capture_client(std::unique_ptr<AudioCaptureClient>&) override { return os::win::kOk; }
  HResult start() override { return os::win::kOk; }
  HResult stop() override { return os::win::kOk; }
};

class SignalledEvent final : public Event {
 public:
  WaitOutcome wait(std::uint32_t) override { return WaitOutcome::Signalled; }
  bool set() override { return true; }
};

class IdleSource final : public CaptureSource {
 public:
  AudioFormat native_format() const override { return {48000, 2}; }
  Status start(SampleProducer) override { return {}; }
  void stop() noexcept override {}
};

std::vector<float> tone_48k_stereo() {
  std::vector<float> v(48000 * 2);
  for (std::size_t i = 0; i < 48000; ++i)
    v[2 * i] = v[2 * i + 1] =
        static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
  return v;
}

// One iteration = one 10 ms packet through the whole path.
void capture_path_bench(benchmark::State& state, std::uint32_t packet_flags) {
  const std::vector<float> audio = tone_48k_stereo();
  auto [chunk_producer, chunk_consumer] = chunk_ring(50);
  auto shared =
      std::make_shared<StreamShared>(std::make_unique<IdleSource>(), AudioFormat{48000, 2}, 1.0f,
                                     std::move(chunk_producer), StreamEnv::system());
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  shared->sample_consumer = std::move(consumer);
  ChunkProducer taken = std::move(*shared->chunk_producer);
  auto intake = IntakeWorker::create(shared, std::move(taken), {48000, 2}, {48000, 2});

  LoopbackClient client;
  client.audio_client = std::make_unique<ReadyClient>();
  client.capture_client = std::make_unique<EndlessCapture>(audio, packet_flags);
  client.event = std::make_unique<SignalledEvent>();
  client.channels = 2;

  AudioChunk chunk;
  std::uint64_t chunks = 0;
  std::atomic<bool> stop{false};
  double cpu_start = 0;
  os::win::wasapi_packet_loop(client, stop, [&](std::span<const float> samples) {
    (void)producer.push(samples);
    while (intake->step() == IntakeWorker::Step::Busy) {
    }
    while (chunk_consumer.pop_into(chunk)) ++chunks;
    if (cpu_start == 0) cpu_start = thread_cpu_seconds();  // the first packet starts the clock
    if (!state.KeepRunning()) stop.store(true);
  });
  const double cpu = thread_cpu_seconds() - cpu_start;

  // The first packet is outside the measured span.
  const double audio_seconds = 0.01 * static_cast<double>(state.iterations() - 1);
  state.counters["core_pct"] = audio_seconds > 0 ? 100.0 * cpu / audio_seconds : 0.0;
  state.counters["chunks_per_s"] =
      static_cast<double>(chunks) / (0.01 * static_cast<double>(state.iterations()));
}

void BM_CapturePath_48kStereo(benchmark::State& state) { capture_path_bench(state, 0); }
BENCHMARK(BM_CapturePath_48kStereo);

// Silent packets (null data) come from the loop's own silence buffer.
void BM_CapturePath_48kStereo_Silent(benchmark::State& state) {
  capture_path_bench(state, os::win::kBufferFlagsSilent);
}
BENCHMARK(BM_CapturePath_48kStereo_Silent);

}  // namespace
}  // namespace wavecord
