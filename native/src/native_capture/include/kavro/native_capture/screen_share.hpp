#pragma once
// The screen-share session: start brings up the capture, the first frame, the room, the published
// tracks and the worker threads in a fixed order; stop takes them down in a fixed order. A start
// holds the share slot from its first step, so a second start is refused at once and a stop that
// arrives meanwhile cancels it and waits until nothing of it runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "kavro/framework/result.hpp"
#include "kavro/native_capture/channels.hpp"
#include "kavro/native_capture/desktop_sources.hpp"
#include "kavro/native_capture/native_capture_state.hpp"
#include "kavro/native_capture/room_client.hpp"
#include "kavro/native_capture/screen_capture.hpp"
#include "kavro/native_capture/screen_share_request.hpp"
#include "kavro/native_capture/shared_frame.hpp"
#include "wavecord/audio_chunk.hpp"
#include "wavecord/stream.hpp"

namespace kavro::native_capture {

// Why a share ended by itself, as the page is told.
inline constexpr const char* kRoomLostText = "the connection to the media room was lost";

// Tells the page that a running share ended by itself, with its reason.
using ShareEndedNotice = std::function<void(const std::string& reason)>;

// Starts `body` on a new thread, or answers why the system could not make one.
using ThreadSpawner = std::function<Result<std::thread>(std::function<void()> body)>;
Result<std::thread> spawn_thread(std::function<void()> body);

// What a share is made with; tests give doubles.
struct ShareDeps {
  DesktopSources& desktop;
  ScreenCapture& capture;
  RoomClient& rooms;
  wavecord::StreamDeps audio{};
  ThreadSpawner spawn = spawn_thread;
  std::chrono::milliseconds first_frame_timeout{3000};
  // A share that ends by itself (kSourceClosedText, kRoomLostText) is stopped and then this is
  // called with the reason, on a thread of its own; null: the end is only logged.
  ShareEndedNotice on_ended{};
};

// Everything one share owns. Threads and the capture are present only when they were started.
// The stop (and the release of a failed start) empties it in order; dropping a session that still
// holds parts runs the same release.
class ScreenShareSession {
 public:
  ScreenShareSession() = default;
  ScreenShareSession(const ScreenShareSession&) = delete;
  ScreenShareSession& operator=(const ScreenShareSession&) = delete;
  ~ScreenShareSession();

  std::unique_ptr<CaptureSession> capture;  // with video
  std::shared_ptr<Room> room;
  std::thread room_events;  // drains the room's events until they end
  std::shared_ptr<std::atomic<bool>> video_stop;
  std::thread pump_thread;
  std::shared_ptr<std::atomic<bool>> audio_stop;
  std::thread audio_thread;
  std::thread audio_forward;
  BoundedCloser<wavecord::AudioChunk> audio_forward_abort;  // ends audio_forward at once
};

// Normalised "audioMode": Unicode White_Space trimmed at both ends, lower-cased.
std::string normalise_audio_mode(const std::string& mode);
// 5..60.
std::uint32_t clamp_share_fps(std::uint32_t fps);

Result<void> start_screen_share_session(const ShareDeps& deps, NativeCaptureState& state,
                                        const ScreenShareRequest& request);

// Takes the session out of the slot and stops it; a start still running is cancelled and waited
// for. Null (success) when nothing runs.
Result<void> stop_native_screen_share(NativeCaptureState& state);

// Stops every part in order: pump, sound thread, forwarding (its channel closes; the thread is
// joined after the room, whose close lets a blocked push go), capture, room, room events. Every
// step runs even when an earlier one failed (a failed capture stop still closes the room); the
// first failure's text is answered.
Result<void> stop_screen_share_session(ScreenShareSession& session);

// Releases what a failed start had started; answers the room close's outcome only.
Result<void> release_partial_share(ScreenShareSession& parts);

// The size of the first frame with both sides non-zero, polled every 10 ms until `timeout`, or
// earlier when `cancelled` turns true.
Result<std::pair<std::uint32_t, std::uint32_t>> wait_first_frame(
    SharedFrame& shared, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
    const std::function<bool()>& cancelled = {});

// Drains the room's events; logs once they end. `on_lost` runs at kRoomLostEvent.
void room_event_task(std::unique_ptr<RoomEvents> events,
                     const std::function<void(const std::string&)>& on_lost = {});

}  // namespace kavro::native_capture
