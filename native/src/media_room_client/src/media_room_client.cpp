// The client: it checks the media engine's elements, joins a room (media_room.hpp) and makes the
// sources and tracks a share publishes. connect runs on the share's thread and waits for the join;
// the sources take frames from any thread.

#include "kavro/media_room_client/media_room_client.hpp"

#include <memory>
#include <string>

#include "gst_support.hpp"
#include "media_room.hpp"
#include "media_sources.hpp"

namespace kavro::media_room {
namespace detail {

std::optional<std::string> MediaRoomEvents::next() { return room_->next_event(); }

namespace {

class MediaRoomClient final : public nc::RoomClient {
 public:
  Result<nc::ConnectedRoom> connect(const std::string& url, const std::string& token) override {
    init_gstreamer();
    for (const char* e : {"webrtcbin", "appsrc", "opusenc", "rtpopuspay"}) {
      if (!has_element(e)) {
        return make_error(std::string("media engine unavailable: ") + e + " is missing");
      }
    }
    auto room = std::make_shared<MediaRoom>();
    if (auto r = room->connect(url, token); !r.ok()) return Error{r.error()};
    return nc::ConnectedRoom{room, std::make_unique<MediaRoomEvents>(room)};
  }

  std::shared_ptr<nc::VideoSource> create_video_source(std::uint32_t width, std::uint32_t height,
                                                       bool /*screencast*/) override {
    return std::make_shared<MediaVideoSource>(width, height);
  }

  std::shared_ptr<nc::LocalTrack> create_video_track(
      const std::string& name, std::shared_ptr<nc::VideoSource> source) override {
    return std::make_shared<MediaTrack>(name, std::dynamic_pointer_cast<MediaVideoSource>(source));
  }

  std::shared_ptr<nc::AudioSource> create_audio_source(const nc::AudioSourceOptions& /*options*/,
                                                       std::uint32_t sample_rate,
                                                       std::uint32_t channels,
                                                       std::uint32_t queue_ms) override {
    return std::make_shared<MediaAudioSource>(sample_rate, channels, queue_ms);
  }

  std::shared_ptr<nc::LocalTrack> create_audio_track(
      const std::string& name, std::shared_ptr<nc::AudioSource> source) override {
    return std::make_shared<MediaTrack>(name, std::dynamic_pointer_cast<MediaAudioSource>(source));
  }
};

}  // namespace
}  // namespace detail

std::unique_ptr<native_capture::RoomClient> make_media_room_client() {
  return std::make_unique<detail::MediaRoomClient>();
}

}  // namespace kavro::media_room
