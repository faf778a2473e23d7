/*
 * Carries the screen share, preview, source list and diagnostics commands to the functions that do
 * the work. The wrappers keep no state of their own: they pick what a worker needs out of
 * CaptureServices, pass the caller's NativeCaptureState on and turn lists into the JSON the
 * command answers. The room client at the end refuses every connection, so the rest of the module
 * can run and report why sharing is not possible.
 */
#include "kavro/native_capture/commands.hpp"

#include "kavro/native_capture/preview.hpp"
#include "kavro/native_capture/sources.hpp"
#include "log_target.hpp"

namespace kavro::native_capture {
namespace commands {

Result<void> start_native_screen_share(framework::AppHandle& app, const CaptureServices& services,
                                       NativeCaptureState& state,
                                       const ScreenShareRequest& request) {
  ShareDeps deps{services.desktop, services.capture, services.rooms, services.audio};
  // The callback holds app by reference, so the handle must outlive whatever keeps these deps. A
  // failed emit is only logged, since no caller waits for a result at that point.
  deps.on_ended = [&app](const std::string& reason) {
    if (Result<void> sent = app.emit(kShareEndedEvent, Json{{"reason", reason}}); !sent) {
      capture_log()->warn("[native_capture] share end emit failed: {}", sent.error());
    }
  };
  return start_screen_share_session(deps, state, request);
}

Result<void> stop_native_screen_share(NativeCaptureState& state) {
  // The qualifier is needed: without it the name would also match this wrapper, which takes the
  // same argument.
  return native_capture::stop_native_screen_share(state);
}

Result<void> start_native_preview(framework::AppHandle& app, const CaptureServices& services,
                                  NativeCaptureState& state, const std::string& source_id) {
  return native_capture::start_native_preview(PreviewDeps{app, services.desktop, services.capture},
                                              state, source_id);
}

Result<void> stop_native_preview(NativeCaptureState& state) {
  return native_capture::stop_native_preview(state);
}

Result<OrderedJson> list_capturable_windows(const CaptureServices& services) {
  auto sources = native_capture::list_capturable_windows(services.desktop);
  // The two Results hold different types, so the error is wrapped anew instead of being returned
  // as it is.
  if (!sources) return Error{sources.error()};
  return capturable_sources_json(*sources);
}

Result<OrderedJson> collect_screen_share_diagnostics(const framework::AppHandle& app,
                                                     const CaptureServices& services) {
  DiagnosticsDeps deps{app, services.desktop, services.registry};
  deps.audio = services.audio;
  // The client's refusal text, if it has one, becomes roomClientError in the report; otherwise
  // that key is null.
  deps.room_client_error = services.rooms.unavailable();
  return native_capture::collect_screen_share_diagnostics(deps);
}

}  // namespace commands

namespace {

class UnavailableRoomClient final : public RoomClient {
 public:
  std::optional<std::string> unavailable() const override { return kRoomClientUnavailable; }
  // Fails with the same text that unavailable() gives, so a refused share and the diagnostics name
  // the same cause.
  Result<ConnectedRoom> connect(const std::string&, const std::string&) override {
    return make_error(kRoomClientUnavailable);
  }
  // Nothing is ever published without a room; these only keep the interface whole.
  std::shared_ptr<VideoSource> create_video_source(std::uint32_t, std::uint32_t, bool) override {
    return nullptr;
  }
  std::shared_ptr<LocalTrack> create_video_track(const std::string&,
                                                 std::shared_ptr<VideoSource>) override {
    return nullptr;
  }
  std::shared_ptr<AudioSource> create_audio_source(const AudioSourceOptions&, std::uint32_t,
                                                   std::uint32_t, std::uint32_t) override {
    return nullptr;
  }
  std::shared_ptr<LocalTrack> create_audio_track(const std::string&,
                                                 std::shared_ptr<AudioSource>) override {
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<RoomClient> make_unavailable_room_client() {
  return std::make_unique<UnavailableRoomClient>();
}

}  // namespace kavro::native_capture
