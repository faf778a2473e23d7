// The share's start and stop over the doubles: the order in which the parts come up and go down,
// every failure step with what it leaves behind, and the races between starts and stops.

#include "kavro/native_capture/screen_share.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "fake_desktop.hpp"
#include "kavro/native_capture/commands.hpp"
#include "kavro/native_capture/preview.hpp"
#include "recording_app.hpp"
#include "recording_room_client.hpp"
#include "scripted_source.hpp"
#include "share_log.hpp"
#include "synthetic_capture.hpp"

namespace kavro::native_capture {
namespace {

using namespace std::chrono_literals;
using testing::CaptureScript;
using testing::FakeDesktop;
using testing::FakeMonitor;
using testing::FakeWindow;
using testing::RecordingApp;
using testing::RecordingRoomClient;
using testing::ShareLog;
using testing::SyntheticCapture;
using testing::SyntheticFrame;
using wavecord::testing::ScriptedPlatform;
using wavecord::testing::SourceScript;
using wavecord::testing::StartPlan;

// Runs the start and stop of a screen share against recording doubles for desktop, capture, room
// client and audio, and checks what each step leaves behind. The fixture owns the doubles and one
// NativeCaptureState; deps() binds the doubles for a start, which then goes from capture to first
// frame to room to tracks. A stop gets only the state, so whatever a start leaves running must be
// reachable from there. Tests that need an exact interleaving close a gate in the room double,
// wait until a thread has arrived, and open it again.
constexpr std::uintptr_t kWindow = 0x1234;
// The owner of the fake window. App sound has to look this number up from the window id, so
// finding 4242 in the audio platform's calls proves the lookup went through the desktop double.
constexpr std::uint32_t kWindowPid = 4242;
// The answer of a start that a stop has met. It differs from the "already active" refusal, so a
// test can tell which side of a race it saw.
constexpr const char* kCancelled = "screen share was stopped while starting";

// Spawns threads through the real spawner, except that the `fail_at`-th spawn fails, or (with
// `drop_body`) starts a thread that drops its body without running it.
struct CountingSpawner {
  // Counted from 1. Zero never matches, because the counter is raised before it is compared, so by
  // default every spawn goes through.
  int fail_at = 0;
  bool drop_body = false;
  // Shared, not a plain int, because deps() copies the spawner into every ShareDeps and the call
  // operator is const. All copies raise the same number, which also runs on across several starts
  // in one test.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);

  Result<std::thread> operator()(std::function<void()> body) const {
    if (++*count == fail_at) {
      if (!drop_body) return make_error("Resource temporarily unavailable");
      // Destroys the closure and what it holds before the thread exists. Whoever waits for a
      // report from that body must notice that none can come any more.
      body = nullptr;
      // Still a real, joinable thread, so the caller's bookkeeping sees a successful spawn and has
      // to join it like any other.
      return std::thread([] {});
    }
    return spawn_thread(std::move(body));
  }
};

class ScreenShareTest : public ::testing::Test {
 public:
  // The window's handle and pid are the constants above, so the default request's "window:0x1234"
  // resolves to it. audio_platform is built from audio_script, which therefore has to stay
  // declared before it.
  ScreenShareTest()
      : desktop({FakeMonitor(1, "Built-in", "Display", 1920, 1080)},
                {FakeWindow(kWindow, "Report", "editor", kWindowPid, 640, 480)}),
        audio_script(std::make_shared<SourceScript>()),
        audio_platform(audio_script) {
    CaptureScript script;
    script.frames = {SyntheticFrame::solid(64, 48, {10, 20, 200, 255})};
    // Without this the script would hold a single frame. Repeating it every 2 ms gives a steady
    // 64x48 picture, which the tests that wait for further frames depend on.
    script.repeat_last = true;
    script.frame_gap = 2ms;
    capture.set_script(script);
  }

  // Built anew for every start, so a test may change first_frame_timeout or spawner beforehand and
  // the next start picks it up. Changes made after the call do not reach a ShareDeps already
  // handed out.
  ShareDeps deps() {
    ShareDeps d{desktop, capture, rooms};
    d.audio = {&audio_platform, nullptr};
    d.first_frame_timeout = first_frame_timeout;
    d.spawn = spawner;
    return d;
  }

  // The defaults ask for picture and sound together, which takes a start through all of its steps.
  // Tests narrow it by argument, or overwrite source_id and capture_quality on the returned value.
  static ScreenShareRequest request(bool video = true, bool audio = true,
                                    std::string mode = "system", std::uint32_t fps = 30) {
    return {
        "ws://127.0.0.1:7880", "share-token", "window:0x1234", video, audio, mode, fps, "original"};
  }

  Result<void> start(const ScreenShareRequest& r) {
    return start_screen_share_session(deps(), state, r);
  }

  // Whether a stop has met the start that is under way.
  bool cancelled() {
    // The flag is set by the stopping thread while the test polls it, so it may only be read under
    // the lock.
    std::lock_guard guard(state.screen_share_lock);
    return state.screen_share_cancelled;
  }

  bool slot_empty() {
    // Both halves are read under one lock. Otherwise a start that finishes between the two reads
    // could look like an empty slot, being no longer "starting" in one and not yet stored in the
    // other.
    std::lock_guard guard(state.screen_share_lock);
    return state.screen_share == nullptr && !state.share_starting;
  }

  // Nothing of a share runs any more.
  void expect_all_released(const char* what) {
    // Call this only after a stop or a failed start has returned: it does not wait, so it also
    // proves that the release was complete by then. Previews count as running captures too. With
    // no room ever created the loop below checks nothing, and that is fine.
    EXPECT_EQ(capture.running(), 0) << what << ": capture thread";
    EXPECT_EQ(audio_script->running.load(), 0) << what << ": audio engine source";
    for (auto& room : rooms.rooms()) EXPECT_TRUE(room->closed()) << what << ": room";
    EXPECT_TRUE(slot_empty()) << what;
  }

  ShareLog log;
  FakeDesktop desktop;
  SyntheticCapture capture;
  RecordingRoomClient rooms;
  std::shared_ptr<SourceScript> audio_script;
  ScriptedPlatform audio_platform;
  CountingSpawner spawner;
  NativeCaptureState state;
  // A bound for frames that do come (the capture sends one every 2 ms), not a timing check: a busy
  // machine may keep the capture thread waiting for a while.
  std::chrono::milliseconds first_frame_timeout = 30s;
};

TEST(AudioMode, TrimmedAndLowerCased) {
  // Input and expected output as UTF-8 bytes. The literals are split after the escapes because "a"
  // is a hex digit: written together, "\xA0app" would be read as one longer escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" APP ", "app"},
      {"\t\n\v\f\rSystem\r\n", "system"},
      {"\xC2\xA0"
       "app"
       "\xE3\x80\x80",
       "app"},  // no-break space, ideographic space
      {"\xE2\x80\x83"
       "app"
       "\xE2\x80\xA8",
       "app"},  // em space, line separator
      {"\xE2\x80\x8B"
       "app",
       "\xE2\x80\x8B"
       "app"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {"ЗВУК", "ЗВУК"},  // only ASCII letters are mapped
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_audio_mode(in), out) << in;
  // Rates are held within 5 to 60, so 0 and 4 both give 5, 61 and 1000 both give 60, and 30 passes
  // unchanged.
  EXPECT_EQ(clamp_share_fps(0), 5u);
  EXPECT_EQ(clamp_share_fps(4), 5u);
  EXPECT_EQ(clamp_share_fps(61), 60u);
  EXPECT_EQ(clamp_share_fps(1000), 60u);
  EXPECT_EQ(clamp_share_fps(30), 30u);
}

TEST_F(ScreenShareTest, StartsInOrderPublishesBothAndStopsCleanly) {
  // One scripted event, so that the count of delivered events after the stop can show that the
  // room's event stream was read.
  rooms.script_events({"participant_connected"});
  // The untrimmed upper-case mode shows that the start normalises it itself: it must end as
  // process capture of pid 4242, not as system sound.
  ASSERT_TRUE(start(request(true, true, " APP ")).ok());

  // The video source is created at 64x48, the size of the scripted frame. That size is only known
  // once a frame has arrived, so the capture must already run when the room is set up.
  EXPECT_EQ(rooms.journal(),
            (std::vector<std::string>{"connect", "create_video_source 64x48 screencast=1",
                                      "create_video_track screen", "publish screen",
                                      "create_audio_source 48000 Hz 2 ch 100 ms",
                                      "create_audio_track screen_audio", "publish screen_audio"}));
  ASSERT_EQ(capture.starts().size(), 1u);
  const auto started = capture.starts()[0];
  EXPECT_EQ(started.target, CaptureTarget(WindowTarget{kWindow}));
  // 1,000,000 µs divided by 30 frames is 33,333.3, cut to a whole number.
  EXPECT_EQ(started.settings.min_update_interval_us, 33'333u);
  EXPECT_FALSE(started.settings.border_required);
  EXPECT_EQ(started.settings.format, PixelFormat::Bgra8);
  EXPECT_EQ(audio_platform.calls, std::vector<std::string>{"process 4242 mode 0"});
  EXPECT_EQ(rooms.connects()[0].url, "ws://127.0.0.1:7880");
  EXPECT_EQ(rooms.connects()[0].token, "share-token");
  EXPECT_TRUE(log.has("info [native_capture] screen share started for window:0x1234"));

  // The picture and the sound reach the room while the share runs.
  ASSERT_TRUE(rooms.video_sources()[0]->wait_for_frames(2));
  ASSERT_TRUE(rooms.audio_sources()[0]->wait_for_attempts(2));
  EXPECT_EQ(rooms.video_sources()[0]->last_frame()->width, 64u);

  ASSERT_TRUE(stop_native_screen_share(state).ok());
  expect_all_released("after stop");
  EXPECT_EQ(rooms.last_room()->close_calls(), 1u);
  EXPECT_EQ(rooms.last_room()->events_delivered(), 1u) << "the room's events are drained";
  EXPECT_TRUE(log.has("info [native_capture] screen share stopped"));
  EXPECT_TRUE(log.has("info [native_capture] room event stream ended"));
  // Read after the stop has answered and compared again 20 ms later. A pump thread that outlived
  // the stop could still push in that time and raise the count.
  const std::size_t frames = rooms.video_sources()[0]->frame_count();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rooms.video_sources()[0]->frame_count(), frames) << "the pump has ended";

  // Nothing runs now: a stop answers null and logs nothing.
  const auto lines = log.lines().size();
  EXPECT_TRUE(stop_native_screen_share(state).ok());
  EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(ScreenShareTest, FrameRateSetsTheCaptureInterval) {
  // The interval follows from the clamped rate: 0 becomes 5 fps and 1,000,000 / 5 = 200,000 µs;
  // 1000 becomes 60 fps and 1,000,000 / 60 gives 16,666 µs.
  for (auto [fps, interval] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 200'000}, {5, 200'000}, {60, 16'666}, {1000, 16'666}}) {
    ASSERT_TRUE(start(request(true, false, "", fps)).ok()) << fps;
    EXPECT_EQ(capture.starts().back().settings.min_update_interval_us, interval) << fps;
    ASSERT_TRUE(stop_native_screen_share(state).ok());
  }
  // The last round asked for 1000 fps, so the published encoding has to carry the clamped rate as
  // well, not the requested one.
  EXPECT_EQ(rooms.last_room()->published("screen")->video_encoding->max_framerate, 60.0);
}

TEST_F(ScreenShareTest, SoundOnlyHasNoCaptureAndNoPictureTrack) {
  ASSERT_TRUE(start(request(false, true, "system")).ok());
  EXPECT_EQ(capture.start_calls(), 0);
  // The room is connected first here too, but no step depends on a frame: a share without picture
  // must not wait for one.
  EXPECT_EQ(rooms.journal(),
            (std::vector<std::string>{"connect", "create_audio_source 48000 Hz 2 ch 100 ms",
                                      "create_audio_track screen_audio", "publish screen_audio"}));
  EXPECT_EQ(audio_platform.calls, std::vector<std::string>{"system - exclude"});
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  expect_all_released("sound-only stop");
}

TEST_F(ScreenShareTest, AppSoundWithoutAnOwnerFallsBackToSystemSound) {
  auto r = request(false, true, "app");
  // A monitor belongs to no process, so the app mode finds no pid. The start goes on with system
  // sound and a warning instead of failing.
  r.source_id = "monitor:1";
  r.capture_quality = "medium";
  ASSERT_TRUE(start(r).ok());
  EXPECT_EQ(audio_platform.calls, std::vector<std::string>{"system - exclude"});
  EXPECT_TRUE(
      log.has("warning [native_capture] app audio requested but pid not found; falling "
              "back to system audio"));
  EXPECT_TRUE(log.has("info [native_capture] quality 'medium' ignored: always streaming original"));
  ASSERT_TRUE(stop_native_screen_share(state).ok());

  for (const char* quality : {"", "original"}) {
    auto q = request(true, false);
    q.capture_quality = quality;
    ASSERT_TRUE(start(q).ok());
    ASSERT_TRUE(stop_native_screen_share(state).ok());
  }
  // Neither of the two qualities above adds a line, so the one written for "medium" is still the
  // only one.
  EXPECT_EQ(log.starting("info [native_capture] quality").size(), 1u);
}

TEST_F(ScreenShareTest, RefusalsBeforeAnythingStarts) {
  struct Case {
    ScreenShareRequest request;
    const char* error;
  };
  auto bad_id = request(false, true);
  // "abc" is neither a 0x handle nor an index. The request asks for sound only, so the id is
  // checked even when no picture is wanted.
  bad_id.source_id = "window:abc";
  const std::vector<Case> cases = {
      {request(false, false), "nothing to capture"},
      {request(false, true, " \t "), "nothing to capture"},  // a blank mode switches sound off
      {bad_id,
       "source_id must be 'window:0x<hwnd>', 'window:<index>', 'monitor:<index>', or a "
       "legacy window index"},
  };
  for (const auto& c : cases) {
    auto result = start(c.request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  // The doubles record every attempt, so empty records show that the requests were refused before
  // any part was touched, not started and then taken back.
  EXPECT_EQ(capture.start_calls(), 0);
  EXPECT_TRUE(rooms.connects().empty());
  EXPECT_TRUE(audio_platform.calls.empty());
  EXPECT_TRUE(slot_empty());
}

// Each failing step answers its text and leaves nothing running.
struct FailureCase {
  const char* name;
  // A plain function pointer, so the cases can be built before a test object exists. The lambdas
  // capture nothing and reach the fixture through their argument, which needs its members to be
  // public.
  void (*script)(ScreenShareTest&);
  const char* error;
  // Whether the step comes after a successful connect, which means there is a room that has to be
  // closed again.
  bool connected;
};

class ShareFailures : public ScreenShareTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  // The number is the position of the spawn within one full start: 1 is the room event thread, 2
  // the video pump, 3 the audio forwarding and 4 the audio capture. A new thread in the start, or
  // another order, shifts the cases that use it.
  static void fail_spawn(ScreenShareTest& t, int n, bool drop) {
    t.spawner.fail_at = n;
    t.spawner.drop_body = drop;
  }
};

TEST_P(ShareFailures, ReleaseEverythingThatWasStarted) {
  const FailureCase& c = GetParam();
  c.script(*this);
  // The request needs both picture and sound, otherwise the start would never reach the later
  // steps and their cases would succeed.
  auto result = start(request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), c.error);
  expect_all_released(c.name);
  EXPECT_EQ(rooms.rooms().size(), c.connected ? 1u : 0u);
  if (c.connected) {
    EXPECT_EQ(rooms.last_room()->close_calls(), 1u);
  }
  // A capture that failed to start has nothing to stop; in the other cases it ran and must be
  // stopped exactly once. The case is recognised by its name, so renaming it there means renaming
  // it here.
  const bool capture_ran = std::string(c.name) != "capture start";
  EXPECT_EQ(capture.stop_calls(), capture_ran ? 1 : 0) << "a started capture is stopped";
  // The release after a failure is not a stop the user made: neither the "stopped" nor the
  // "started" line may appear, since the share never ran.
  EXPECT_FALSE(log.has("info [native_capture] screen share stopped"));
  EXPECT_TRUE(log.starting("info [native_capture] screen share started").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ShareFailures,
    ::testing::Values(
        FailureCase{"capture start",
                    [](ScreenShareTest& t) {
                      CaptureScript s;
                      // The capture comes up before the room, so this failure leaves no room
                      // behind and the case expects none.
                      s.start_error = "Windows API error: the window is gone";
                      t.capture.set_script(s);
                    },
                    "Windows API error: the window is gone", false},
        FailureCase{"first frame",
                    [](ScreenShareTest& t) {
                      CaptureScript s;
                      // The frames arrive, but a zero side never counts as a first frame, so the
                      // wait runs out just as if nothing had come.
                      s.frames = {SyntheticFrame::solid(0, 0, {0, 0, 0, 0})};  // no size: skipped
                      t.capture.set_script(s);
                      // Replaces the fixture's 30 s bound, which this case would otherwise wait
                      // out in full.
                      t.first_frame_timeout = 200ms;  // no frame with a size ever comes
                    },
                    "timed out waiting for the first capture frame", false},
        FailureCase{"connect",
                    [](ScreenShareTest& t) { t.rooms.fail_connect("signal connection refused"); },
                    "signal connection refused", false},
        FailureCase{
            "room event thread", [](ScreenShareTest& t) { ShareFailures::fail_spawn(t, 1, false); },
            "could not start the room event thread: Resource temporarily unavailable", true},
        FailureCase{
            "publish video",
            [](ScreenShareTest& t) { t.rooms.fail_publish("screen", "h264 is not supported"); },
            "h264 is not supported", true},
        FailureCase{
            "pump thread", [](ScreenShareTest& t) { ShareFailures::fail_spawn(t, 2, false); },
            "could not start the video pump thread: Resource temporarily unavailable", true},
        FailureCase{"forwarding thread",
                    [](ScreenShareTest& t) { ShareFailures::fail_spawn(t, 3, false); },
                    "could not start the audio forwarding thread: Resource temporarily "
                    "unavailable",
                    true},
        FailureCase{
            "sound thread", [](ScreenShareTest& t) { ShareFailures::fail_spawn(t, 4, false); },
            "could not start the audio capture thread: Resource temporarily unavailable", true},
        FailureCase{"sound thread ends without a report",
                    [](ScreenShareTest& t) { ShareFailures::fail_spawn(t, 4, true); },
                    "audio capture thread did not report readiness", true},
        FailureCase{"sound stream",
                    [](ScreenShareTest& t) {
                      // Makes the engine's first start fail. The thread that runs it reports the
                      // error back, and the start answers it behind the "audio capture failed: "
                      // prefix.
                      t.audio_script->plans.push_back(
                          {StartPlan::Outcome::Fail, wavecord::CaptureError::device_not_found()});
                    },
                    "audio capture failed: device not found", true},
        FailureCase{
            "publish sound",
            [](ScreenShareTest& t) { t.rooms.fail_publish("screen_audio", "track limit reached"); },
            "track limit reached", true},
        FailureCase{"a failed close during the release replaces the text",
                    [](ScreenShareTest& t) {
                      t.rooms.fail_publish("screen", "h264 is not supported");
                      // Both texts are set so the test can tell which one wins. During the release
                      // of a failed start the close error is answered and the publication's own
                      // error is lost.
                      t.rooms.fail_close("leave request failed");
                    },
                    "leave request failed", true}),
    [](const auto& info) { return "step" + std::to_string(info.index); });

TEST_F(ScreenShareTest, AFailedCaptureStopStillClosesTheRoomAndJoinsEverything) {
  CaptureScript s;
  s.frames = {SyntheticFrame::solid(32, 32, {0, 0, 255, 255})};
  s.repeat_last = true;
  // The capture's stop fails and so does the room's close. Different texts show which one is
  // answered, and both parts must be released in spite of the errors.
  s.stop_error = "DirectX error: device removed";
  capture.set_script(s);
  rooms.fail_close("already disconnected");
  ASSERT_TRUE(start(request(true, true)).ok());

  auto stopped = stop_native_screen_share(state);
  ASSERT_FALSE(stopped.ok());
  // The order of the stop decides: the capture goes down before the room, so its error comes first
  // and the later close error does not overwrite it.
  EXPECT_EQ(stopped.error(), "DirectX error: device removed") << "the first failure is answered";
  expect_all_released("failed stop");
  EXPECT_EQ(rooms.last_room()->close_calls(), 1u);
  EXPECT_TRUE(log.has("info [native_capture] room event stream ended"));
  EXPECT_FALSE(log.has("info [native_capture] screen share stopped"));

  // A close failure alone is answered as well.
  capture.set_script([] {
    // No stop_error this time, while the room double still fails its close from above. One frame
    // is enough, because the start only needs a size from it.
    CaptureScript ok;
    ok.frames = {SyntheticFrame::solid(32, 32, {0, 0, 255, 255})};
    return ok;
  }());
  ASSERT_TRUE(start(request(true, false)).ok());
  stopped = stop_native_screen_share(state);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "already disconnected");
  expect_all_released("failed close");
}

// The sound source blocks like the real one from the start of its publication until media flows;
// a publication refused meanwhile leaves the forwarding thread blocked in a push that only the
// room's close lets go. The start must still answer, and the slot be free again.
TEST_F(ScreenShareTest, ARefusedSoundPublicationAnswersWhileTheSourceIsFull) {
  // Holds the publication at a gate, so its refusal comes only after the forwarding thread has
  // filled the source. Without the hold the refusal could win the race and nothing would be
  // blocked.
  rooms.hold_publishes(true);
  rooms.fail_publish("screen_audio", "track limit reached");
  auto starting = std::async(std::launch::async, [&] { return start(request(false, true)); });
  // The start runs on another thread. Once this entry is in the journal, the room and the audio
  // source exist and can be fetched below.
  ASSERT_TRUE(rooms.wait_journal("publish screen_audio"));
  auto room = rooms.last_room();
  auto source = rooms.audio_sources().at(0);
  ASSERT_TRUE(source->wait_blocked()) << "the forwarding fills the source's queue";
  room->publish_gate().open();
  // A guard against hanging for ever, not a measure of speed.
  if (starting.wait_for(60s) != std::future_status::ready) {
    source->flush();  // frees the threads so the test can end
    FAIL() << "the start never answered";
  }
  auto started = starting.get();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "track limit reached");
  expect_all_released("refused sound");

  // Both settings outlive the failed start. Left in place, the next start would be held at its
  // publication and then refused again.
  rooms.hold_publishes(false);
  rooms.clear_publish_failures();
  ASSERT_TRUE(start(request(true, true)).ok()) << "a new start works";
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  expect_all_released("after the refusal");
}

// A share whose window closes or whose room is lost would otherwise run on publishing nothing: it
// is stopped, the page is told why, and the slot is free for the next start.
TEST_F(ScreenShareTest, AShareThatEndsByItselfIsStoppedAndThePageTold) {
  // CaptureServices needs a registry to be built; the test itself never looks at it.
  auto no_registry = make_system_registry();
  CaptureServices services{desktop, capture, rooms, *no_registry};
  services.audio = {&audio_platform, nullptr};
  RecordingApp app;
  // The reason the page must be given, with the action that makes a running share end that way:
  // the captured source closes, or the room reports itself lost.
  const std::vector<std::pair<std::string, std::function<void()>>> ends = {
      {kSourceClosedText, [&] { capture.close_source(); }},
      {kRoomLostText, [&] { rooms.last_room()->push_event(kRoomLostEvent); }},
  };
  std::size_t told = 0;
  for (const auto& [reason, end] : ends) {
    // Started through the command and not the fixture's helper, because only the command takes the
    // app that is told when the share ends.
    ASSERT_TRUE(commands::start_native_screen_share(app, services, state, request()).ok());
    end();
    // The count covers the whole test, so it is raised before the wait: the first round waits for
    // one event, the second for two.
    ASSERT_TRUE(app.wait_events(++told)) << reason;
    const auto event = app.events().back();
    EXPECT_EQ(event.first, "native-screen-share-ended");
    EXPECT_EQ(event.second, (Json{{"reason", reason}}));
    // Checked as soon as the event is there, without a further wait. The share must therefore be
    // released before the page is told, or a page that starts again at once would be refused.
    expect_all_released(reason.c_str());
    EXPECT_TRUE(log.has("warning [native_capture] screen share ended: " + reason));
  }
  ASSERT_TRUE(start(request()).ok()) << "the slot is free again";
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  EXPECT_EQ(app.events().size(), told) << "a stop the page asked for is not told back";
}

TEST_F(ScreenShareTest, ASecondStartIsRefusedWhileOneRunsOrStarts) {
  ASSERT_TRUE(start(request()).ok());
  auto second = start(request());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "screen share is already active");
  // Still one capture start and one connect: the refusal comes before the second request touches
  // anything the running share uses.
  EXPECT_EQ(capture.start_calls(), 1);
  EXPECT_EQ(rooms.connects().size(), 1u);
  const std::size_t frames = rooms.video_sources()[0]->frame_count();
  // Two frames more than were counted after the refusal, so frames sent earlier cannot satisfy the
  // check.
  ASSERT_TRUE(rooms.video_sources()[0]->wait_for_frames(frames + 2)) << "the first keeps running";
  ASSERT_TRUE(stop_native_screen_share(state).ok());

  // While a start waits for its room, a second one is refused at once, not after it.
  rooms.connect_gate().close();
  auto first = std::async(std::launch::async, [&] { return start(request()); });
  // The gate counts entries over the whole test. The first share made entry 1, so the start held
  // here is entry 2.
  ASSERT_TRUE(rooms.connect_gate().wait_entered(2));
  EXPECT_TRUE(state.screen_share_busy()) << "a preview must not begin now";
  // Called on the test's own thread while the gate is closed. If it waited for the first start it
  // would never return, since the gate is opened only below.
  auto refused = start(request());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "screen share is already active");
  rooms.connect_gate().open();
  ASSERT_TRUE(first.get().ok());
  // One for the share before and one for the start that was held; the refused one added none.
  EXPECT_EQ(capture.start_calls(), 2);
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  EXPECT_FALSE(state.screen_share_busy());
}

TEST_F(ScreenShareTest, AStartStopsARunningPreviewButARefusedOneLeavesItAlone) {
  auto store_preview = [&] {
    // A preview is an ordinary capture in the same double, so running() counts it next to a
    // share's capture. The handler does nothing, as only the session's lifetime matters here.
    auto preview = capture.start(MonitorTarget{1}, {}, [] {
      struct Idle final : FrameHandler {
        Result<void> on_frame(CapturedFrame&, CaptureControl&) override { return {}; }
      };
      return std::make_unique<Idle>();
    });
    ASSERT_TRUE(preview.ok());
    // Stored where a start looks for a preview, under the lock that guards the field.
    std::lock_guard guard(state.preview_lock);
    state.preview = std::make_shared<PreviewSession>(std::move(preview).value());
  };
  store_preview();
  ASSERT_EQ(capture.running(), 1);
  // Even a start that fails later has stopped the preview first.
  ASSERT_EQ(start(request(false, false)).error(), "nothing to capture");
  // Read right after the failed start has returned: the preview's capture is already down, not
  // merely asked to stop. The preview is thus stopped before the request is checked for something
  // to capture.
  EXPECT_EQ(capture.running(), 0);
  EXPECT_EQ(state.preview, nullptr);

  ASSERT_TRUE(start(request()).ok());
  store_preview();
  // The check for an active share comes even before the preview is stopped, which is why this
  // refusal, unlike the one above, leaves the preview in place.
  ASSERT_EQ(start(request()).error(), "screen share is already active");
  EXPECT_NE(state.preview, nullptr) << "a refused start does not touch the preview";
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  // The share's stop does not end the preview, whose capture would still count as running in the
  // check below.
  state.preview.reset();
  expect_all_released("with previews");
}

TEST_F(ScreenShareTest, AStopDuringAStartCancelsItAndAnswersWhenNothingRuns) {
  rooms.connect_gate().close();
  auto starting = std::async(std::launch::async, [&] { return start(request()); });
  ASSERT_TRUE(rooms.connect_gate().wait_entered(1));

  // Lets the test ask whether the stop has returned without waiting on its future, which would
  // block for as long as the gate is closed.
  std::atomic<bool> stop_answered{false};
  auto stopping = std::async(std::launch::async, [&] {
    auto r = stop_native_screen_share(state);
    stop_answered = true;
    return r;
  });
  // The connect is let go only once the stop has met the start: a stop that came after it would
  // find a running share and stop that instead.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  if (!cancelled()) {
    rooms.connect_gate().open();  // frees the threads so the test can end
    FAIL() << "the stop never reached the start";
  }
  // The stop waits for the start, which is held at its connect.
  std::this_thread::sleep_for(50ms);
  // An answer at this point would mean that the stop left while the start could still bring up a
  // room nobody would close.
  EXPECT_FALSE(stop_answered.load());
  rooms.connect_gate().open();

  ASSERT_TRUE(stopping.get().ok());
  // By the time the stop answers, the start has released the room it got and the capture.
  expect_all_released("stop during start");
  // The connect itself succeeded once the gate was opened. The start then had to notice the
  // cancellation and close the room it had just been given.
  EXPECT_EQ(rooms.last_room()->close_calls(), 1u);
  auto started = starting.get();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kCancelled);
  EXPECT_TRUE(rooms.video_sources().empty()) << "nothing was published";

  // The slot is usable again.
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(stop_native_screen_share(state).ok());
}

TEST_F(ScreenShareTest, AStopCancelsTheFirstFrameWaitWithoutWaitingItOut) {
  CaptureScript s;  // frames never come
  capture.set_script(s);
  ShareDeps d = deps();
  // So long that the test can only end if the stop wakes the wait. The copy is declared before the
  // future and so outlives the thread that uses it.
  d.first_frame_timeout = std::chrono::hours(1);
  auto starting = std::async(std::launch::async,
                             [&] { return start_screen_share_session(d, state, request()); });
  while (capture.start_calls() == 0) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  auto started = starting.get();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kCancelled);
  expect_all_released("cancelled wait");
  // The cancelled wait comes before the connect, so there is no room to release.
  EXPECT_TRUE(rooms.connects().empty());
}

TEST_F(ScreenShareTest, ConcurrentStartsAndStopsLeaveAtMostOneReachableShare) {
  // Any worker's stop may cancel any other's start, so how many starts succeed depends on the
  // interleaving (none is a valid outcome). What holds for every interleaving: each start either
  // succeeds or fails for one of the two reasons a race allows, and nothing is left behind.
  std::vector<std::future<std::vector<std::string>>> workers;
  // Four workers with five rounds each make 20 starts, with sound in rounds 0, 2 and 4. Every
  // worker stops after each round even if its own start was refused, so it may hit another
  // worker's share or start.
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::async(std::launch::async, [&] {
      std::vector<std::string> refusals;
      for (int k = 0; k < 5; ++k) {
        auto started = start(request(true, k % 2 == 0));
        if (!started.ok()) refusals.push_back(started.error());
        (void)stop_native_screen_share(state);
      }
      return refusals;
    }));
  }
  for (auto& w : workers) {
    for (const auto& refusal : w.get()) {
      // Any other text would mean that a race had broken a step of the start itself, for example a
      // part torn down while it was still being used.
      EXPECT_TRUE(refusal == kCancelled || refusal == "screen share is already active") << refusal;
    }
  }
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  expect_all_released("after the storm");
  // The slot is usable again once the storm is over.
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(stop_native_screen_share(state).ok());
  expect_all_released("after the storm's last share");
}

TEST_F(ScreenShareTest, CommandsOverABuildWithoutARoomClient) {
  auto no_rooms = make_unavailable_room_client();
  auto registry = make_system_registry();
  // Only the room client is swapped; desktop, capture and audio are the working doubles, so the
  // refusal can come from nothing else.
  CaptureServices services{desktop, capture, *no_rooms, *registry};
  services.audio = {&audio_platform, nullptr};

  RecordingApp app;
  auto started = commands::start_native_screen_share(app, services, state, request());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "media room client is not available in this build");
  expect_all_released("no room client");
  EXPECT_EQ(capture.start_calls(), 0) << "refused before anything is captured";
  // With no share running the stop succeeds here as well, so a page may send it without knowing
  // whether its start got through.
  EXPECT_TRUE(commands::stop_native_screen_share(state).ok());
  // The dialog learns it on opening, from the diagnostics, before anyone tries.
  auto diagnostics = commands::collect_screen_share_diagnostics(app, services);
  ASSERT_TRUE(diagnostics.ok()) << diagnostics.error();
  EXPECT_EQ((*diagnostics)["roomClientError"], "media room client is not available in this build");

  auto listed = commands::list_capturable_windows(services);
  ASSERT_TRUE(listed.ok());
  // Compared as text, so the key order counts too. Monitors come before windows, and the ids are
  // in the form that a share request takes as its source_id.
  EXPECT_EQ(
      listed->dump(),
      R"([{"sourceType":"monitor","id":"monitor:1","title":"Built-in","processName":"Display"},)"
      R"({"sourceType":"window","id":"window:0x1234","title":"Report","processName":"editor"}])");
  // One failed enumeration fails the whole list: the window is still there, but a partial list is
  // not returned.
  desktop.fail_monitor_enumeration("Invalid monitor. (0x80070057)");
  auto failed = commands::list_capturable_windows(services);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "A Windows API call failed: Invalid monitor. (0x80070057)");
}

TEST(FirstFrame, WaitsForBothSidesNonZero) {
  SharedFrame shared;
  {
    std::lock_guard guard(shared.lock);
    // Only one side is set at first. A wait that looked at the width alone would return 640x0, and
    // a video source of that size would be useless.
    shared.width = 640;
  }
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    std::lock_guard guard(shared.lock);
    // The height is only stored, with nothing signalled, so the wait has to look at the frame
    // again by itself.
    shared.height = 360;
  });
  auto size = wait_first_frame(shared, 5s);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, std::pair(640u, 360u));

  SharedFrame empty;
  // Both sides stay zero, so the short timeout runs out and its text is answered.
  auto none = wait_first_frame(empty, 30ms);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "timed out waiting for the first capture frame");
}

}  // namespace
}  // namespace kavro::native_capture
