#pragma once
// The video pump: publishes the latest shared frame as I420 at the share's frame rate, converting
// only when a new frame has arrived, and skipping frames whose size differs from the start size.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kavro/native_capture/room_client.hpp"
#include "kavro/native_capture/shared_frame.hpp"

namespace kavro::native_capture {

struct VideoPumpArgs {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SharedFrame> shared;
  std::shared_ptr<VideoSource> source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 30;
};

// Runs until args.stop is set.
void video_pump_thread(VideoPumpArgs args);

}  // namespace kavro::native_capture
