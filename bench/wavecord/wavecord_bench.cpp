// Real-time factors ("rtf": seconds of audio handled per second of CPU) of the normaliser and
// of our sinc stage against libsoxr on the same input, ring throughput, and the allocations the
// intake makes per chunk once it runs steadily.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "wavecord/chunk_ring.hpp"
#include "wavecord/intake.hpp"
#include "wavecord/normalizer.hpp"
#include "wavecord/sample_ring.hpp"
#include "wavecord/sinc_resampler.hpp"

#if defined(WAVECORD_BENCH_SOXR)
#include <soxr.h>
#endif

// Every allocation of the process, counted by the replaced operator new (alloc_counter.cpp).
std::uint64_t allocation_count();

namespace wavecord {
namespace {

// Ten seconds of a two-tone signal, interleaved, at `rate` with `channels`.
std::vector<float> signal(std::uint32_t rate, std::size_t channels) {
  const std::size_t frames = static_cast<std::size_t>(rate) * 10;
  std::vector<float> v(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const float x = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                                       0.2 * std::sin(2 * std::numbers::pi * 9000.0 * t));
    for (std::size_t c = 0; c < channels; ++c) v[i * channels + c] = x;
  }
  return v;
}

void set_rtf(benchmark::State& state, double audio_seconds_per_iteration) {
  state.counters["rtf"] =
      benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// One iteration = 10 ms of input pushed, every finished chunk popped.
void normalizer_bench(benchmark::State& state, std::uint32_t in_rate, std::uint16_t in_ch,
                      std::uint32_t out_rate, std::uint16_t out_ch) {
  auto n = Normalizer::create(in_rate, in_ch, out_rate, out_ch).value();
  const std::vector<float> input = signal(in_rate, in_ch);
  const std::size_t block = (in_rate / 100) * in_ch;
  std::vector<float> chunk;
  std::uint64_t timestamp = 0;
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + block > input.size()) at = 0;
    if (!n.push(std::span(input).subspan(at, block), 0)) state.SkipWithError("push failed");
    at += block;
    while (n.pop_chunk_into(chunk, timestamp)) benchmark::DoNotOptimize(chunk.data());
  }
  set_rtf(state, 0.01);
}

void BM_Normalizer_44k1Stereo_to_48kStereo(benchmark::State& state) {
  normalizer_bench(state, 44100, 2, 48000, 2);
}
BENCHMARK(BM_Normalizer_44k1Stereo_to_48kStereo);

void BM_Normalizer_48kStereo_to_44k1Mono(benchmark::State& state) {
  normalizer_bench(state, 48000, 2, 44100, 1);
}
BENCHMARK(BM_Normalizer_48kStereo_to_44k1Mono);

void BM_Normalizer_48kStereo_passthrough(benchmark::State& state) {
  normalizer_bench(state, 48000, 2, 48000, 2);
}
BENCHMARK(BM_Normalizer_48kStereo_passthrough);

// The resampling alone, 44.1 -> 48 kHz stereo in 882-frame chunks, against libsoxr below: with
// the widest inner products this processor runs, and with the portable ones.
void sinc_bench(benchmark::State& state, SincKernel kernel) {
  constexpr std::size_t kChunk = 882;
  auto r = SincResampler::create(44100, 48000, 2, kChunk, SincParams{.kernel = kernel}).value();
  const std::vector<float> input = signal(44100, 2);
  std::vector<float> out(2 * r.max_output_frames());
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + 2 * kChunk > input.size()) at = 0;
    auto made = r.process(std::span(input).subspan(at, 2 * kChunk), out);
    benchmark::DoNotOptimize(made);
    at += 2 * kChunk;
  }
  set_rtf(state, static_cast<double>(kChunk) / 44100.0);
}
void BM_Sinc_44k1_to_48k_Stereo(benchmark::State& state) { sinc_bench(state, SincKernel::widest); }
void BM_Sinc_44k1_to_48k_Stereo_Portable(benchmark::State& state) {
  sinc_bench(state, SincKernel::portable);
}
BENCHMARK(BM_Sinc_44k1_to_48k_Stereo);
BENCHMARK(BM_Sinc_44k1_to_48k_Stereo_Portable);

#if defined(WAVECORD_BENCH_SOXR)
void soxr_bench(benchmark::State& state, unsigned long recipe) {
  constexpr std::size_t kChunk = 882;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  soxr_t soxr = soxr_create(44100, 48000, 2, &error, &io, &quality, nullptr);
  if (error) {
    state.SkipWithError(error);
    return;
  }
  const std::vector<float> input = signal(44100, 2);
  std::vector<float> out(2 * 1200);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + 2 * kChunk > input.size()) at = 0;
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(soxr, input.data() + at, kChunk, &used, out.data(), 1200, &made);
    benchmark::DoNotOptimize(made);
    at += 2 * kChunk;
  }
  soxr_delete(soxr);
  set_rtf(state, static_cast<double>(kChunk) / 44100.0);
}
void BM_Soxr_HQ_44k1_to_48k_Stereo(benchmark::State& state) { soxr_bench(state, SOXR_HQ); }
void BM_Soxr_VHQ_44k1_to_48k_Stereo(benchmark::State& state) { soxr_bench(state, SOXR_VHQ); }
BENCHMARK(BM_Soxr_HQ_44k1_to_48k_Stereo);
BENCHMARK(BM_Soxr_VHQ_44k1_to_48k_Stereo);
#endif

// 10 ms of 48 kHz stereo in and out of the sample ring.
void BM_SampleRing_PushPop(benchmark::State& state) {
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  std::vector<float> block(960, 0.5f);
  std::vector<float> out(960);
  for (auto _ : state) {
    benchmark::DoNotOptimize(producer.push(block));
    benchmark::DoNotOptimize(consumer.pop(out));
  }
  state.SetItemsProcessed(state.iterations() * 960);
  set_rtf(state, 0.01);
}
BENCHMARK(BM_SampleRing_PushPop);

void BM_ChunkRing_PushPop(benchmark::State& state) {
  auto [producer, consumer] = chunk_ring(50);
  AudioChunk in;
  in.samples.assign(1920, 0.5f);
  AudioChunk out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(producer.push_reuse(in));
    benchmark::DoNotOptimize(consumer.pop_into(out));
    if (in.samples.empty()) in.samples.assign(1920, 0.5f);  // first turn only
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChunkRing_PushPop);

class SilentSource final : public CaptureSource {
 public:
  AudioFormat native_format() const override { return {44100, 2}; }
  Status start(SampleProducer) override { return {}; }
  void stop() noexcept override {}
};

// The intake's work for 10 ms of 44.1 kHz stereo turned into 48 kHz stereo chunks, with the
// reader swapping chunks out; "allocs_per_chunk" counts allocations inside the timed loop.
void BM_Intake_SteadyState(benchmark::State& state) {
  auto [chunk_producer, chunk_consumer] = chunk_ring(50);
  auto shared =
      std::make_shared<StreamShared>(std::make_unique<SilentSource>(), AudioFormat{44100, 2}, 0.8f,
                                     std::move(chunk_producer), StreamEnv::system());
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  shared->sample_consumer = std::move(consumer);
  ChunkProducer taken = std::move(*shared->chunk_producer);
  auto worker = IntakeWorker::create(shared, std::move(taken), {44100, 2}, {48000, 2});
  const std::vector<float> input = signal(44100, 2);
  constexpr std::size_t kBlock = 441 * 2;
  AudioChunk chunk;
  std::size_t at = 0;
  std::uint64_t chunks = 0;
  auto turn = [&] {
    if (at + kBlock > input.size()) at = 0;
    (void)producer.push(std::span(input).subspan(at, kBlock));
    at += kBlock;
    while (worker->step() == IntakeWorker::Step::Busy) {
    }
    while (chunk_consumer.pop_into(chunk)) ++chunks;
  };
  for (int i = 0; i < 200; ++i) turn();  // buffers reach their steady size
  chunks = 0;
  const std::uint64_t before = allocation_count();
  for (auto _ : state) turn();
  const std::uint64_t allocations = allocation_count() - before;
  state.counters["allocs_per_chunk"] =
      chunks ? static_cast<double>(allocations) / static_cast<double>(chunks) : 0.0;
  set_rtf(state, 0.01);
}
BENCHMARK(BM_Intake_SteadyState);

}  // namespace
}  // namespace wavecord

namespace {

// Keeps each run's real-time factor beside the console output, so that the ratios against libsoxr
// come from the same run: with --benchmark_repetitions the medians, else the single runs.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("rtf");
      if (it == run.counters.end() || run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      auto& slot = rtf_[run.run_name.function_name];
      if (median || !slot.from_median) slot = {it->second.value, median};
    }
  }

  void print_ratios() const {
#if defined(WAVECORD_BENCH_SOXR)
    const auto rtf = [&](const char* name) {
      auto it = rtf_.find(name);
      return it == rtf_.end() ? 0.0 : it->second.value;
    };
    for (const char* ours : {"BM_Normalizer_44k1Stereo_to_48kStereo", "BM_Sinc_44k1_to_48k_Stereo",
                             "BM_Sinc_44k1_to_48k_Stereo_Portable"}) {
      for (const char* soxr : {"BM_Soxr_HQ_44k1_to_48k_Stereo", "BM_Soxr_VHQ_44k1_to_48k_Stereo"}) {
        if (rtf(ours) > 0 && rtf(soxr) > 0) {
          std::printf("%s / %s: %.2f\n", ours, soxr, rtf(ours) / rtf(soxr));
        }
      }
    }
#endif
  }

 private:
  struct Rate {
    double value = 0;
    bool from_median = false;
  };
  std::map<std::string, Rate> rtf_;
};

}  // namespace

// Ratios against libsoxr that share the machine's load: run with repetitions taken in turn, e.g.
//   wavecord_bench --benchmark_filter='44k1.*48k' --benchmark_repetitions=7
//     --benchmark_enable_random_interleaving=true
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
