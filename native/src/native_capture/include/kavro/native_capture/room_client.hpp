#pragma once
// The media-room client the screen share publishes through: connect with a server URL and an
// access token, create native video and audio sources and their local tracks, publish them with
// options, feed frames, close. A recording double serves the tests; a real client publishes into
// the media room on Linux.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/framework/result.hpp"

namespace kavro::native_capture {

enum class TrackSource : std::uint8_t { Camera, Microphone, ScreenShare, ScreenShareAudio };
enum class DegradationPreference : std::uint8_t { Balanced, MaintainFramerate, MaintainResolution };

struct VideoEncoding {
  std::uint64_t max_bitrate = 0;  // bit/s
  double max_framerate = 0;
  friend bool operator==(const VideoEncoding&, const VideoEncoding&) = default;
};

struct SimulcastLayer {
  std::uint64_t max_bitrate = 0;
  double max_framerate = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SimulcastLayer&, const SimulcastLayer&) = default;
};

// Publication options; an absent field keeps the client's default.
struct PublishOptions {
  TrackSource source = TrackSource::Camera;
  std::optional<std::string> video_codec;  // "h264", "vp8"
  std::optional<bool> simulcast;
  std::optional<VideoEncoding> video_encoding;
  std::optional<std::vector<SimulcastLayer>> simulcast_layers;
  std::optional<DegradationPreference> degradation_preference;
};

// An I420 picture: Y is width x height (stride width), U and V are ((width+1)/2) x ((height+1)/2).
struct I420View {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> y;
  std::span<const std::uint8_t> u;
  std::span<const std::uint8_t> v;
  std::uint32_t stride_y = 0;
  std::uint32_t stride_u = 0;
  std::uint32_t stride_v = 0;
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // Copies the picture; timestamp 0 stamps it with the current wall-clock time (µs).
  virtual void capture_frame(const I420View& frame, int rotation, std::int64_t timestamp_us) = 0;
};

struct AudioFrameView {
  std::span<const std::int16_t> samples;  // interleaved
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t samples_per_channel = 0;
};

struct AudioSourceOptions {
  bool echo_cancellation = false;
  bool noise_suppression = false;
  bool auto_gain_control = false;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Blocks until the source has taken the frame; refuses another rate or channel count.
  virtual Result<void> capture_frame(const AudioFrameView& frame) = 0;
};

class LocalTrack {
 public:
  virtual ~LocalTrack() = default;
  virtual const std::string& name() const = 0;
};

// The last event of a room that ended by itself: its signal connection was lost and could not be
// resumed, or the server ended the session. The client logs why.
inline constexpr const char* kRoomLostEvent = "room_lost";

// The room's events; the share drains them and ends itself at kRoomLostEvent.
class RoomEvents {
 public:
  virtual ~RoomEvents() = default;
  // Blocks for the next event's name; nothing once the stream has ended (the room closed).
  virtual std::optional<std::string> next() = 0;
};

class Room {
 public:
  virtual ~Room() = default;
  // Publishes through the local participant; the track stays published until close.
  virtual Result<void> publish_track(const std::shared_ptr<LocalTrack>& track,
                                     const PublishOptions& options) = 0;
  // Leaves the room; its tracks are unpublished and the event stream ends.
  virtual Result<void> close() = 0;
};

struct ConnectedRoom {
  std::shared_ptr<Room> room;
  std::unique_ptr<RoomEvents> events;
};

class RoomClient {
 public:
  virtual ~RoomClient() = default;
  // Why this build cannot publish at all (it has no client), so a share is refused before it
  // captures anything; nothing for a real client.
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
  // Default room options; the error is the client's own text.
  virtual Result<ConnectedRoom> connect(const std::string& url, const std::string& token) = 0;
  virtual std::shared_ptr<VideoSource> create_video_source(std::uint32_t width,
                                                           std::uint32_t height,
                                                           bool screencast) = 0;
  virtual std::shared_ptr<LocalTrack> create_video_track(const std::string& name,
                                                         std::shared_ptr<VideoSource> source) = 0;
  virtual std::shared_ptr<AudioSource> create_audio_source(const AudioSourceOptions& options,
                                                           std::uint32_t sample_rate,
                                                           std::uint32_t channels,
                                                           std::uint32_t queue_ms) = 0;
  virtual std::shared_ptr<LocalTrack> create_audio_track(const std::string& name,
                                                         std::shared_ptr<AudioSource> source) = 0;
};

}  // namespace kavro::native_capture
