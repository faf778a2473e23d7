#pragma once
// The latest captured frame of a share, written by the share's frame handler on the capture
// thread and read by the video pump. Buffers only grow.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavro/native_capture/media_clock.hpp"
#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture {

// Every field is guarded by `lock`. The pump takes the pixels and the four numbers in one hold, so
// a frame's bytes are never paired with another frame's size or pitch. It takes them by swapping
// in a spare buffer rather than by copying, and swaps them back after converting unless a newer
// frame has been stored meanwhile (into the spare, grown when short); while it converts, `data`
// holds older bytes. Only the pump reads `data`; `seq` 0 means no frame yet.
struct SharedFrame {
  std::mutex lock;
  std::vector<std::uint8_t>
      data;  // BGRA rows of row_pitch bytes; the frame is the first height rows
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t row_pitch = 0;
  std::uint64_t seq = 0;  // frames stored; 0 before the first
  // The capture ended by itself, with its result's text (kSourceClosedText when the window went).
  std::optional<std::string> ended;
  std::condition_variable changed;  // notified when a frame is stored or the capture ends
};

// Stores every frame with a size into the shared frame and logs a statistics line at most once a
// second.
class ShareFrameHandler final : public FrameHandler {
 public:
  explicit ShareFrameHandler(std::shared_ptr<SharedFrame> shared,
                             MediaClock& clock = MediaClock::system());
  Result<void> on_frame(CapturedFrame& frame, CaptureControl& control) override;
  void on_capture_ended(const std::string& error) override;

 private:
  std::shared_ptr<SharedFrame> shared_;
  MediaClock& clock_;
  std::uint64_t frames_ = 0;  // frames stored by this handler
  MediaClock::TimePoint started_;
  MediaClock::TimePoint last_log_;
};

}  // namespace kavro::native_capture
