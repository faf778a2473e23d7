/*
 * Works out publish options from a screen size and frame rate, and puts the shared picture and
 * sound into a room as tracks. The video path derives a bitrate, builds the options around it,
 * publishes a track over a new source and hands that source back for frames to be pushed into.
 * Sound takes two calls: create_screen_audio makes the source and its track, and
 * publish_screen_audio offers the track later, so the caller can start the capture in between.
 * Nothing is kept here between calls.
 */
#include "kavro/native_capture/publishing.hpp"

#include <algorithm>
#include <limits>

#include "log_target.hpp"

namespace kavro::native_capture {
namespace {

constexpr std::uint64_t kMinBitrate = 1'500'000;
constexpr std::uint64_t kMaxBitrate = 10'000'000;
// Above this rate the picture goes out as one layer only.
constexpr std::uint32_t kMaxSimulcastFps = 30;

// Truncation toward zero that saturates instead of being undefined outside the range.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;  // negative and NaN
  // The bound is 2^64, since the largest 64-bit integer has no exact double; a value equal to the
  // bound already overflows the cast.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

Result<ConnectedRoom> connect_share_room(RoomClient& client, const std::string& url,
                                         const std::string& token) {
  return client.connect(url, token);
}

std::uint64_t screen_video_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  // Multiplying as doubles keeps large sizes from wrapping in 32 bits. At 0.05 bits per pixel,
  // 1920x1080 at 30 fps gives about 3.11 Mbit/s, 1280x720 at 30 gives 1.38 and is raised to 1.5,
  // and 3840x2160 at 30 gives 12.4 and is cut to 10.
  const double raw =
      static_cast<double>(height) * static_cast<double>(width) * static_cast<double>(fps) * 0.05;
  return std::clamp(saturating_u64(raw), kMinBitrate, kMaxBitrate);
}

PublishOptions screen_video_options(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  const std::uint64_t bitrate = screen_video_bitrate(width, height, fps);
  const bool simulcast = fps <= kMaxSimulcastFps;
  PublishOptions options;
  options.source = TrackSource::ScreenShare;
  options.video_codec = "h264";
  options.simulcast = simulcast;
  options.video_encoding = VideoEncoding{bitrate, static_cast<double>(fps)};
  if (simulcast) {
    // Half the width and height is a quarter of the pixels, hence a quarter of the bitrate:
    // 1920x1080 at 30 fps adds 960x540 at about 778 kbit/s. The floor of 2 keeps tiny windows from
    // yielding a zero-sized layer.
    options.simulcast_layers = std::vector<SimulcastLayer>{{
        bitrate / 4,
        static_cast<double>(fps),
        std::max<std::uint32_t>(width / 2, 2),
        std::max<std::uint32_t>(height / 2, 2),
    }};
  }
  options.degradation_preference = DegradationPreference::MaintainFramerate;
  return options;
}

Result<std::shared_ptr<VideoSource>> publish_screen_video(RoomClient& client, Room& room,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t fps) {
  auto source = client.create_video_source(width, height, /*screencast=*/true);
  auto track = client.create_video_track(kScreenTrackName, source);
  const PublishOptions options = screen_video_options(width, height, fps);
  // Both optionals are dereferenced unchecked, which relies on screen_video_options setting them
  // on every path.
  capture_log()->info("[native_capture] publishing {}x{} @ {} fps, {} kbps, simulcast: {}", width,
                      height, fps, options.video_encoding->max_bitrate / 1000, *options.simulcast);
  if (auto published = room.publish_track(track, options); !published) {
    return Error{published.error()};
  }
  return source;
}

ScreenAudio create_screen_audio(RoomClient& client) {
  ScreenAudio audio;
  audio.source = client.create_audio_source(AudioSourceOptions{}, kScreenAudioRate,
                                            kScreenAudioChannels, kScreenAudioQueueMs);
  audio.track = client.create_audio_track(kScreenAudioTrackName, audio.source);
  return audio;
}

Result<void> publish_screen_audio(Room& room, const std::shared_ptr<LocalTrack>& track) {
  PublishOptions options;
  options.source = TrackSource::ScreenShareAudio;
  return room.publish_track(track, options);
}

}  // namespace kavro::native_capture
