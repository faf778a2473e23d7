#pragma once
// How a share talks to its media room: joining as the share participant, publishing the picture
// as "screen" with an encoding chosen from its size and rate, and the sound as "screen_audio".

#include <cstdint>
#include <memory>
#include <string>

#include "kavro/framework/result.hpp"
#include "kavro/native_capture/room_client.hpp"

namespace kavro::native_capture {

inline constexpr const char* kScreenTrackName = "screen";
inline constexpr const char* kScreenAudioTrackName = "screen_audio";
inline constexpr std::uint32_t kScreenAudioRate = 48000;
inline constexpr std::uint32_t kScreenAudioChannels = 2;
inline constexpr std::uint32_t kScreenAudioQueueMs = 100;

// Default room options; the error is the client's own text.
Result<ConnectedRoom> connect_share_room(RoomClient& client, const std::string& url,
                                         const std::string& token);

// height * width * fps * 0.05 bit/s, truncated, within 1.5 to 10 Mbit/s.
std::uint64_t screen_video_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// The options "screen" is published with: H.264, one half-size simulcast layer up to 30 fps.
PublishOptions screen_video_options(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// Creates the video source and its track, publishes it and hands the source to the pump.
Result<std::shared_ptr<VideoSource>> publish_screen_video(RoomClient& client, Room& room,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t fps);

struct ScreenAudio {
  std::shared_ptr<AudioSource> source;
  std::shared_ptr<LocalTrack> track;
};

// 48 kHz stereo with every processing option off and a 100 ms queue. Cannot fail.
ScreenAudio create_screen_audio(RoomClient& client);

Result<void> publish_screen_audio(Room& room, const std::shared_ptr<LocalTrack>& track);

}  // namespace kavro::native_capture
