#include "kavro/native_capture/video_pump.hpp"

#include <algorithm>
#include <cstring>

#include <libyuv/convert.h>

#include "log_target.hpp"

namespace kavro::native_capture {
namespace {

constexpr std::uint8_t kBlackY = 16;
constexpr std::uint8_t kBlackChroma = 128;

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
    // meanwhile can never lend its size to another frame's bytes.
    SharedFrame& shared = *args_.shared;
    std::lock_guard guard(shared.lock);
    if (shared.data.empty()) return Pass::NoFrame;
    frame_width = shared.width;
    frame_height = shared.height;
    row_pitch = shared.row_pitch;
    seq = shared.seq;
    fresh = frame_width == width && frame_height == height &&
            (seq != converted_seq_ || frame_width != converted_width_ ||
             frame_height != converted_height_);
    if (fresh) {
      const std::size_t size = static_cast<std::size_t>(frame_height) * row_pitch;
      if (copy_.size() < size) copy_.resize(size, 0);
      std::memcpy(copy_.data(), shared.data.data(), size);
    }
  }

  if (frame_width != width || frame_height != height) {
    capture_log()->warn(
        "[native_capture] source size changed to {}x{} (expected {}x{}), skipping frame",
        frame_width, frame_height, width, height);
    return Pass::SizeMismatch;
  }

  // A pitch narrower than a row would make the conversion read past the copy; the capture layer
  // never delivers one, and such a frame is not converted.
  if (fresh && row_pitch >= 4ull * width) {
    libyuv::ARGBToI420(copy_.data(), static_cast<int>(row_pitch), y_.data(),
                       static_cast<int>(width), u_.data(), static_cast<int>(chroma_width_),
                       v_.data(), static_cast<int>(chroma_width_), static_cast<int>(width),
                       static_cast<int>(height));
    converted_seq_ = seq;
    converted_width_ = frame_width;
    converted_height_ = frame_height;
  } else {
    fresh = false;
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
  if (now - last_log_ >= std::chrono::seconds(1)) {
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
  VideoPump pump(std::move(args));
  MediaClock& clock = pump.clock();
  while (!stop->load()) {
    const MediaClock::TimePoint pass_start = clock.now();
    if (pump.run_pass() == VideoPump::Pass::NoFrame) {
      clock.sleep_for(interval);
      continue;
    }
    // Conversion and publishing count towards the interval.
    const MediaClock::Duration spent = clock.now() - pass_start;
    if (spent < interval) clock.sleep_for(interval - spent);
  }
}

}  // namespace kavro::native_capture
