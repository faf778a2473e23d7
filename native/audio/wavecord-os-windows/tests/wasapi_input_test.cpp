#include "wavecord/os/win/wasapi_input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_windows_audio.hpp"
#include "wavecord/testing/eventually.hpp"
#include "wavecord/thread_name.hpp"

namespace wavecord::os::win {
namespace {

using namespace std::chrono_literals;
using testing::PacketStep;
using testing::ScriptedEndpoint;
using testing::ScriptedWindowsAudio;
namespace call = testing::call;

using wavecord::test_support::eventually;

// Fills in a mix format unconditionally; a case that needs an endpoint without one overwrites the
// field afterwards.
ScriptedEndpoint endpoint(std::optional<std::string> name, WaveFormat mix) {
  ScriptedEndpoint e;
  e.friendly_name = std::move(name);
  e.mix_format = mix;
  return e;
}

// A headset microphone (the default), a line input and a speaker that must not show up.
struct InputRig {
  // Order matters for the capture side: tests expect "Headset" at index 0 and as the default,
  // "Line In" at index 1. The body runs after the library member has been built, so the library
  // has to look endpoints up when asked, not at construction.
  InputRig() {
    audio.script->add_endpoint(DataFlow::Render,
                               endpoint("Speakers", testing::float_format(48000, 2)));
    audio.script->add_endpoint(DataFlow::Capture,
                               endpoint("Headset", testing::float_format(48000, 1)));
    audio.script->add_endpoint(DataFlow::Capture,
                               endpoint("Line In", testing::extensible_float_format(44100, 2)));
  }
  // Everything a call made was released and its apartment left.
  void expect_clean() {
    // The library itself is still alive when these counts are read, so zero also means that it
    // keeps no object, event or apartment of its own between calls.
    EXPECT_EQ(audio.script->live_objects(), 0);
    EXPECT_EQ(audio.script->co_initialized(), 0);
    EXPECT_EQ(audio.script->open_events(), 0);
    EXPECT_EQ(audio.script->running_clients(), 0);
  }

  // Must stay declared before the library, which is built from it and is destroyed first.
  ScriptedWindowsAudio audio;
  std::unique_ptr<AudioInputLibrary> library = make_wasapi_input(audio);
};

// What a data callback received, from the library's stream thread.
struct Received {
  // Guards both fields below: the stream thread writes them while the test thread reads.
  std::mutex lock;
  std::vector<float> samples;
  std::string role;
  // Takes the lock itself, and the mutex is not recursive, so calling this with the lock already
  // held would deadlock.
  std::size_t size() {
    std::lock_guard guard(lock);
    return samples.size();
  }
};

// The callback keeps a reference to the Received, which therefore has to outlive the stream; tests
// declare it before the BuiltStream so that it is destroyed later.
InputStreamRequest request_for(const InputConfig& config, Received& received) {
  InputStreamRequest request;
  request.format = config.format;
  request.sample_rate = config.sample_rate;
  request.channels = config.channels;
  request.on_data = [&received](const InputBuffer& buffer) {
    std::lock_guard guard(received.lock);
    received.samples.insert(received.samples.end(), buffer.f32.begin(), buffer.f32.end());
    // Read inside the callback, so it names the thread that delivers the data, not the one that
    // built the stream.
    received.role = std::string(current_thread_role());
  };
  // Errors are dropped, so a stream that fails while running shows up in a test as samples that
  // never arrive.
  request.on_error = [](const std::string&) {};
  return request;
}

TEST(WasapiInput, ListsCaptureEndpointsWithTheirNamesAndMixFormats) {
  InputRig rig;
  EXPECT_EQ(rig.library->short_name(), "wasapi");
  auto devices = rig.library->input_devices();
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0]->name(), "Headset");
  EXPECT_EQ((*devices)[1]->name(), "Line In");
  auto headset = (*devices)[0]->default_input_config();
  ASSERT_TRUE(headset);
  EXPECT_EQ(headset->format, InputSampleFormat::F32);
  EXPECT_EQ(headset->sample_rate, 48000u);
  EXPECT_EQ(headset->channels, 1);
  auto line_in = (*devices)[1]->default_input_config();
  ASSERT_TRUE(line_in);
  EXPECT_EQ(line_in->format, InputSampleFormat::F32);  // extensible with the float sub-format
  EXPECT_EQ(line_in->sample_rate, 44100u);

  auto fallback = rig.library->default_input_device();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->name(), "Headset");
  devices.reset();
  fallback.reset();
  rig.expect_clean();
}

TEST(WasapiInput, DefaultConfigurationNamesTheMixFormat) {
  struct Case {
    const char* name;
    std::optional<WaveFormat> mix;
    std::optional<InputSampleFormat> want;
  };
  WaveFormat pcm24 = testing::pcm16_format(48000, 2);
  // Just the bit depth changes, so I24 has to be derived from this field.
  pcm24.bits_per_sample = 24;
  for (const Case& c : {Case{"float", testing::float_format(96000, 2), InputSampleFormat::F32},
                        Case{"pcm16", testing::pcm16_format(48000, 2), InputSampleFormat::I16},
                        Case{"pcm24", pcm24, InputSampleFormat::I24},
                        Case{"no format", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    ScriptedWindowsAudio audio;
    ScriptedEndpoint mic = endpoint("Mic", testing::float_format(48000, 1));
    mic.mix_format = c.mix;
    audio.script->add_endpoint(DataFlow::Capture, mic);
    auto library = make_wasapi_input(audio);
    auto device = library->default_input_device();
    ASSERT_TRUE(device);
    auto config = device->default_input_config();
    // A missing mix format must give no configuration, although the device itself was found.
    ASSERT_EQ(config.has_value(), c.want.has_value());
    if (config) {
      EXPECT_EQ(config->format, *c.want);
      // Reading c.mix is valid here: the one case without a mix format expects no configuration
      // and never gets this far.
      EXPECT_EQ(config->sample_rate, c.mix->samples_per_sec);
    }
  }
}

TEST(WasapiInput, NothingToEnumerateOrNoDefault) {
  InputRig rig;
  rig.audio.script->fail_next(call::kEnumEndpoints, kFail);
  EXPECT_FALSE(rig.library->input_devices().has_value());
  rig.audio.script->fail_next(call::kCreateEnumerator, kFail);
  EXPECT_FALSE(rig.library->input_devices().has_value());
  // Two capture endpoints still exist, yet the answer must be null: the first in the list is not
  // promoted to default.
  rig.audio.script->set_default_endpoint(DataFlow::Capture, std::nullopt);
  EXPECT_EQ(rig.library->default_input_device(), nullptr);
  rig.expect_clean();
}

TEST(WasapiInput, StreamCapturesOnItsOwnThreadFromPlayUntilReleased) {
  InputRig rig;
  auto devices = rig.library->input_devices();
  ASSERT_TRUE(devices && devices->size() == 2u);
  // Refers into the device list, so it dangles once the list is reset at the end of the test.
  const InputDevice& line_in = *(*devices)[1];
  Received received;
  BuiltStream built = rig.library->build_input_stream(
      line_in, request_for(*line_in.default_input_config(), received));
  ASSERT_TRUE(built.stream) << built.error;

  // Shared mode, event callback without loopback, the engine's default buffer, the mix format.
  const auto inits = rig.audio.script->initialize_calls();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].share_mode, kShareModeShared);
  // Compared as a whole, not as a mask, so any additional flag fails the test.
  EXPECT_EQ(inits[0].stream_flags, kStreamFlagsEventCallback);
  EXPECT_EQ(inits[0].buffer_duration, 0);
  EXPECT_EQ(inits[0].periodicity, 0);
  EXPECT_EQ(inits[0].format.samples_per_sec, 44100u);
  EXPECT_EQ(rig.audio.script->count(call::kStart), 0u);  // nothing before play

  ASSERT_EQ(built.stream->play(), std::nullopt);
  rig.audio.script->push_packet({0.5f, -0.5f, 0.25f, -0.25f}, 2);
  // A packet with no data behind it: 3 silent frames of 2 channels must arrive as 6 zeros, which
  // with the 4 samples before them makes the 10 awaited below.
  rig.audio.script->push(PacketStep::null_packet(3, kBufferFlagsSilent));
  ASSERT_TRUE(eventually([&] { return received.size() == 10; }));
  {
    std::lock_guard guard(received.lock);
    EXPECT_EQ(received.samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(received.role, kWasapiStreamThreadRole);
  }
  EXPECT_EQ(rig.audio.script->running_clients(), 1);

  built.stream.reset();  // stops the client and joins the stream thread
  devices.reset();
  rig.expect_clean();
}

// Building already sets up a client and its event, so release has to undo that even though capture
// never ran.
TEST(WasapiInput, StreamReleasedBeforePlayNeverStartsTheClient) {
  InputRig rig;
  auto device = rig.library->default_input_device();
  Received received;
  BuiltStream built = rig.library->build_input_stream(
      *device, request_for(*device->default_input_config(), received));
  ASSERT_TRUE(built.stream) << built.error;
  built.stream.reset();
  EXPECT_EQ(rig.audio.script->count(call::kStart), 0u);
  device.reset();
  rig.expect_clean();
}

TEST(WasapiInput, BuildFailuresCarryTheFailedStepAndLeaveNothingBehind) {
  struct Case {
    const char* call;
    HResult code;
    std::string error;
  };
  for (const Case& c : {Case{call::kActivate, kFail,
                             "IMMDevice::Activate(IAudioClient): Unspecified error (0x80004005)"},
                        Case{call::kInitialize, kAccessDenied, "permission denied"},
                        Case{call::kInitialize, kDeviceInUse, "permission denied"},
                        Case{call::kSetEventHandle, kFail,
                             "IAudioClient::SetEventHandle: Unspecified error (0x80004005)"},
                        Case{call::kDefaultEndpoint, kNotFound, "device not found"}}) {
    SCOPED_TRACE(c.error);
    InputRig rig;
    // Fixes the text that ends up between the step's name and the hexadecimal code in the expected
    // errors.
    rig.audio.script->set_system_message(kFail, "Unspecified error");
    auto device = rig.library->default_input_device();
    ASSERT_TRUE(device);
    // Read before the failure is armed, so that the failure hits the build and not this lookup.
    // The default-endpoint case also shows that building resolves the device afresh instead of
    // reusing an earlier result.
    const InputConfig config = *device->default_input_config();
    rig.audio.script->fail_next(c.call, c.code);
    Received received;
    BuiltStream built = rig.library->build_input_stream(*device, request_for(config, received));
    EXPECT_EQ(built.stream, nullptr);
    EXPECT_EQ(built.error, c.error);
    device.reset();
    rig.expect_clean();
  }
}

TEST(WasapiInput, FindsAnEndpointAgainByNameWhenTheListHasChanged) {
  InputRig rig;
  auto devices = rig.library->input_devices();
  ASSERT_TRUE(devices && devices->size() == 2u);
  // A new endpoint now stands first: "Line In" is found by its name, not by its old place.
  {
    // The endpoint list is edited directly here, so the script's own lock is taken, and it is
    // released before the library is called again.
    std::lock_guard guard(rig.audio.script->lock_);
    auto& capture = rig.audio.script->endpoints_[DataFlow::Capture];
    capture.insert(capture.begin(), endpoint("USB Mic", testing::float_format(16000, 1)));
  }
  auto config = (*devices)[1]->default_input_config();
  ASSERT_TRUE(config);
  // The list is now USB Mic, Headset, Line In. Going by the old index 1 would give Headset's
  // 48000, so 44100 proves the match by name.
  EXPECT_EQ(config->sample_rate, 44100u);

  // And one that is gone is not replaced by whatever took its place.
  {
    std::lock_guard guard(rig.audio.script->lock_);
    // Removes "Line In", the last entry; index 1 still exists and holds "Headset", which must not
    // be opened in its place.
    rig.audio.script->endpoints_[DataFlow::Capture].pop_back();
  }
  Received received;
  BuiltStream built =
      rig.library->build_input_stream(*(*devices)[1], request_for(*config, received));
  EXPECT_EQ(built.stream, nullptr);
  EXPECT_EQ(built.error, "device not found");
}

TEST(WasapiInput, OnlyFloatStreamsAreBuilt) {
  InputRig rig;
  auto device = rig.library->default_input_device();
  Received received;
  // Rate and channels equal the headset's own mix, leaving the sample format as the one reason to
  // refuse. I16 can be reported as a default configuration and still not be capturable.
  InputConfig config{InputSampleFormat::I16, 48000, 1};
  BuiltStream built = rig.library->build_input_stream(*device, request_for(config, received));
  EXPECT_EQ(built.stream, nullptr);
  EXPECT_EQ(built.error, "sample format I16 not captured (only IEEE-float mix formats are)");
}

}  // namespace
}  // namespace wavecord::os::win
