#pragma once
// The arguments of start_native_screen_share, as the page sends them.

#include <cstdint>
#include <string>

namespace kavro::native_capture {

struct ScreenShareRequest {
  std::string url;
  std::string token;
  std::string source_id;
  bool capture_video = false;
  bool capture_audio = false;
  std::string audio_mode;
  std::uint32_t capture_fps = 0;
  std::string capture_quality;
};

}  // namespace kavro::native_capture
