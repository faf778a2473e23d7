#include "kavro/native_capture/video_pump.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(KAVRO_HAVE_LIBYUV)
#include <libyuv/convert.h>
#endif

#include "log_target.hpp"

namespace kavro::native_capture {
namespace {

// The share's frame statistics in the log: often enough to follow a share, not a line a second.
constexpr std::chrono::seconds kStatisticsInterval{10};
constexpr std::uint8_t kBlackY = 16;
constexpr std::uint8_t kBlackChroma = 128;

// BGRA rows to I420 (BT.601, video range).
void bgra_to_i420(const std::uint8_t* bgra, std::uint32_t pitch, std::uint8_t* y, std::uint8_t* u,
                  std::uint8_t* v, std::uint32_t width, std::uint32_t height,
                  std::uint32_t chroma_width) {
#if defined(KAVRO_HAVE_LIBYUV)
  libyuv::ARGBToI420(bgra, static_cast<int>(pitch), y, static_cast<int>(width), u,
                     static_cast<int>(chroma_width), v, static_cast<int>(chroma_width),
                     static_cast<int>(width), static_cast<int>(height));
#else
  // Builds without libyuv (a cross build's test lane): the same formulas, one pixel at a time.
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* px = bgra + static_cast<std::size_t>(row) * pitch;
    std::uint8_t* out = y + static_cast<std::size_t>(row) * width;
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
      out[x] = static_cast<std::uint8_t>((66 * px[2] + 129 * px[1] + 25 * px[0] + 0x1080) >> 8);
    }
  }
  for (std::uint32_t row = 0; row < (height + 1) / 2; ++row) {
    const std::uint32_t r0 = 2 * row, r1 = std::min(r0 + 1, height - 1);
    for (std::uint32_t x = 0; x < chroma_width; ++x) {
      const std::uint32_t c0 = 2 * x, c1 = std::min(c0 + 1, width - 1);
      int sum[3] = {0, 0, 0};
      for (std::uint32_t r : {r0, r1}) {
        for (std::uint32_t c : {c0, c1}) {
          const std::uint8_t* p = bgra + static_cast<std::size_t>(r) * pitch + 4 * c;
          for (int i = 0; i < 3; ++i) sum[i] += p[i];
        }
      }
      const int b = (sum[0] + 2) / 4, g = (sum[1] + 2) / 4, r = (sum[2] + 2) / 4;
      const std::size_t at = static_cast<std::size_t>(row) * chroma_width + x;
      u[at] = static_cast<std::uint8_t>((112 * b - 74 * g - 38 * r + 0x8080) >> 8);
      v[at] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * b + 0x8080) >> 8);
    }
  }
#endif
}

}  // namespace

std::chrono::microseconds pump_interval(std::uint32_t fps) {
  return std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(fps, 1));
}

VideoPump::VideoPump(VideoPumpArgs args)
    : args_(std::move(args)),
      clock_(args_.clock ? args_.clock : &MediaClock::system()),
      chroma_width_((args_.width + 1) / 2),
      chroma_height_((args_.height + 1) / 2),
      y_(static_cast<std::size_t>(args_.width) * args_.height, kBlackY),
      u_(static_cast<std::size_t>(chroma_width_) * chroma_height_, kBlackChroma),
      v_(static_cast<std::size_t>(chroma_width_) * chroma_height_, kBlackChroma),
      started_(clock_->now()),
      last_log_(started_) {}

VideoPump::Pass VideoPump::run_pass() {
  const std::uint32_t width = args_.width;
  const std::uint32_t height = args_.height;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::uint32_t row_pitch = 0;
  std::uint64_t seq = 0;
  bool fresh = false;
  {
    // The pixels are taken in the same hold as their size and pitch, so a frame that arrives
    // meanwhile can never lend its size to another frame's bytes. They are taken by exchanging
    // buffers, not by copying, so the hold stays short whatever the frame size; a frame that
    // arrives during the conversion goes into the spare buffer.
    SharedFrame& shared = *args_.shared;
    std::lock_guard guard(shared.lock);
    if (shared.seq == 0) return Pass::NoFrame;
    frame_width = shared.width;
    frame_height = shared.height;
    row_pitch = shared.row_pitch;
    seq = shared.seq;
    fresh = frame_width == width && frame_height == height && row_pitch >= 4ull * width &&
            seq != converted_seq_;
    if (fresh) shared.data.swap(copy_);
  }

  if (frame_width != width || frame_height != height) {
    capture_log()->warn(
        "[native_capture] source size changed to {}x{} (expected {}x{}), skipping frame",
        frame_width, frame_height, width, height);
    return Pass::SizeMismatch;
  }

  // A pitch narrower than a row (which the capture layer never delivers) would make the conversion
  // read past the frame: such a frame is not taken.
  if (fresh) {
    bgra_to_i420(copy_.data(), row_pitch, y_.data(), u_.data(), v_.data(), width, height,
                 chroma_width_);
    converted_seq_ = seq;
    // Hand the pixels back unless a newer frame came meanwhile: the handler then keeps writing
    // into one buffer, and `data` holds the latest frame again.
    SharedFrame& shared = *args_.shared;
    std::lock_guard guard(shared.lock);
    if (shared.seq == seq) shared.data.swap(copy_);
  }

  I420View view;
  view.width = width;
  view.height = height;
  view.y = y_;
  view.u = u_;
  view.v = v_;
  view.stride_y = width;
  view.stride_u = chroma_width_;
  view.stride_v = chroma_width_;
  args_.source->capture_frame(view, 0, 0);

  ++published_;
  const MediaClock::TimePoint now = clock_->now();
  if (now - last_log_ >= kStatisticsInterval) {
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double fps = seconds > 0 ? static_cast<double>(published_) / seconds : 0.0;
    capture_log()->info("[native_capture] published: {} | fps: {:.1f} | out: {}x{}", published_,
                        fps, width, height);
    last_log_ = now;
  }
  return fresh ? Pass::Converted : Pass::Republished;
}

void video_pump_thread(VideoPumpArgs args) {
  const auto interval = std::chrono::duration_cast<MediaClock::Duration>(pump_interval(args.fps));
  const std::shared_ptr<std::atomic<bool>> stop = args.stop;
  const std::shared_ptr<SharedFrame> shared = args.shared;
  const std::function<void(const std::string&)> on_source_ended = args.on_source_ended;
  VideoPump pump(std::move(args));
  MediaClock& clock = pump.clock();
  std::uint64_t seen = 0;
  bool end_told = false;
  bool published = false;
  MediaClock::TimePoint last_publish = clock.now();
  while (!stop->load()) {
    bool fresh = false;
    std::optional<std::string> ended;
    {
      std::unique_lock lock(shared->lock);
      clock.wait_for(shared->changed, lock, interval,
                     [&] { return shared->seq != seen || (shared->ended && !end_told); });
      fresh = shared->seq != seen;
      seen = shared->seq;
      if (shared->ended && !end_told) ended = shared->ended;
    }
    if (ended) {
      end_told = true;
      if (on_source_ended) on_source_ended(*ended);
    }
    const MediaClock::TimePoint now = clock.now();
    if (!fresh && !(published && now - last_publish >= kPumpRepeatAfter)) continue;
    const VideoPump::Pass pass = pump.run_pass();
    if (pass == VideoPump::Pass::Converted || pass == VideoPump::Pass::Republished) {
      published = true;
      last_publish = now;
    }
  }
}

}  // namespace kavro::native_capture
