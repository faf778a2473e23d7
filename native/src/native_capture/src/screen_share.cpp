#include "kavro/native_capture/screen_share.hpp"

#include <optional>
#include <system_error>

#include "kavro/native_capture/channels.hpp"
#include "kavro/native_capture/preview.hpp"
#include "kavro/native_capture/publishing.hpp"
#include "kavro/native_capture/sound_path.hpp"
#include "kavro/native_capture/sources.hpp"
#include "kavro/native_capture/video_pump.hpp"
#include "log_target.hpp"

namespace kavro::native_capture {
namespace {

constexpr const char* kCancelledText = "screen share was stopped while starting";
constexpr std::uint32_t kMinFps = 5;
constexpr std::uint32_t kMaxFps = 60;
constexpr auto kFirstFramePoll = std::chrono::milliseconds(10);

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `at` of valid UTF-8 (the page's JSON strings are), with its
// length; a stray byte counts as one code point of its own value.
std::pair<char32_t, std::size_t> decode_at(const std::string& s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t len = b0 < 0x80           ? 1
                    : (b0 >> 5) == 0x6  ? 2
                    : (b0 >> 4) == 0xE  ? 3
                    : (b0 >> 3) == 0x1E ? 4
                                        : 1;
  if (at + len > s.size()) return {b0, 1};
  if (len == 1) return {b0, 1};
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return {cp, len};
}

std::string thread_error(const char* role, const std::string& why) {
  return std::string("could not start the ") + role + " thread: " + why;
}

void stop_pump(ScreenShareSession& s) {
  if (s.video_stop) s.video_stop->store(true);
  if (s.pump_thread.joinable()) s.pump_thread.join();
}

// After a failed readiness report the thread is already on its way out; the join is short.
void stop_audio_thread(ScreenShareSession& s) {
  if (s.audio_stop) s.audio_stop->store(true);
  if (s.audio_thread.joinable()) s.audio_thread.join();
}

// The forwarding thread may sit in a push into the room's sound source, which holds a little
// sound and then blocks until the media connection takes it; only the room's close lets such a
// push go (a publication refused before the answer leaves it there). So its channel is closed at
// once, but the thread is joined only after the room has closed.
void end_forwarding(ScreenShareSession& s) { s.audio_forward_abort.close(); }
void join_forwarding(ScreenShareSession& s) {
  if (s.audio_forward.joinable()) s.audio_forward.join();
}

// Closes the room and waits for its event stream to end (a close ends it, also when the close
// reports an error).
Result<void> close_room(ScreenShareSession& s) {
  Result<void> closed;
  if (s.room) closed = s.room->close();
  if (s.room_events.joinable()) s.room_events.join();
  s.room.reset();
  return closed;
}

// Ends the share from the inside, once: a part that finds it over (the capture's source gone, the
// room lost) calls end() from its own thread. A thread of the state's then takes the session out
// of the slot, unless a stop has taken it already, stops it and tells the page. An end that comes
// before the start has stored the session is kept, and the start fails with it.
class ShareEnder {
 public:
  ShareEnder(NativeCaptureState& state, ShareEndedNotice notice)
      : state_(state), notice_(std::move(notice)) {}

  void end(const std::string& reason) {
    std::weak_ptr<ScreenShareSession> session;
    {
      std::lock_guard guard(lock_);
      if (reason_) return;
      reason_ = reason;
      session = session_;
    }
    capture_log()->warn("[native_capture] screen share ended: {}", reason);
    if (session.expired()) return;  // not stored yet: the start answers the reason
    hand_over(std::move(session), reason);
  }

  // The stored session (the caller holds the share slot's lock); the reason when it has already
  // ended.
  std::optional<std::string> attach(std::weak_ptr<ScreenShareSession> session) {
    std::lock_guard guard(lock_);
    if (reason_) return reason_;
    session_ = std::move(session);
    return std::nullopt;
  }

 private:
  void hand_over(std::weak_ptr<ScreenShareSession> session, const std::string& reason) {
    std::thread previous;
    {
      std::lock_guard guard(state_.ender_lock);
      previous = std::move(state_.ender);
      try {
        state_.ender = std::thread([&state = state_, session, reason, notice = notice_] {
          std::shared_ptr<ScreenShareSession> taken;
          {
            std::lock_guard slot(state.screen_share_lock);
            if (auto s = session.lock(); s && state.screen_share == s) {
              taken = std::move(state.screen_share);
              state.screen_share = nullptr;
            }
          }
          if (!taken) return;  // stopped by the page meanwhile
          (void)stop_screen_share_session(*taken);
          taken.reset();
          if (notice) notice(reason);
        });
      } catch (const std::system_error& e) {
        capture_log()->warn("[native_capture] could not end the screen share: {}", e.what());
      }
    }
    if (previous.joinable()) previous.join();
  }

  NativeCaptureState& state_;
  const ShareEndedNotice notice_;
  std::mutex lock_;
  std::optional<std::string> reason_;          // guarded by lock_
  std::weak_ptr<ScreenShareSession> session_;  // guarded by lock_
};

// Holds the share slot from the first step of a start to its end. A stop that arrives meanwhile
// marks it cancelled and waits until the reservation ends, so it answers only once everything the
// start made is released.
class StartReservation {
 public:
  explicit StartReservation(NativeCaptureState& state) : state_(state) {}
  StartReservation(const StartReservation&) = delete;
  StartReservation& operator=(const StartReservation&) = delete;
  ~StartReservation() {
    {
      std::lock_guard guard(state_.screen_share_lock);
      state_.share_starting = false;
      state_.screen_share_cancelled = false;
    }
    state_.screen_share_idle.notify_all();
  }

  bool cancelled() {
    std::lock_guard guard(state_.screen_share_lock);
    return state_.screen_share_cancelled;
  }

  // Stores the session unless a stop has cancelled the start or the share has already ended by
  // itself; then the session stays with the caller and the text to fail with is answered.
  std::optional<std::string> commit(std::shared_ptr<ScreenShareSession>& session,
                                    ShareEnder& ender) {
    {
      std::lock_guard guard(state_.screen_share_lock);
      if (state_.screen_share_cancelled) return std::string(kCancelledText);
      if (auto ended = ender.attach(session)) return ended;
      state_.screen_share = std::move(session);
      state_.share_starting = false;
    }
    state_.screen_share_idle.notify_all();
    return std::nullopt;
  }

 private:
  NativeCaptureState& state_;
};

Result<void> run_start(const ShareDeps& deps, NativeCaptureState& state,
                       const ScreenShareRequest& request, StartReservation& reservation) {
  stop_preview_for_share(state);

  const std::string mode = normalise_audio_mode(request.audio_mode);
  const bool sound = request.capture_audio && !mode.empty();
  const std::uint32_t fps = clamp_share_fps(request.capture_fps);
  const std::uint32_t interval_us = 1'000'000 / fps;

  if (!request.capture_video && !sound) return make_error("nothing to capture");
  if (auto why = deps.rooms.unavailable()) return make_error(*why);

  auto target = parse_source_id(deps.desktop, request.source_id);
  if (!target) return Error{target.error()};

  std::optional<std::uint32_t> process;
  if (mode == "app") {
    process = window_process_id(deps.desktop, *target);
    if (!process) {
      capture_log()->warn(
          "[native_capture] app audio requested but pid not found; falling back to system audio");
    }
  }
  if (!request.capture_quality.empty() && request.capture_quality != "original") {
    capture_log()->info("[native_capture] quality '{}' ignored: always streaming original",
                        request.capture_quality);
  }

  auto shared = std::make_shared<SharedFrame>();
  auto parts = std::make_shared<ScreenShareSession>();
  auto ender = std::make_shared<ShareEnder>(state, deps.on_ended);
  auto end_share = [ender](const std::string& reason) { ender->end(reason); };
  auto fail = [&parts](std::string text) -> Result<void> {
    Result<void> closed = release_partial_share(*parts);
    if (!closed) return closed;
    return make_error(std::move(text));
  };
  auto cancelled = [&reservation] { return reservation.cancelled(); };

  if (cancelled()) return make_error(kCancelledText);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (request.capture_video) {
    CaptureSettings settings;
    settings.min_update_interval_us = interval_us;
    settings.border_required = false;
    settings.format = PixelFormat::Bgra8;
    auto capture = deps.capture.start(
        *target, settings, [shared] { return std::make_unique<ShareFrameHandler>(shared); });
    if (!capture) return Error{capture.error()};
    parts->capture = std::move(capture.value());
    auto size = wait_first_frame(*shared, deps.first_frame_timeout, cancelled);
    if (!size) return fail(size.error());
    std::tie(width, height) = *size;
  }

  if (cancelled()) return fail(kCancelledText);
  auto connected = connect_share_room(deps.rooms, request.url, request.token);
  if (!connected) return fail(connected.error());
  parts->room = connected->room;
  auto events = std::make_shared<std::unique_ptr<RoomEvents>>(std::move(connected->events));
  auto event_thread =
      deps.spawn([events, end_share] { room_event_task(std::move(*events), end_share); });
  if (!event_thread) return fail(thread_error("room event", event_thread.error()));
  parts->room_events = std::move(event_thread.value());

  if (request.capture_video) {
    if (cancelled()) return fail(kCancelledText);
    auto source = publish_screen_video(deps.rooms, *parts->room, width, height, fps);
    if (!source) return fail(source.error());
    parts->video_stop = std::make_shared<std::atomic<bool>>(false);
    VideoPumpArgs pump{parts->video_stop, shared, *source, width, height, fps};
    pump.on_source_ended = end_share;
    auto pump_thread = deps.spawn([pump] { video_pump_thread(pump); });
    if (!pump_thread) return fail(thread_error("video pump", pump_thread.error()));
    parts->pump_thread = std::move(pump_thread.value());
  }

  if (sound) {
    if (cancelled()) return fail(kCancelledText);
    ScreenAudio audio = create_screen_audio(deps.rooms);
    auto [chunk_tx, chunk_rx] = make_bounded<wavecord::AudioChunk>(kAudioChannelCapacity);
    auto [ready_tx, ready_rx] = make_oneshot<Result<void>>();
    parts->audio_stop = std::make_shared<std::atomic<bool>>(false);
    parts->audio_forward_abort = chunk_rx.closer();

    auto forward =
        std::make_shared<AudioForwardArgs>(AudioForwardArgs{std::move(chunk_rx), audio.source});
    auto forward_thread = deps.spawn([forward] { audio_forward_task(std::move(*forward)); });
    forward.reset();
    if (!forward_thread) return fail(thread_error("audio forwarding", forward_thread.error()));
    parts->audio_forward = std::move(forward_thread.value());

    auto capture_args = std::make_shared<AudioCaptureArgs>(AudioCaptureArgs{
        process, parts->audio_stop, std::move(chunk_tx), std::move(ready_tx), deps.audio});
    auto audio_thread =
        deps.spawn([capture_args] { audio_capture_thread(std::move(*capture_args)); });
    capture_args.reset();
    if (!audio_thread) return fail(thread_error("audio capture", audio_thread.error()));
    parts->audio_thread = std::move(audio_thread.value());

    std::optional<Result<void>> report = ready_rx.recv();
    if (!report) return fail("audio capture thread did not report readiness");
    if (!report->ok()) return fail("audio capture failed: " + report->error());

    if (cancelled()) return fail(kCancelledText);
    auto published = publish_screen_audio(*parts->room, audio.track);
    if (!published) return fail(published.error());
  }

  if (auto refused = reservation.commit(parts, *ender)) return fail(*refused);
  capture_log()->info("[native_capture] screen share started for {}", request.source_id);
  return {};
}

}  // namespace

Result<std::thread> spawn_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
}

ScreenShareSession::~ScreenShareSession() {
  if (capture || room || pump_thread.joinable() || audio_thread.joinable() ||
      audio_forward.joinable() || room_events.joinable()) {
    (void)release_partial_share(*this);
  }
}

std::string normalise_audio_mode(const std::string& mode) {
  std::size_t begin = 0;
  std::size_t end = mode.size();
  while (begin < end) {
    auto [cp, len] = decode_at(mode, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t at = end - 1;
    while (at > begin && (static_cast<unsigned char>(mode[at]) & 0xC0) == 0x80) --at;
    auto [cp, len] = decode_at(mode, at);
    if (at + len != end || !is_white_space(cp)) break;
    end = at;
  }
  // Only the ASCII letters change: the mode is compared with "app" and checked for being empty,
  // and no other letter lower-cases to an ASCII one that matters there.
  std::string out = mode.substr(begin, end - begin);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::uint32_t clamp_share_fps(std::uint32_t fps) { return std::clamp(fps, kMinFps, kMaxFps); }

Result<void> start_screen_share_session(const ShareDeps& deps, NativeCaptureState& state,
                                        const ScreenShareRequest& request) {
  {
    std::lock_guard guard(state.screen_share_lock);
    if (state.screen_share || state.share_starting) {
      return make_error("screen share is already active");
    }
    state.share_starting = true;
    state.screen_share_cancelled = false;
  }
  StartReservation reservation(state);
  return run_start(deps, state, request, reservation);
}

Result<void> stop_native_screen_share(NativeCaptureState& state) {
  std::shared_ptr<ScreenShareSession> session;
  {
    std::unique_lock lock(state.screen_share_lock);
    if (state.share_starting) {
      state.screen_share_cancelled = true;
      state.screen_share_idle.wait(lock, [&] { return !state.share_starting; });
    }
    session = std::move(state.screen_share);
    state.screen_share = nullptr;
  }
  if (!session) return {};
  return stop_screen_share_session(*session);
}

Result<void> stop_screen_share_session(ScreenShareSession& session) {
  stop_pump(session);
  stop_audio_thread(session);
  end_forwarding(session);
  Result<void> outcome;
  if (session.capture) {
    outcome = session.capture->stop();
    session.capture.reset();
  }
  Result<void> closed = close_room(session);
  join_forwarding(session);
  if (outcome.ok() && !closed.ok()) outcome = closed;
  if (outcome.ok()) capture_log()->info("[native_capture] screen share stopped");
  return outcome;
}

Result<void> release_partial_share(ScreenShareSession& parts) {
  end_forwarding(parts);
  stop_pump(parts);
  stop_audio_thread(parts);
  if (parts.capture) {
    (void)parts.capture->stop();
    parts.capture.reset();
  }
  Result<void> closed = close_room(parts);
  join_forwarding(parts);
  return closed;
}

Result<std::pair<std::uint32_t, std::uint32_t>> wait_first_frame(
    SharedFrame& shared, std::chrono::milliseconds timeout,
    const std::function<bool()>& cancelled) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    {
      std::lock_guard guard(shared.lock);
      width = shared.width;
      height = shared.height;
    }
    if (width != 0 && height != 0) return std::pair{width, height};
    if (cancelled && cancelled()) return make_error(kCancelledText);
    if (std::chrono::steady_clock::now() > deadline) {
      return make_error("timed out waiting for the first capture frame");
    }
    std::this_thread::sleep_for(kFirstFramePoll);
  }
}

void room_event_task(std::unique_ptr<RoomEvents> events,
                     const std::function<void(const std::string&)>& on_lost) {
  while (events) {
    std::optional<std::string> event = events->next();
    if (!event) break;
    if (*event == kRoomLostEvent && on_lost) on_lost(kRoomLostText);
  }
  capture_log()->info("[native_capture] room event stream ended");
}

NativeCaptureState::~NativeCaptureState() {
  // Every thread that could end the stored share from the inside is joined here, before the
  // ender. (A start still running cannot outlive the state it was given.)
  std::shared_ptr<ScreenShareSession> session;
  {
    std::lock_guard guard(screen_share_lock);
    session = std::move(screen_share);
  }
  if (session) (void)stop_screen_share_session(*session);
  std::thread ender_thread;
  {
    std::lock_guard guard(ender_lock);
    ender_thread = std::move(ender);
  }
  if (ender_thread.joinable()) ender_thread.join();
}

}  // namespace kavro::native_capture
