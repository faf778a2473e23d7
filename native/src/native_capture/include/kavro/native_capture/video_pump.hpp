#pragma once
// The video pump: publishes each new shared frame as I420 as soon as it arrives, and the kept
// picture again only when none has come for a while (a still source), skipping frames whose size
// differs from the start size.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kavro/native_capture/media_clock.hpp"
#include "kavro/native_capture/room_client.hpp"
#include "kavro/native_capture/shared_frame.hpp"

namespace kavro::native_capture {

struct VideoPumpArgs {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SharedFrame> shared;
  std::shared_ptr<VideoSource> source;
  std::uint32_t width = 0;  // the first frame's size, which is the published size
  std::uint32_t height = 0;
  std::uint32_t fps = 30;
  MediaClock* clock = nullptr;  // null: the steady clock
  // Called once, on the pump's thread, when the capture has ended by itself (its text).
  std::function<void(const std::string&)> on_source_ended{};
};

// 1,000,000 / max(fps, 1) whole microseconds.
std::chrono::microseconds pump_interval(std::uint32_t fps);

// A still picture goes out again after this long without a new frame, so that the encoder keeps
// sending and a viewer who joins late gets a picture.
inline constexpr std::chrono::milliseconds kPumpRepeatAfter{500};

// One pump's private state: its copy of the frame, the I420 planes and the statistics. Used by
// one thread.
class VideoPump {
 public:
  enum class Pass {
    NoFrame,       // nothing captured yet
    SizeMismatch,  // the frame has another size than the published one; skipped
    Republished,   // the kept planes went out again (no new frame)
    Converted,     // a new frame was converted and went out
  };

  explicit VideoPump(VideoPumpArgs args);

  // One pass without its pacing: takes the latest frame (pixels and size in one lock hold),
  // converts it when it is new and hands the planes to the video source.
  Pass run_pass();

  const VideoPumpArgs& args() const { return args_; }
  MediaClock& clock() const { return *clock_; }

 private:
  VideoPumpArgs args_;
  MediaClock* clock_;
  std::uint32_t chroma_width_;
  std::uint32_t chroma_height_;
  std::vector<std::uint8_t> copy_;  // the pixels of the frame last taken
  std::vector<std::uint8_t> y_, u_, v_;
  // Only frames of the published size are converted, so the sequence number alone tells a new one.
  std::uint64_t converted_seq_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t published_ = 0;
  MediaClock::TimePoint started_;
  MediaClock::TimePoint last_log_;
};

// Waits for frames until args.stop is set: a new frame is published on arrival, the kept one again
// after kPumpRepeatAfter without one. The stop flag is looked at least once per frame interval.
void video_pump_thread(VideoPumpArgs args);

}  // namespace kavro::native_capture
