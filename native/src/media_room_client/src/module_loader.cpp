/*
 * Puts off loading the media module until a share first needs it. The overrides all go through
 * client(), which opens the module on the first call, gets a client from its entry function and
 * keeps it for later calls. If that yields no client, an unavailable one takes its place, so there
 * is an object to forward to either way.
 */
#include <mutex>

#include "kavro/log/log.hpp"
#include "kavro/media_room_client/module.hpp"
#include "kavro/native_capture/commands.hpp"

namespace kavro::media_room {
namespace {

namespace nc = kavro::native_capture;

class OnDemandRoomClient final : public nc::RoomClient {
 public:
  explicit OnDemandRoomClient(std::vector<std::filesystem::path> folders)
      : folders_(std::move(folders)) {}

  std::optional<std::string> unavailable() const override { return client().unavailable(); }
  Result<nc::ConnectedRoom> connect(const std::string& url, const std::string& token) override {
    return client().connect(url, token);
  }
  std::shared_ptr<nc::VideoSource> create_video_source(std::uint32_t width, std::uint32_t height,
                                                       bool screencast) override {
    return client().create_video_source(width, height, screencast);
  }
  std::shared_ptr<nc::LocalTrack> create_video_track(
      const std::string& name, std::shared_ptr<nc::VideoSource> source) override {
    return client().create_video_track(name, std::move(source));
  }
  std::shared_ptr<nc::AudioSource> create_audio_source(const nc::AudioSourceOptions& options,
                                                       std::uint32_t sample_rate,
                                                       std::uint32_t channels,
                                                       std::uint32_t queue_ms) override {
    return client().create_audio_source(options, sample_rate, channels, queue_ms);
  }
  std::shared_ptr<nc::LocalTrack> create_audio_track(
      const std::string& name, std::shared_ptr<nc::AudioSource> source) override {
    return client().create_audio_track(name, std::move(source));
  }

 private:
  nc::RoomClient& client() const {
    // Runs once even when several threads make the first call together: the others wait here until
    // client_ is set. A failed open counts as done too, so later calls do not search the folders
    // again.
    std::call_once(opened_, [this] {
      const on_demand::Opened opened = on_demand::open_module(kModuleFile, kModuleEntry, folders_);
      if (opened.symbol) {
        const auto log =
            kavro::log::logger(std::string(kavro::log::kLibTarget) + "::media_room_client");
        // The entry function releases its client to the caller, so client_ owns it from here. It
        // copies the logger during the call, which is why the address of a local is enough.
        client_.reset(reinterpret_cast<ModuleEntry>(opened.symbol)(&log));
      }
      if (!client_) client_ = nc::make_unavailable_room_client();
    });
    return *client_;
  }

  std::vector<std::filesystem::path> folders_;
  mutable std::once_flag opened_;
  mutable std::unique_ptr<nc::RoomClient> client_;
};

}  // namespace

std::unique_ptr<nc::RoomClient> make_on_demand_room_client(
    std::vector<std::filesystem::path> folders) {
  return std::make_unique<OnDemandRoomClient>(std::move(folders));
}

}  // namespace kavro::media_room
