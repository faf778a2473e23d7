#pragma once
// The six screen-share commands over the layers this build has. The shell makes the layers once
// and hands them in as one bundle; the bodies answer what the router sends back to the page.

#include <memory>
#include <string>

#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/json.hpp"
#include "kavro/native_capture/desktop_sources.hpp"
#include "kavro/native_capture/diagnostics.hpp"
#include "kavro/native_capture/native_capture_state.hpp"
#include "kavro/native_capture/room_client.hpp"
#include "kavro/native_capture/screen_capture.hpp"
#include "kavro/native_capture/screen_share.hpp"
#include "wavecord/stream.hpp"

namespace kavro::native_capture {

struct CaptureServices {
  DesktopSources& desktop;
  ScreenCapture& capture;
  RoomClient& rooms;
  Registry& registry;
  wavecord::StreamDeps audio{};  // the program's own engine platform unless a test gives one
};

namespace commands {

// A share that ends by itself is told to every window as kShareEndedEvent.
Result<void> start_native_screen_share(framework::AppHandle& app, const CaptureServices& services,
                                       NativeCaptureState& state,
                                       const ScreenShareRequest& request);
Result<void> stop_native_screen_share(NativeCaptureState& state);
Result<void> start_native_preview(framework::AppHandle& app, const CaptureServices& services,
                                  NativeCaptureState& state, const std::string& source_id);
Result<void> stop_native_preview(NativeCaptureState& state);
// The JSON array of capturable sources.
Result<OrderedJson> list_capturable_windows(const CaptureServices& services);
// The diagnostics object.
Result<OrderedJson> collect_screen_share_diagnostics(const framework::AppHandle& app,
                                                     const CaptureServices& services);

}  // namespace commands

// Sent when a running share ended by itself: {"reason": text} (kSourceClosedText, kRoomLostText).
inline constexpr const char* kShareEndedEvent = "native-screen-share-ended";

inline constexpr const char* kRoomClientUnavailable =
    "media room client is not available in this build";

// A room client for builds without one: connect answers kRoomClientUnavailable.
std::unique_ptr<RoomClient> make_unavailable_room_client();

}  // namespace kavro::native_capture
