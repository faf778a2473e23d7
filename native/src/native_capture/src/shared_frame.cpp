/*
 * Copies each captured frame into the SharedFrame buffer, which holds just the newest picture, and
 * wakes the threads waiting on it. Pixels, size, row pitch and sequence number change under one
 * lock, so a reader holding it sees values that belong together. The end of the capture is passed
 * on through the same lock and signal.
 */
#include "kavro/native_capture/shared_frame.hpp"

#include <cstring>
#include <string>

#include "log_target.hpp"

namespace kavro::native_capture {

ShareFrameHandler::ShareFrameHandler(std::shared_ptr<SharedFrame> shared, MediaClock& clock)
    : shared_(std::move(shared)), clock_(clock), started_(clock.now()), last_log_(started_) {}

Result<void> ShareFrameHandler::on_frame(CapturedFrame& frame, CaptureControl& /*control*/) {
  const std::uint32_t width = frame.width();
  const std::uint32_t height = frame.height();
  // A window that is minimised or being resized can deliver frames without a size.
  if (width == 0 || height == 0) return {};

  Result<MappedPixels> mapped = frame.map();
  if (!mapped) return make_error(mapped.error());
  if (frame.format() != PixelFormat::Bgra8) {
    return make_error(std::string("unsupported color format: ") +
                      pixel_format_name(frame.format()));
  }

  // Rows are copied with their padding, so readers must step by row_pitch, not by width times 4.
  // After a shrink the buffer keeps its larger size, and bytes past height times row_pitch are
  // left over from earlier frames.
  const std::size_t size = static_cast<std::size_t>(height) * mapped->row_pitch;
  {
    std::lock_guard guard(shared_->lock);
    // Grow only: a steady share copies into the same buffer every frame.
    if (shared_->data.size() < size) shared_->data.resize(size, 0);
    std::memcpy(shared_->data.data(), mapped->data, size);
    shared_->width = width;
    shared_->height = height;
    shared_->row_pitch = mapped->row_pitch;
    ++shared_->seq;
  }
  shared_->changed.notify_all();

  ++frames_;
  const MediaClock::TimePoint now = clock_.now();
  if (now - last_log_ >= std::chrono::seconds(1)) {
    const double seconds = std::chrono::duration<double>(now - started_).count();
    // This is the average since the handler was made, not the rate of the last second: 300 frames
    // after 10 seconds log as 30.0.
    const double fps = seconds > 0 ? static_cast<double>(frames_) / seconds : 0.0;
    capture_log()->info("[native_capture] frames: {} | fps: {:.1f} | source: {}x{}", frames_, fps,
                        width, height);
    last_log_ = now;
  }
  return {};
}

void ShareFrameHandler::on_capture_ended(const std::string& error) {
  {
    std::lock_guard guard(shared_->lock);
    shared_->ended = error;
  }
  shared_->changed.notify_all();
}

}  // namespace kavro::native_capture
