// The mix stage: both sides pulled through their normalisers, resampled against each other and
// mixed, per 10 ms of audio. "core_pct" is the share of one core the stage takes per second of
// audio, "rtf" seconds of audio mixed per second of CPU, "allocs_per_pass" the allocations of
// one steady pass. (Google Benchmark prints the inverted rate "core_pct" with an "s" after it.)

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "wavecord/mix.hpp"

std::uint64_t allocation_count();

namespace wavecord {
namespace {

// Keeps the producer it is started with; the benchmark writes through it.
class BenchSource final : public CaptureSource {
 public:
  explicit BenchSource(AudioFormat f) : format_(f) {}
  AudioFormat native_format() const override { return format_; }
  Status start(SampleProducer p) override {
    producer.emplace(std::move(p));
    return {};
  }
  void stop() noexcept override { producer.reset(); }

  std::optional<SampleProducer> producer;

 private:
  AudioFormat format_;
};

// One second of a tone at `rate`, interleaved stereo.
std::vector<float> tone(std::uint32_t rate, double hz) {
  std::vector<float> v(2 * static_cast<std::size_t>(rate));
  for (std::size_t i = 0; i < rate; ++i) {
    const float x = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * i / rate));
    v[2 * i] = v[2 * i + 1] = x;
  }
  return v;
}

// One iteration: 10 ms written by each side, every pass the mix can make, the output read.
void mix_bench(benchmark::State& state, std::uint32_t system_rate) {
  BenchSource mic({48000, 2});
  BenchSource sys({system_rate, 2});
  StreamEnv& env = StreamEnv::system();
  auto m = start_mix_child(mic, env);
  auto s = start_mix_child(sys, env);
  if (!m || !s) {
    state.SkipWithError("mix child start failed");
    return;
  }
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  MixWorker worker(std::move(m).value(), std::move(s).value(), 0.8f, 0.6f, std::move(producer),
                   env);
  const std::vector<float> mic_signal = tone(48000, 440.0);
  const std::vector<float> sys_signal = tone(system_rate, 1000.0);
  const std::size_t mic_block = 2 * 480;
  const std::size_t sys_block = 2 * static_cast<std::size_t>(system_rate / 100);
  std::vector<float> out(SAMPLE_RING_CAPACITY);
  std::size_t at = 0;  // block index within the second
  std::uint64_t passes = 0;
  auto turn = [&] {
    (void)mic.producer->push(std::span(mic_signal).subspan(at * mic_block, mic_block));
    (void)sys.producer->push(std::span(sys_signal).subspan(at * sys_block, sys_block));
    at = (at + 1) % 100;
    while (worker.step() == MixWorker::Step::Mixed) ++passes;
    benchmark::DoNotOptimize(consumer.pop(out));
  };
  for (int i = 0; i < 300; ++i) turn();  // buffers reach their steady size
  passes = 0;
  const std::uint64_t before = allocation_count();
  for (auto _ : state) turn();
  const std::uint64_t allocations = allocation_count() - before;
  state.counters["allocs_per_pass"] =
      passes ? static_cast<double>(allocations) / static_cast<double>(passes) : 0.0;
  const double audio_seconds = 0.01 * static_cast<double>(state.iterations());
  state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  state.counters["core_pct"] = benchmark::Counter(
      audio_seconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Mix_48kMic_48kSystem(benchmark::State& state) { mix_bench(state, 48000); }
BENCHMARK(BM_Mix_48kMic_48kSystem);

// The usual pair: the system side is resampled to 48 kHz by its normaliser first.
void BM_Mix_48kMic_44k1System(benchmark::State& state) { mix_bench(state, 44100); }
BENCHMARK(BM_Mix_48kMic_44k1System);

}  // namespace
}  // namespace wavecord
