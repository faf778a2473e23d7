// The media paths of a screen share, measured:
// - one pump pass over a new 1080p frame (copy out of the shared frame, BGRA -> I420, hand-over
//   to a source that takes nothing) beside libyuv's ARGBToI420 alone on the same frame, at 1080p
//   and 4K, with the alpha pass the X11 layer used to run on every frame ("before_us": that pass
//   and the pump's; "after_us": the pump's alone);
// - the preview still of a 4K frame (nearest-neighbour to 320 wide, JPEG, base64);
// - CPU per second of a 1080p30 share in real time: the frame handler storing 30 new frames a
//   second on one thread, the pump publishing at 30 fps on another ("cpu_ms_per_s" counters).

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kavro/native_capture/preview.hpp"
#include "kavro/native_capture/shared_frame.hpp"
#include "kavro/native_capture/video_pump.hpp"

namespace kavro::native_capture {
namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A desktop-like picture: gradients with some texture, so neither the conversion nor the JPEG
// sees a flat image.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint32_t pitch) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(pitch) * height, 0);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      std::uint8_t* p = &bgra[static_cast<std::size_t>(y) * pitch + 4 * x];
      p[0] = static_cast<std::uint8_t>((x * 255) / width);
      p[1] = static_cast<std::uint8_t>((y * 255) / height);
      p[2] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) * 160 + ((noise >> 24) & 31));
      p[3] = 255;
    }
  }
  return bgra;
}

class NullSource final : public VideoSource {
 public:
  void capture_frame(const I420View& frame, int, std::int64_t) override {
    benchmark::DoNotOptimize(frame.y.data());
    ++frames;
    cpu_ns.store(thread_cpu_ns());
  }
  static std::uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
  }
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> cpu_ns{0};
};

void set_frames_per_second(benchmark::State& state) {
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LibyuvArgbToI420_1080p(benchmark::State& state) {
  const auto bgra = picture(kWidth, kHeight, kWidth * 4);
  const std::uint32_t cw = (kWidth + 1) / 2, ch = (kHeight + 1) / 2;
  std::vector<std::uint8_t> y(kWidth * kHeight), u(cw * ch), v(cw * ch);
  for (auto _ : state) {
    libyuv::ARGBToI420(bgra.data(), kWidth * 4, y.data(), kWidth, u.data(), cw, v.data(), cw,
                       kWidth, kHeight);
    benchmark::DoNotOptimize(y.data());
  }
  set_frames_per_second(state);
}
BENCHMARK(BM_LibyuvArgbToI420_1080p)->Unit(benchmark::kMicrosecond);

// The same from two frames taken in turn, as the pump reads them (its buffer and the handler's
// alternate), so the cache sees what it sees in the pump.
void BM_LibyuvArgbToI420_1080p_TwoFrames(benchmark::State& state) {
  const auto a = picture(kWidth, kHeight, kWidth * 4);
  const auto b = a;
  const std::uint32_t cw = (kWidth + 1) / 2, ch = (kHeight + 1) / 2;
  std::vector<std::uint8_t> y(kWidth * kHeight), u(cw * ch), v(cw * ch);
  bool second = false;
  for (auto _ : state) {
    libyuv::ARGBToI420((second ? b : a).data(), kWidth * 4, y.data(), kWidth, u.data(), cw,
                       v.data(), cw, kWidth, kHeight);
    second = !second;
    benchmark::DoNotOptimize(y.data());
  }
  set_frames_per_second(state);
}
BENCHMARK(BM_LibyuvArgbToI420_1080p_TwoFrames)->Unit(benchmark::kMicrosecond);

// Every pass sees a new frame: the pump's worst case.
void BM_PumpPassNewFrame_1080p(benchmark::State& state) {
  auto shared = std::make_shared<SharedFrame>();
  shared->data = picture(kWidth, kHeight, kWidth * 4);
  shared->width = kWidth;
  shared->height = kHeight;
  shared->row_pitch = kWidth * 4;
  VideoPumpArgs args;
  args.stop = std::make_shared<std::atomic<bool>>(false);
  args.shared = shared;
  args.source = std::make_shared<NullSource>();
  args.width = kWidth;
  args.height = kHeight;
  args.fps = 30;
  VideoPump pump(args);
  const std::vector<std::uint8_t> frame = shared->data;
  for (auto _ : state) {
    {
      // A new frame as the handler leaves it; the handler's own copy is measured below.
      std::lock_guard guard(shared->lock);
      if (shared->data.size() < frame.size()) shared->data = frame;
      ++shared->seq;
    }
    if (pump.run_pass() != VideoPump::Pass::Converted) state.SkipWithError("not converted");
  }
  set_frames_per_second(state);
}
BENCHMARK(BM_PumpPassNewFrame_1080p)->Unit(benchmark::kMicrosecond);

// Both in one loop, turn about, each timed on this thread's CPU clock. Before each conversion the
// frame is written afresh from a staging copy, as the frame handler does, into the buffer the
// converter reads next (libyuv's own, or the shared frame), so both start from the same cache
// state; only the conversion (libyuv) or the pass (pump) is timed.
template <std::uint32_t W, std::uint32_t H>
void pump_against_libyuv(benchmark::State& state) {
  const auto staging = picture(W, H, W * 4);
  auto shared = std::make_shared<SharedFrame>();
  shared->width = W;
  shared->height = H;
  shared->row_pitch = W * 4;
  VideoPumpArgs args;
  args.stop = std::make_shared<std::atomic<bool>>(false);
  args.shared = shared;
  args.source = std::make_shared<NullSource>();
  args.width = W;
  args.height = H;
  VideoPump pump(args);

  std::vector<std::uint8_t> own(staging.size());
  const std::uint32_t cw = (W + 1) / 2, ch = (H + 1) / 2;
  std::vector<std::uint8_t> y(W * H), u(cw * ch), v(cw * ch);
  std::uint64_t libyuv_ns = 0, pump_ns = 0, alpha_ns = 0;
  for (auto _ : state) {
    std::memcpy(own.data(), staging.data(), staging.size());
    const std::uint64_t t0 = NullSource::thread_cpu_ns();
    libyuv::ARGBToI420(own.data(), W * 4, y.data(), W, u.data(), cw, v.data(), cw, W, H);
    benchmark::DoNotOptimize(y.data());
    const std::uint64_t t1 = NullSource::thread_cpu_ns();
    {
      std::lock_guard guard(shared->lock);
      if (shared->data.size() < staging.size()) shared->data.resize(staging.size());
      std::memcpy(shared->data.data(), staging.data(), staging.size());
      ++shared->seq;
    }
    const std::uint64_t t2 = NullSource::thread_cpu_ns();
    if (pump.run_pass() != VideoPump::Pass::Converted) state.SkipWithError("not converted");
    const std::uint64_t t3 = NullSource::thread_cpu_ns();
    // What the X11 layer used to do to every frame before the pump saw it: set the fourth byte
    // of each pixel, which the conversion never reads.
    std::memcpy(own.data(), staging.data(), staging.size());
    const std::uint64_t t4 = NullSource::thread_cpu_ns();
    for (std::uint32_t row = 0; row < H; ++row) {
      std::uint8_t* px = own.data() + std::size_t{row} * W * 4;
      for (std::uint32_t x = 0; x < W; ++x) px[4 * x + 3] = 0xFF;
    }
    benchmark::DoNotOptimize(own.data());
    const std::uint64_t t5 = NullSource::thread_cpu_ns();
    libyuv_ns += t1 - t0;
    pump_ns += t3 - t2;
    alpha_ns += t5 - t4;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["libyuv_us"] = static_cast<double>(libyuv_ns) / n / 1e3;
  state.counters["pump_us"] = static_cast<double>(pump_ns) / n / 1e3;
  state.counters["pump_over_libyuv"] =
      libyuv_ns ? static_cast<double>(pump_ns) / static_cast<double>(libyuv_ns) : 0.0;
  // Before: the alpha pass and the pass; now: the pass alone.
  state.counters["before_us"] = static_cast<double>(alpha_ns + pump_ns) / n / 1e3;
  state.counters["after_us"] = static_cast<double>(pump_ns) / n / 1e3;
}
void BM_PumpAgainstLibyuv_1080p(benchmark::State& state) { pump_against_libyuv<1920, 1080>(state); }
BENCHMARK(BM_PumpAgainstLibyuv_1080p)->Unit(benchmark::kMicrosecond);
void BM_PumpAgainstLibyuv_4K(benchmark::State& state) { pump_against_libyuv<3840, 2160>(state); }
BENCHMARK(BM_PumpAgainstLibyuv_4K)->Unit(benchmark::kMicrosecond);

// A static picture: republished from the kept planes.
void BM_PumpPassStatic_1080p(benchmark::State& state) {
  auto shared = std::make_shared<SharedFrame>();
  shared->data = picture(kWidth, kHeight, kWidth * 4);
  shared->width = kWidth;
  shared->height = kHeight;
  shared->row_pitch = kWidth * 4;
  shared->seq = 1;
  VideoPumpArgs args;
  args.stop = std::make_shared<std::atomic<bool>>(false);
  args.shared = shared;
  args.source = std::make_shared<NullSource>();
  args.width = kWidth;
  args.height = kHeight;
  VideoPump pump(args);
  (void)pump.run_pass();
  for (auto _ : state) benchmark::DoNotOptimize(pump.run_pass());
  set_frames_per_second(state);
}
BENCHMARK(BM_PumpPassStatic_1080p)->Unit(benchmark::kMicrosecond);

void BM_PreviewStill_4K(benchmark::State& state) {
  const std::uint32_t w = 3840, h = 2160, pitch = w * 4 + 256;
  const auto bgra = picture(w, h, pitch);
  std::size_t jpeg_bytes = 0;
  for (auto _ : state) {
    const auto rgb = preview_rgb(bgra.data(), w, h, pitch);
    const auto size = preview_size(w, h);
    auto jpeg = encode_preview_jpeg(rgb, size.width, size.height);
    if (!jpeg) {
      state.SkipWithError(jpeg.error().c_str());
      break;
    }
    const std::string text = base64_encode(jpeg->data(), jpeg->size());
    benchmark::DoNotOptimize(text.data());
    jpeg_bytes = jpeg->size();
  }
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg_bytes);
}
BENCHMARK(BM_PreviewStill_4K)->Unit(benchmark::kMicrosecond);

// The staging copy as the capture layer hands it to the frame handler.
class StagedFrame final : public CapturedFrame {
 public:
  explicit StagedFrame(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint32_t width() const override { return kWidth; }
  std::uint32_t height() const override { return kHeight; }
  PixelFormat format() const override { return PixelFormat::Bgra8; }
  Result<MappedPixels> map() override { return MappedPixels{bytes_.data(), kWidth * 4}; }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

class NoControl final : public CaptureControl {
 public:
  void stop() override {}
};

// Real time: `seconds` of a share whose picture changes 30 times a second (every frame new) or
// never (static), at 30 fps.
void BM_Share1080p30CpuPerSecond(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  const double seconds = 3.0;
  for (auto _ : state) {
    auto shared = std::make_shared<SharedFrame>();
    const auto staging = picture(kWidth, kHeight, kWidth * 4);
    auto source = std::make_shared<NullSource>();
    std::atomic<bool> stop_capture{false};
    std::atomic<std::uint64_t> handler_cpu_ns{0};
    std::atomic<double> handler_wall{1.0};
    std::thread capture([&] {
      ShareFrameHandler handler(shared);
      StagedFrame frame(staging);
      NoControl control;
      const std::uint64_t cpu_start = NullSource::thread_cpu_ns();
      const auto wall_start = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::now();
      bool first = true;
      while (!stop_capture.load()) {
        if (changing || first) (void)handler.on_frame(frame, control);
        first = false;
        next += std::chrono::microseconds(33'333);
        std::this_thread::sleep_until(next);
      }
      handler_cpu_ns = NullSource::thread_cpu_ns() - cpu_start;
      handler_wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    });
    while (true) {
      std::lock_guard guard(shared->lock);
      if (shared->seq > 0) break;
    }
    VideoPumpArgs args;
    args.stop = std::make_shared<std::atomic<bool>>(false);
    args.shared = shared;
    args.source = source;
    args.width = kWidth;
    args.height = kHeight;
    args.fps = 30;
    std::thread pump([args] { video_pump_thread(args); });
    const std::uint64_t pump_cpu_at_first = [&] {
      while (source->frames.load() == 0) std::this_thread::yield();
      return source->cpu_ns.load();
    }();
    const std::uint64_t frames_at_first = source->frames.load();
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::uint64_t pump_cpu = source->cpu_ns.load() - pump_cpu_at_first;
    const std::uint64_t frames = source->frames.load() - frames_at_first;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    args.stop->store(true);
    pump.join();
    stop_capture = true;
    capture.join();
    state.counters["pump_cpu_ms_per_s"] = static_cast<double>(pump_cpu) / 1e6 / wall;
    state.counters["handler_cpu_ms_per_s"] =
        static_cast<double>(handler_cpu_ns.load()) / 1e6 / handler_wall.load();
    state.counters["published_per_s"] = static_cast<double>(frames) / wall;
  }
}
BENCHMARK(BM_Share1080p30CpuPerSecond)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("changing")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kavro::native_capture

BENCHMARK_MAIN();
