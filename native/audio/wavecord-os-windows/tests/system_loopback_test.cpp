#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scripted_windows_audio.hpp"
#include "wavecord/os/win/loopback_sources.hpp"
#include "wavecord/thread_name.hpp"

namespace wavecord::os::win {
namespace {

using testing::extensible_float_format;
using testing::float_format;
using testing::pcm16_format;
using testing::ScriptedEndpoint;
using testing::ScriptedWindowsAudio;
namespace call = testing::call;

// COM returns this when the thread already belongs to a different kind of apartment. It is a
// failure code, so it must not be balanced by CoUninitialize.
constexpr HResult kChangedMode = hresult(0x80010106);  // RPC_E_CHANGED_MODE

// A name of nullopt and an empty name are different cases, and both are used below. The default
// mix format equals the 48000 Hz stereo fallback of the source, so a test that must tell a real
// probe from the fallback has to pass another format.
ScriptedEndpoint endpoint(std::optional<std::string> name, std::string id,
                          std::optional<WaveFormat> mix = float_format(48000, 2)) {
  ScriptedEndpoint e;
  e.friendly_name = std::move(name);
  e.id = std::move(id);
  e.mix_format = mix;
  return e;
}

// Each test gets a fresh script. Tests that loop over failing cases make their own
// ScriptedWindowsAudio instead, so that endpoints and armed failures don't carry over.
struct SystemLoopback : ::testing::Test {
  ScriptedWindowsAudio audio;
  // Initialised from audio, so it must stay declared after it.
  std::shared_ptr<testing::AudioScript> script = audio.script;

  // Gives kFail a text, which is why the expected errors read "Unspecified error (0x80004005)".
  // The text belongs to this script alone; another ScriptedWindowsAudio needs its own call.
  SystemLoopback() { script->set_system_message(kFail, "Unspecified error"); }

  void add_render(ScriptedEndpoint e) { script->add_endpoint(DataFlow::Render, std::move(e)); }

  // Which endpoint find_render_endpoint chose, by its id; the error's text otherwise.
  std::string find(const std::optional<std::string>& name) {
    // The enumerator and the device are locals, so both are released on return and live_objects()
    // can be checked after a series of finds.
    std::unique_ptr<DeviceEnumerator> enumerator;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and won't compile in a
    // function that returns a string.
    EXPECT_EQ(audio.create_device_enumerator(enumerator), kOk);
    Result<std::unique_ptr<Device>> device = find_render_endpoint(audio, *enumerator, name);
    if (!device) return device.error().to_string();
    return dynamic_cast<testing::detail::ScriptedDevice&>(**device).endpoint().id;
  }

  // Meant to be called while the source still exists: the counts then show that the probe or
  // stop() let go of everything, not the destructor.
  void expect_all_released() {
    EXPECT_EQ(script->co_initialized(), 0);
    EXPECT_EQ(script->live_objects(), 0);
    EXPECT_EQ(script->open_events(), 0);
    EXPECT_EQ(script->running_clients(), 0);
  }
};

TEST_F(SystemLoopback, EndpointsAreMatchedByExactFriendlyNameAmongActiveOnes) {
  add_render(endpoint("Speakers", "speakers-1"));
  add_render(endpoint("speakers", "speakers-lower"));
  add_render(endpoint("Headphones (USB)", "usb-1"));
  add_render(endpoint("Headphones (USB)", "usb-2"));
  add_render(endpoint("", "empty-name"));
  add_render(endpoint(std::nullopt, "no-store"));
  add_render(endpoint("Динамики", "cyrillic"));
  // The index counts from zero in the order of adding, so 2 is "usb-1". Choosing an endpoint other
  // than the first shows that the nullopt case really asks for the default.
  script->set_default_endpoint(DataFlow::Render, 2);

  struct Case {
    std::optional<std::string> name;
    std::string chosen;
  };
  const Case cases[] = {
      {std::nullopt, "usb-1"},  // the default console endpoint
      {"Speakers", "speakers-1"},
      {"speakers", "speakers-lower"},
      {"SPEAKERS", "device not found"},
      {" Speakers", "device not found"},
      {"Speakers ", "device not found"},
      {"Headphones (USB)", "usb-1"},  // the first of two in enumeration order
      {"", "device not found"},       // nameless endpoints never match
      {"Динамики", "cyrillic"},
      {"speakers-1", "device not found"},  // ids are not names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("<default>"));
    EXPECT_EQ(find(c.name), c.chosen);
  }
  EXPECT_EQ(script->live_objects(), 0);
}

TEST_F(SystemLoopback, AnEndpointThatCannotBeFetchedIsSkipped) {
  add_render(endpoint("Out", "first"));
  add_render(endpoint("Out", "second"));
  // Only the next item fetch fails, which is the one for "first". Both endpoints share a name, so
  // getting "second" proves that the search went on.
  script->fail_next(call::kItem, kFail);
  EXPECT_EQ(find("Out"), "second");
}

TEST_F(SystemLoopback, FindingAnEndpointFailsWithItsStep) {
  struct Case {
    const char* name;
    std::optional<std::string> device;
    const char* failing;
    HResult code;
    std::string expected;
  };
  // An access refusal is mapped to "permission denied", while an unmapped code keeps the name of
  // the failing step, the system text and the code.
  const Case cases[] = {
      // The default endpoint's failure is not mapped: any of them is "device not found".
      {"default fails", std::nullopt, call::kDefaultEndpoint, kFail, "device not found"},
      {"listing refused", "Out", call::kEnumEndpoints, kAccessDenied, "permission denied"},
      {"listing fails", "Out", call::kEnumEndpoints, kFail,
       "backend error: IMMDeviceEnumerator::EnumAudioEndpoints: Unspecified error (0x80004005)"},
      {"counting fails", "Out", call::kGetCount, kFail,
       "backend error: IMMDeviceCollection::GetCount: Unspecified error (0x80004005)"},
  };
  add_render(endpoint("Out", "out"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An armed failure is used up by one call, so the cases can share the fixture's script as long
    // as each one reaches the call it arms.
    script->fail_next(c.failing, c.code);
    EXPECT_EQ(find(c.device), c.expected);
  }
  // Without any render endpoint there is no default either.
  ScriptedWindowsAudio empty;
  std::unique_ptr<DeviceEnumerator> enumerator;
  ASSERT_EQ(empty.create_device_enumerator(enumerator), kOk);
  EXPECT_EQ(find_render_endpoint(empty, *enumerator, std::nullopt).error(),
            CaptureError::device_not_found());
}

TEST_F(SystemLoopback, NativeFormatIsProbedFromTheEndpointInsideItsOwnComInitialisation) {
  // Both formats differ from the 48000 Hz stereo fallback, so a failed probe could not pass here.
  // With no default set, the first endpoint added is the default.
  add_render(endpoint("Speakers", "speakers", extensible_float_format(44100, 6)));
  add_render(endpoint("Monitor", "monitor", float_format(96000, 1)));

  SystemLoopbackSource by_default(audio, std::nullopt, false);
  EXPECT_EQ(by_default.native_format(), (AudioFormat{44100, 6}));
  SystemLoopbackSource by_name(audio, "Monitor", false);
  EXPECT_EQ(by_name.native_format(), (AudioFormat{96000, 1}));

  // The log covers both probes: its first entry comes from by_default and its last from by_name.
  const auto calls = script->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), call::kCoInitialize);
  EXPECT_EQ(calls.back(), "CoUninitialize");
  // Every COM object of the probe is gone before the source exists.
  expect_all_released();
}

TEST_F(SystemLoopback, ProbeRunsEvenWhenTheThreadHasAnotherApartment) {
  add_render(endpoint("Speakers", "speakers", float_format(44100, 2)));
  // The probe must go on after this failure; had it given up, the format below would be 48000 Hz
  // stereo.
  script->fail_next(call::kCoInitialize, kChangedMode);
  SystemLoopbackSource source(audio, std::nullopt, false);
  EXPECT_EQ(source.native_format(), (AudioFormat{44100, 2}));
  EXPECT_EQ(script->count("CoUninitialize"), 0u);  // only a successful initialisation is paired
  expect_all_released();
}

TEST_F(SystemLoopback, ProbeFailuresLeaveFortyEightKilohertzStereo) {
  struct Case {
    const char* name;
    std::optional<std::string> device;
    const char* failing;  // nullptr: nothing fails
    // True makes the call report success but hand back nothing, which has to be handled apart from
    // a failure code.
    bool null_result;
  };
  const Case cases[] = {
      {"no such name", "Nowhere", nullptr, false},
      {"empty name", "", nullptr, false},
      {"enumerator fails", std::nullopt, call::kCreateEnumerator, false},
      {"no enumerator", std::nullopt, call::kCreateEnumerator, true},
      {"activation fails", std::nullopt, call::kActivate, false},
      {"no client", std::nullopt, call::kActivate, true},
      {"mix format fails", std::nullopt, call::kGetMixFormat, false},
      {"no mix format", std::nullopt, call::kGetMixFormat, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWindowsAudio fresh;
    // 22050 Hz with four channels matches the fallback in neither field, so the check below can't
    // be met by a format that was read after all.
    fresh.script->add_endpoint(DataFlow::Render, endpoint("Speakers", "s", float_format(22050, 4)));
    if (c.failing && c.null_result) fresh.script->null_next(c.failing);
    if (c.failing && !c.null_result) fresh.script->fail_next(c.failing, kFail);
    SystemLoopbackSource source(fresh, c.device, false);
    EXPECT_EQ(source.native_format(), (AudioFormat{48000, 2}));
    EXPECT_EQ(fresh.script->co_initialized(), 0);
    EXPECT_EQ(fresh.script->live_objects(), 0);
  }
  // No audio device at all.
  ScriptedWindowsAudio none;
  // Construction succeeds even without a device; the error only comes out of start().
  SystemLoopbackSource source(none, std::nullopt, false);
  EXPECT_EQ(source.native_format(), (AudioFormat{48000, 2}));
  auto [producer, consumer] = sample_ring(16);
  const Status started = source.start(std::move(producer));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), CaptureError::device_not_found());
}

TEST_F(SystemLoopback, EndpointModeCapturesInTheMixFormatOnItsOwnThread) {
  add_render(endpoint("Speakers", "speakers", extensible_float_format(44100, 3)));
  // Declared before the source because the spawner holds a reference to it and must not outlive
  // it.
  std::vector<std::string> roles;
  SystemLoopbackSource source(audio, "Speakers", false,
                              [&](std::string role, std::function<void()> body) {
                                // Copies the role, which the next line moves away.
                                roles.push_back(role);
                                return spawn_named(std::move(role), std::move(body));
                              });
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  ASSERT_TRUE(source.start(std::move(producer)));
  script->push_packet({1, 2, 3, 4, 5, 6}, 3);
  // Samples arrive on the capture thread, so popping without this wait could find the ring still
  // empty.
  ASSERT_TRUE(script->wait_drained());
  float out[8] = {};
  // Six samples at three channels are two frames. They come through interleaved and unscaled, and
  // pop reports 6 although out has room for 8.
  EXPECT_EQ(consumer.pop(out), 6u);
  EXPECT_EQ(out[5], 6.0f);
  source.stop();

  const auto init = script->initialize_calls();
  ASSERT_EQ(init.size(), 1u);
  // The endpoint's extensible format goes to Initialize with its tag, rate and channel count kept,
  // even for an unusual count such as 3.
  EXPECT_EQ(init[0].format.format_tag, kWaveFormatExtensible);
  EXPECT_EQ(init[0].format.samples_per_sec, 44100u);
  EXPECT_EQ(init[0].format.channels, 3);
  EXPECT_EQ(init[0].stream_flags, 0x00060000u);
  EXPECT_EQ(roles, std::vector<std::string>{"wavecord-wasapi-system"});
  // This list records process loopback activations, so it stays empty when an endpoint is
  // captured.
  EXPECT_TRUE(script->activation_calls().empty());
  expect_all_released();
}

TEST_F(SystemLoopback, EachStartChoosesTheDefaultEndpointAnew) {
  add_render(endpoint("A", "a", float_format(48000, 2)));
  add_render(endpoint("B", "b", float_format(44100, 1)));
  SystemLoopbackSource source(audio, std::nullopt, false);
  auto [first, first_consumer] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(first)));
  source.stop();

  script->set_default_endpoint(DataFlow::Render, 1);
  // The first producer was moved into the source, so a restart needs a new ring.
  auto [second, second_consumer] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(second)));
  source.stop();

  const auto init = script->initialize_calls();
  // One entry per start: the first used A, the second has B's 44100 Hz mono.
  ASSERT_EQ(init.size(), 2u);
  EXPECT_EQ(init[1].format.samples_per_sec, 44100u);
  EXPECT_EQ(init[1].format.channels, 1);
  // The probed format stays what it was when the source was made.
  EXPECT_EQ(source.native_format(), (AudioFormat{48000, 2}));
  expect_all_released();
}

TEST_F(SystemLoopback, EndpointStartFailuresReachTheCaller) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*arrange)(testing::AudioScript&);
    std::string expected;
  };
  // Codes with a meaning of their own become "permission denied" or "device not found"; the rest
  // name the step that failed. A null enumerator comes with the success code, for which no text is
  // registered, so only 0x00000000 is printed.
  const Case cases[] = {
      {"enumerator fails", [](auto& s) { s.fail_next(call::kCreateEnumerator, kFail); },
       "backend error: CoCreateInstance(MMDeviceEnumerator): Unspecified error (0x80004005)"},
      {"no enumerator", [](auto& s) { s.null_next(call::kCreateEnumerator); },
       "backend error: CoCreateInstance(MMDeviceEnumerator): 0x00000000"},
      {"no default endpoint", [](auto& s) { s.set_default_endpoint(DataFlow::Render, {}); },
       "device not found"},
      {"endpoint in use", [](auto& s) { s.fail_next(call::kActivate, kDeviceInUse); },
       "permission denied"},
      {"endpoint gone", [](auto& s) { s.fail_next(call::kActivate, kDeviceInvalidated); },
       "device not found"},
      {"activation fails", [](auto& s) { s.fail_next(call::kActivate, kFail); },
       "backend error: IMMDevice::Activate(IAudioClient): Unspecified error (0x80004005)"},
      {"mix format fails", [](auto& s) { s.fail_next(call::kGetMixFormat, kFail); },
       "backend error: IAudioClient::GetMixFormat: Unspecified error (0x80004005)"},
      {"no mix format", [](auto& s) { s.null_next(call::kGetMixFormat); },
       "backend error: GetMixFormat returned null format"},
      {"exclusive only", [](auto& s) { s.fail_next(call::kInitialize, kExclusiveModeNotAllowed); },
       "permission denied"},
      {"event fails", [](auto& s) { s.fail_next(call::kCreateEvent, kFail); },
       "backend error: CreateEventW: Unspecified error (0x80004005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWindowsAudio fresh;
    fresh.script->set_system_message(kFail, "Unspecified error");
    fresh.script->add_endpoint(DataFlow::Render, endpoint("Speakers", "s"));
    SystemLoopbackSource source(fresh, std::nullopt, false);
    c.arrange(*fresh.script);  // after the probe, so only start meets it
    auto [producer, consumer] = sample_ring(16);
    const Status started = source.start(std::move(producer));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), c.expected);
    // The source is still alive here, so it is the failed start itself that must undo whatever it
    // had already set up.
    EXPECT_EQ(fresh.script->co_initialized(), 0);
    EXPECT_EQ(fresh.script->live_objects(), 0);
    EXPECT_EQ(fresh.script->open_events(), 0);
  }
}

TEST_F(SystemLoopback, SixteenBitEndpointKeepsItsProbedFormatButCannotStart) {
  add_render(endpoint("Old", "old", pcm16_format(44100, 1)));
  SystemLoopbackSource source(audio, "Old", false);
  // The probe takes only the rate and channel count and accepts integer samples; the sample type
  // is first rejected by start().
  EXPECT_EQ(source.native_format(), (AudioFormat{44100, 1}));
  auto [producer, consumer] = sample_ring(16);
  const Status started = source.start(std::move(producer));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            CaptureError::backend("unsupported mix format (not IEEE float): tag=1 bits=16"));
  expect_all_released();
}

TEST_F(SystemLoopback, ExcludingOwnProcessActivatesProcessLoopbackWithoutProbing) {
  add_render(endpoint("Speakers", "speakers", float_format(44100, 6)));
  // Four different bytes make the byte order visible in the activation parameters.
  script->set_process_id(0x01020304);
  SystemLoopbackSource source(audio, "ignored name", true);
  // The endpoint has 44100 Hz and six channels, so this value can't have come from it. The empty
  // call log confirms that not even COM was initialised.
  EXPECT_EQ(source.native_format(), (AudioFormat{48000, 2}));
  EXPECT_TRUE(script->calls().empty());

  auto [producer, consumer] = sample_ring(16);
  ASSERT_TRUE(source.start(std::move(producer)));
  source.stop();
  const auto activations = script->activation_calls();
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].device_path, u"VAD\\Process_Loopback");
  // The middle four bytes are the process id 0x01020304, lowest byte first: 4, 3, 2, 1.
  EXPECT_EQ(activations[0].parameters,
            (std::vector<std::uint8_t>{1, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0}));
  EXPECT_EQ(script->count(call::kEnumEndpoints), 0u);
  EXPECT_EQ(script->count(call::kDefaultEndpoint), 0u);
  ASSERT_EQ(script->initialize_calls().size(), 1u);
  // The client is opened at the same rate that native_format() announced without probing.
  EXPECT_EQ(script->initialize_calls()[0].format.samples_per_sec, 48000u);
  expect_all_released();

  // Its activation errors are the process-loopback ones.
  script->plan_activation({.activation_result = kNotImplemented});
  auto [again, again_consumer] = sample_ring(16);
  // The same source is started again after stop(), and this time the planned kNotImplemented
  // result is reported as an unsupported system version, not as a backend error.
  const Status started = source.start(std::move(again));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), CaptureError::unsupported_os_version());
}

}  // namespace
}  // namespace wavecord::os::win
