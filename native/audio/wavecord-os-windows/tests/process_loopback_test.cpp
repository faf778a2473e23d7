#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scripted_windows_audio.hpp"
#include "wavecord/os/win/loopback_sources.hpp"
#include "wavecord/thread_name.hpp"

namespace wavecord::os::win {
namespace {

using testing::ActivationPlan;
using testing::ScriptedWindowsAudio;
namespace call = testing::call;

constexpr HResult kInvalidArg = hresult(0x80070057);
constexpr HResult kOutOfMemory = hresult(0x8007000E);

struct ProcessLoopback : ::testing::Test {
  ScriptedWindowsAudio audio;
  std::shared_ptr<testing::AudioScript> script = audio.script;

  ProcessLoopback() {
    script->set_system_message(kFail, "Unspecified error");
    script->set_system_message(kNoInterface, "No such interface supported");
  }

  // Everything handed out has been released and every event closed.
  void expect_all_released() {
    EXPECT_EQ(script->live_objects(), 0);
    EXPECT_EQ(script->open_events(), 0);
  }
};

TEST(ProcessLoopbackParameters, AreTwelveLittleEndianBytes) {
  EXPECT_EQ(process_loopback_parameters(0x12345678, kIncludeTargetProcessTree),
            (std::array<std::uint8_t, 12>{1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}));
  EXPECT_EQ(process_loopback_parameters(0xFFFFFFFF, kExcludeTargetProcessTree),
            (std::array<std::uint8_t, 12>{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}));
}

TEST_F(ProcessLoopback, ActivationSetsUpAFixedFloatStereoClient) {
  {
    Result<LoopbackClient> client =
        activate_process_loopback(audio, 4242, kIncludeTargetProcessTree);
    ASSERT_TRUE(client) << client.error().to_string();
    EXPECT_EQ(client->channels, 2);
    ASSERT_TRUE(client->audio_client && client->capture_client && client->event);

    const auto activations = script->activation_calls();
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].device_path, u"VAD\\Process_Loopback");
    EXPECT_EQ(activations[0].parameters,
              (std::vector<std::uint8_t>{1, 0, 0, 0, 0x92, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(script->wait_timeouts(), std::vector<std::uint32_t>{5000});

    const auto init = script->initialize_calls();
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].share_mode, kShareModeShared);
    EXPECT_EQ(init[0].stream_flags, 0x00060000u);
    EXPECT_EQ(init[0].buffer_duration, 0);
    EXPECT_EQ(init[0].periodicity, 0);
    const WaveFormat& f = init[0].format;
    EXPECT_EQ(f.format_tag, kWaveFormatIeeeFloat);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples_per_sec, 48000u);
    EXPECT_EQ(f.avg_bytes_per_sec, 384000u);
    EXPECT_EQ(f.block_align, 8);
    EXPECT_EQ(f.bits_per_sample, 32);
    EXPECT_EQ(f.cb_size, 0);
    // No mix format is asked for: the samples are taken to be in the fixed format.
    EXPECT_EQ(script->count(call::kGetMixFormat), 0u);

    // The activation event is gone; the client's own capture event is what stays open.
    EXPECT_EQ(script->events_made(), 2);
    EXPECT_EQ(script->open_events(), 1);
  }
  expect_all_released();
}

// Each way an activation can fail, and the error the caller of start sees.
TEST_F(ProcessLoopback, FailuresMapToTheirErrors) {
  struct Case {
    const char* name;
    void (*arrange)(testing::AudioScript&);
    CaptureError expected;
  };
  const Case cases[] = {
      {"event cannot be made", [](auto& s) { s.fail_next(call::kCreateEvent, kOutOfMemory); },
       CaptureError::backend("CreateEventW(activation done): 0x8007000E")},
      {"activation not implemented",
       [](auto& s) { s.fail_next(call::kActivateAsync, kNotImplemented); },
       CaptureError::unsupported_os_version()},
      {"activation interface missing",
       [](auto& s) { s.fail_next(call::kActivateAsync, kNoInterface); },
       CaptureError::unsupported_os_version()},
      {"activation refused", [](auto& s) { s.fail_next(call::kActivateAsync, kAccessDenied); },
       CaptureError::permission_denied()},
      {"activation fails", [](auto& s) { s.fail_next(call::kActivateAsync, kFail); },
       CaptureError::backend("ActivateAudioInterfaceAsync: Unspecified error (0x80004005)")},
      {"activation without operation", [](auto& s) { s.plan_activation({.null_operation = true}); },
       CaptureError::backend("ActivateAudioInterfaceAsync: 0x00000000")},
      {"wait fails", [](auto& s) { s.script_waits(true, {WaitOutcome::Failed}); },
       CaptureError::backend("process loopback activation timed out")},
      // GetActivateResult itself gets the plain mapping, without the OS-version test.
      {"result call not implemented",
       [](auto& s) { s.plan_activation({.get_result_answer = kNotImplemented}); },
       CaptureError::backend("GetActivateResult: 0x80004001")},
      {"result not implemented",
       [](auto& s) { s.plan_activation({.activation_result = kNotImplemented}); },
       CaptureError::unsupported_os_version()},
      {"result no interface",
       [](auto& s) { s.plan_activation({.activation_result = kNoInterface}); },
       CaptureError::unsupported_os_version()},
      {"result access denied",
       [](auto& s) { s.plan_activation({.activation_result = kAccessDenied}); },
       CaptureError::permission_denied()},
      {"result device invalidated",
       [](auto& s) { s.plan_activation({.activation_result = kDeviceInvalidated}); },
       CaptureError::device_not_found()},
      {"result other failure",
       [](auto& s) { s.plan_activation({.activation_result = kInvalidArg}); },
       CaptureError::backend("activation result HRESULT: 0x80070057")},
      {"no interface", [](auto& s) { s.plan_activation({.null_interface = true}); },
       CaptureError::backend("activation returned null interface")},
      // Whatever QueryInterface answered, the text carries E_NOINTERFACE's.
      {"not an audio client", [](auto& s) { s.plan_activation({.query_answer = kFail}); },
       CaptureError::backend(
           "cast activated IUnknown to IAudioClient: No such interface supported (0x80004002)")},
      {"cast not implemented",
       [](auto& s) { s.plan_activation({.query_answer = kNotImplemented}); },
       CaptureError::backend(
           "cast activated IUnknown to IAudioClient: No such interface supported (0x80004002)")},
      {"client set-up", [](auto& s) { s.fail_next(call::kInitialize, kExclusiveModeNotAllowed); },
       CaptureError::permission_denied()},
      {"capture client", [](auto& s) { s.fail_next(call::kGetService, kFail); },
       CaptureError::backend(
           "IAudioClient::GetService(IAudioCaptureClient): Unspecified error (0x80004005)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWindowsAudio fresh;
    fresh.script->set_system_message(kFail, "Unspecified error");
    fresh.script->set_system_message(kNoInterface, "No such interface supported");
    c.arrange(*fresh.script);
    Result<LoopbackClient> client = activate_process_loopback(fresh, 7, kIncludeTargetProcessTree);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), c.expected) << client.error().to_string();
    EXPECT_EQ(fresh.script->live_objects(), 0);
    EXPECT_EQ(fresh.script->open_events(), 0);
  }
}

// Windows never completes: the wait gives up after 5 s (scripted here to answer at once).
TEST_F(ProcessLoopback, ActivationThatNeverCompletesTimesOut) {
  script->plan_activation({.completion = ActivationPlan::Completion::Never});
  script->script_waits(true, {WaitOutcome::TimedOut});
  Result<LoopbackClient> client = activate_process_loopback(audio, 7, kIncludeTargetProcessTree);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), CaptureError::backend("process loopback activation timed out"));
  EXPECT_EQ(script->wait_timeouts(), std::vector<std::uint32_t>{5000});
  EXPECT_EQ(script->count(call::kGetActivateResult), 0u);
  EXPECT_EQ(script->live_objects(), 0);
  // Windows still holds the handler, and with it the event; it lets go when it is done.
  EXPECT_EQ(script->open_events(), 1);
  ASSERT_TRUE(script->complete_pending_activation());
  EXPECT_EQ(script->open_events(), 0);
}

// The completion arrives after the wait gave up, from Windows' own thread. It must find its
// event still open: the handler's share keeps it alive, and it is closed only once Windows lets
// go. (Under ASan/TSan a freed event or a racing close shows up here.)
TEST_F(ProcessLoopback, LateCompletionAfterTheTimeOutSignalsALiveEvent) {
  script->plan_activation({.completion = ActivationPlan::Completion::Manual});
  script->script_waits(true, {WaitOutcome::TimedOut});
  {
    Result<LoopbackClient> client = activate_process_loopback(audio, 7, kIncludeTargetProcessTree);
    ASSERT_FALSE(client);
  }
  EXPECT_EQ(script->open_events(), 1);  // held for the completion that is still to come

  std::thread windows([&] { EXPECT_TRUE(script->complete_pending_activation()); });
  windows.join();

  const auto calls = script->calls();
  const auto set = std::find(calls.begin(), calls.end(), "SetEvent");
  const auto close = std::find(calls.begin(), calls.end(), "CloseHandle");
  ASSERT_NE(set, calls.end());
  EXPECT_LT(set, close);
  expect_all_released();
}

// The same with a real race: the completion fires on its own thread some time after the
// activation has returned, while the capture thread goes on with other work.
TEST_F(ProcessLoopback, DelayedCompletionRacingTheTimeOutIsHarmless) {
  auto late_audio = std::make_unique<ScriptedWindowsAudio>();
  auto late_script = late_audio->script;
  for (int i = 0; i < 5; ++i) {
    late_script->plan_activation({.completion = ActivationPlan::Completion::AfterDelay,
                                  .delay = std::chrono::milliseconds(i * 3)});
    late_script->script_waits(true, {WaitOutcome::TimedOut});
    Result<LoopbackClient> client =
        activate_process_loopback(*late_audio, 7, kIncludeTargetProcessTree);
    EXPECT_FALSE(client);
  }
  late_audio.reset();  // joins the completion threads, as Windows would finish with them
  EXPECT_EQ(late_script->count("SetEvent"), 5u);
  EXPECT_EQ(late_script->open_events(), 0);
  EXPECT_EQ(late_script->live_objects(), 0);
}

// A completion that arrives on another thread while the capture thread waits ends the wait.
TEST_F(ProcessLoopback, CompletionFromAnotherThreadEndsTheWait) {
  auto threaded = std::make_unique<ScriptedWindowsAudio>();
  auto threaded_script = threaded->script;
  threaded_script->plan_activation({.completion = ActivationPlan::Completion::AfterDelay,
                                    .delay = std::chrono::milliseconds(20)});
  {
    Result<LoopbackClient> client =
        activate_process_loopback(*threaded, 7, kIncludeTargetProcessTree);
    ASSERT_TRUE(client) << client.error().to_string();
  }
  threaded.reset();  // the completing thread may still hold the handler until it is joined
  EXPECT_EQ(threaded_script->open_events(), 0);
  EXPECT_EQ(threaded_script->live_objects(), 0);
}

struct ProcessLoopbackSourceTest : ProcessLoopback {
  std::vector<std::string> roles;
  SpawnThread recording_spawn() {
    return [this](std::string role, std::function<void()> body) {
      roles.push_back(role);
      return spawn_named(std::move(role), std::move(body));
    };
  }
};

TEST_F(ProcessLoopbackSourceTest, CapturesFromItsOwnThreadAndActivatesAnewAfterStop) {
  ProcessLoopbackSource source(audio, 99, kExcludeTargetProcessTree, recording_spawn());
  EXPECT_EQ(source.native_format(), (AudioFormat{48000, 2}));
  EXPECT_TRUE(script->calls().empty());  // making the source opens nothing

  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  ASSERT_TRUE(source.start(std::move(producer)));
  script->push_packet({0.5f, -0.5f, 0.25f, -0.25f}, 2);
  ASSERT_TRUE(script->wait_drained());
  float out[8] = {};
  EXPECT_EQ(consumer.pop(out), 4u);
  EXPECT_EQ(out[2], 0.25f);

  // A second start while running keeps the thread and activates nothing.
  auto [spare, spare_consumer] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(spare)));
  EXPECT_EQ(script->activation_calls().size(), 1u);

  source.stop();
  auto [again, again_consumer] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(again)));
  source.stop();

  const auto activations = script->activation_calls();
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[1].parameters,
            (std::vector<std::uint8_t>{1, 0, 0, 0, 99, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(roles,
            (std::vector<std::string>{"wavecord-wasapi-process", "wavecord-wasapi-process"}));
  EXPECT_EQ(script->co_initialized(), 0);
  EXPECT_EQ(script->running_clients(), 0);
  expect_all_released();
}

TEST_F(ProcessLoopbackSourceTest, StartReportsTheActivationError) {
  ProcessLoopbackSource source(audio, 99, kIncludeTargetProcessTree);
  script->plan_activation({.activation_result = kNotImplemented});
  auto [producer, consumer] = sample_ring(16);
  const Status started = source.start(std::move(producer));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), CaptureError::unsupported_os_version());
  EXPECT_EQ(started.error().to_string(), "unsupported OS version");
  EXPECT_EQ(script->co_initialized(), 0);
  expect_all_released();

  // The next start tries again.
  auto [retry, retry_consumer] = sample_ring(16);
  EXPECT_TRUE(source.start(std::move(retry)));
  EXPECT_EQ(script->activation_calls().size(), 2u);
}

TEST_F(ProcessLoopbackSourceTest, ThreadThatCannotBeMadeIsABackendError) {
  ProcessLoopbackSource source(
      audio, 99, kIncludeTargetProcessTree, [](std::string, std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no threads");
      });
  auto [producer, consumer] = sample_ring(16);
  const Status started = source.start(std::move(producer));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), CaptureErrorKind::Backend);
  EXPECT_EQ(started.error().detail().rfind("spawn wasapi process thread: no threads", 0), 0u)
      << started.error().detail();
  EXPECT_TRUE(script->calls().empty());
}

}  // namespace
}  // namespace wavecord::os::win
