/*
 * Runs the loopback capture code against a scripted Windows audio, from result codes up to whole
 * sources. A client is obtained from the default render endpoint, its format is checked and it is
 * set up with an event; the capture loop then moves its packets into a sample ring. A source does
 * both on a thread of its own and lets start answer once that thread has reported. The script also
 * records calls, open events and live objects, so the tests check the clean-up as well as the
 * samples. Waiting for the script to drain before raising the stop flag keeps queued packets from
 * being cut off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scripted_windows_audio.hpp"
#include "wavecord/os/win/loopback_core.hpp"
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

std::vector<float> drain(SampleConsumer& consumer) {
  // Sized for a full ring, then cut to the number of samples popped. The samples leave the ring,
  // so a second drain returns only what arrived since.
  std::vector<float> out(SAMPLE_RING_CAPACITY);
  out.resize(consumer.pop(out));
  return out;
}

// The default render endpoint's client set up for loopback, as a source's obtain step does it.
Result<LoopbackClient> open_default_loopback(WindowsAudio& audio) {
  std::unique_ptr<DeviceEnumerator> enumerator;
  // A call can succeed and still hand back no object. That case is reported with code 0, since
  // there is no failure code to show.
  if (const HResult hr = audio.create_device_enumerator(enumerator); failed(hr) || !enumerator)
    return map_hresult(audio, "CoCreateInstance(MMDeviceEnumerator)", failed(hr) ? hr : kOk);
  std::unique_ptr<Device> device;
  // Whatever the code was, a missing default endpoint is reported as device not found, unlike the
  // steps around it.
  if (failed(enumerator->default_endpoint(DataFlow::Render, device)) || !device)
    return CaptureError::device_not_found();
  LoopbackClient client;
  if (const HResult hr = device->activate_audio_client(client.audio_client);
      failed(hr) || !client.audio_client)
    return map_hresult(audio, "IMMDevice::Activate(IAudioClient)", failed(hr) ? hr : kOk);
  std::optional<WaveFormat> mix;
  if (const HResult hr = client.audio_client->get_mix_format(mix); failed(hr))
    return map_hresult(audio, "IAudioClient::GetMixFormat", hr);
  // Checked before set-up, so a format the loop cannot read is refused before the client is
  // initialised.
  auto format = check_mix_format(mix);
  if (!format) return format.error();
  // Gets the complete mix format, not the checked rate and channel count, because Initialize needs
  // the full description.
  auto ready = init_loopback_client(audio, *client.audio_client, *mix);
  if (!ready) return ready.error();
  // The capture client and the event join the audio client in one object, so whoever is given it
  // owns the whole run.
  client.capture_client = std::move(ready->capture_client);
  client.event = std::move(ready->event);
  client.channels = format->channels;
  return client;
}

// The default of 480 frames is 10 ms at 48000 Hz. Silent packets above that size exercise the
// growth of the silence buffer.
ScriptedEndpoint speakers(std::uint16_t channels = 2, std::uint32_t buffer_frames = 480) {
  ScriptedEndpoint e;
  e.friendly_name = "Speakers";
  e.mix_format = testing::float_format(48000, channels);
  e.buffer_frames = buffer_frames;
  return e;
}

// ---- result codes and formats ----------------------------------------------------------------

TEST(MapHresult, CodesThatMeanSomethingAndTheBackendText) {
  ScriptedWindowsAudio audio;
  // This is the one code given a message, so the other backend cases show the form with the code
  // alone.
  audio.script->set_system_message(kFail, "Unspecified error");
  struct Case {
    HResult code;
    CaptureErrorKind kind;
    std::string text;  // the display text
  };
  const Case cases[] = {
      {kAccessDenied, CaptureErrorKind::PermissionDenied, "permission denied"},
      {kDeviceInUse, CaptureErrorKind::PermissionDenied, "permission denied"},
      {kExclusiveModeNotAllowed, CaptureErrorKind::PermissionDenied, "permission denied"},
      {kNotFound, CaptureErrorKind::DeviceNotFound, "device not found"},
      {kDeviceInvalidated, CaptureErrorKind::DeviceNotFound, "device not found"},
      // The system's message and the code in upper-case hexadecimal.
      {kFail, CaptureErrorKind::Backend,
       "backend error: IAudioClient::Initialize: Unspecified error (0x80004005)"},
      // No message for the code: the code alone.
      {hresult(0x88890008), CaptureErrorKind::Backend,
       "backend error: IAudioClient::Initialize: 0x88890008"},
      // A success that handed back nothing counts as code 0.
      {kOk, CaptureErrorKind::Backend, "backend error: IAudioClient::Initialize: 0x00000000"},
      // E_NOTIMPL means an old system only where activation says so; here it is plain Backend.
      {kNotImplemented, CaptureErrorKind::Backend,
       "backend error: IAudioClient::Initialize: 0x80004001"},
  };
  for (const auto& c : cases) {
    const CaptureError error = map_hresult(audio, "IAudioClient::Initialize", c.code);
    // The expected text is printed on a mismatch to tell which row failed.
    EXPECT_EQ(error.kind(), c.kind) << c.text;
    EXPECT_EQ(error.to_string(), c.text);
  }
}

TEST(CheckMixFormat, AcceptsIeeeFloatOnlyAndSaysWhatItGot) {
  using testing::extensible_float_format;
  using testing::float_format;
  WaveFormat float64 = float_format(44100, 6);
  float64.bits_per_sample = 64;  // not examined for a float tag
  WaveFormat short_extension = extensible_float_format(48000, 2);
  // The extensible part of the format takes 22 bytes. With 21 the sub-format cannot be relied on,
  // so the format is refused although its sub-format says float.
  short_extension.cb_size = 21;
  WaveFormat extensible_pcm = extensible_float_format(48000, 2);
  extensible_pcm.sub_format.data1 = 1;  // KSDATAFORMAT_SUBTYPE_PCM
  extensible_pcm.bits_per_sample = 24;

  struct Case {
    // An empty format is the case where the call succeeded but returned none.
    std::optional<WaveFormat> format;
    std::optional<AudioFormat> accepted;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, {}, "backend error: GetMixFormat returned null format"},
      {float_format(48000, 2), AudioFormat{48000, 2}, ""},
      {float64, AudioFormat{44100, 6}, ""},
      {extensible_float_format(96000, 1), AudioFormat{96000, 1}, ""},
      {testing::pcm16_format(44100, 2),
       {},
       "backend error: unsupported mix format (not IEEE float): tag=1 bits=16"},
      {short_extension,
       {},
       "backend error: unsupported mix format (not IEEE float): tag=65534 bits=32"},
      {extensible_pcm,
       {},
       "backend error: unsupported mix format (not IEEE float): tag=65534 bits=24"},
  };
  for (const auto& c : cases) {
    const auto got = check_mix_format(c.format);
    if (c.accepted) {
      // Asserts first, because reading the value of a failed result below would be invalid.
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(*got, *c.accepted);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

// ---- client set-up ---------------------------------------------------------------------------

struct InitRig {
  // Goes as far as an activated client and leaves it uninitialised, so that the tests run the
  // set-up themselves. These three calls therefore stand at the head of the script's call log.
  InitRig() {
    audio.script->add_endpoint(DataFlow::Render, speakers());
    std::unique_ptr<DeviceEnumerator> enumerator;
    EXPECT_EQ(audio.create_device_enumerator(enumerator), kOk);
    std::unique_ptr<Device> device;
    EXPECT_EQ(enumerator->default_endpoint(DataFlow::Render, device), kOk);
    EXPECT_EQ(device->activate_audio_client(client), kOk);
  }
  // Declared before the client, so the client is destroyed first.
  ScriptedWindowsAudio audio;
  std::unique_ptr<AudioClient> client;
};

TEST(InitLoopbackClient, InitialisesSharedLoopbackWithTheDefaultBuffer) {
  InitRig rig;
  const WaveFormat format = testing::extensible_float_format(44100, 2);
  auto ready = init_loopback_client(rig.audio, *rig.client, format);
  ASSERT_TRUE(ready.ok()) << ready.error().to_string();
  EXPECT_TRUE(ready->capture_client);
  ASSERT_TRUE(ready->event);

  const auto inits = rig.audio.script->initialize_calls();
  // Asserted before indexing, since the checks below read the first entry.
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].share_mode, kShareModeShared);
  EXPECT_EQ(inits[0].stream_flags, 0x00060000u);
  EXPECT_EQ(inits[0].buffer_duration, 0);
  EXPECT_EQ(inits[0].periodicity, 0);
  EXPECT_EQ(inits[0].format.format_tag, kWaveFormatExtensible);
  EXPECT_EQ(inits[0].format.samples_per_sec, 44100u);
  EXPECT_EQ(rig.audio.script->open_events(), 1);
  // The auto-reset event is the one registered with the client.
  EXPECT_EQ(rig.audio.script->calls(),
            (std::vector<std::string>{call::kCreateEnumerator, call::kDefaultEndpoint,
                                      call::kActivate, call::kInitialize, call::kCreateEvent,
                                      call::kSetEventHandle, call::kGetService}));
}

TEST(InitLoopbackClient, EachStepFailsWithItsNameAndLeavesNoEventOpen) {
  struct Case {
    const char* call;
    HResult code;  // kOk: success without an interface
    std::string error;
    // Tells a failure before the event exists from one after it: 1 means that the event was made
    // and then had to be closed.
    int events_made;
  };
  const Case cases[] = {
      {call::kInitialize, hresult(0x88890008),
       "backend error: IAudioClient::Initialize: 0x88890008", 0},
      {call::kInitialize, kDeviceInUse, "permission denied", 0},
      {call::kCreateEvent, hresult(0x80070008), "backend error: CreateEventW: 0x80070008", 0},
      {call::kSetEventHandle, kFail, "backend error: IAudioClient::SetEventHandle: 0x80004005", 1},
      {call::kGetService, kNoInterface,
       "backend error: IAudioClient::GetService(IAudioCaptureClient): 0x80004002", 1},
      {call::kGetService, kOk,
       "backend error: IAudioClient::GetService(IAudioCaptureClient): 0x00000000", 1},
  };
  for (const auto& c : cases) {
    InitRig rig;
    // A success code cannot be scripted as a failure, so kOk marks the rows where the call
    // succeeds but hands out nothing.
    if (c.code == kOk)
      rig.audio.script->null_next(c.call);
    else
      rig.audio.script->fail_next(c.call, c.code);
    auto ready = init_loopback_client(rig.audio, *rig.client, testing::float_format(48000, 2));
    ASSERT_FALSE(ready.ok()) << c.error;
    EXPECT_EQ(ready.error().to_string(), c.error);
    EXPECT_EQ(rig.audio.script->events_made(), c.events_made) << c.error;
    EXPECT_EQ(rig.audio.script->open_events(), 0) << c.error;
    // Nothing runs after the failed step.
    EXPECT_EQ(rig.audio.script->calls().back(), c.events_made ? "CloseHandle" : c.call);
  }
}

// ---- the capture loop ------------------------------------------------------------------------

std::vector<float> ramp(std::size_t n, float from) {
  // Rising values show lost, repeated or reordered samples: ramp(4, 1) gives 1, 2, 3, 4.
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CaptureLoop, MovesPacketsIntoTheRingAsTheClientHandsThemOut) {
  const auto a = ramp(8, 1.0f);    // 4 stereo frames
  const auto b = ramp(6, 100.0f);  // 3 frames
  const std::vector<float> zeros6(6, 0.0f);
  // 600 frames of 2 channels make 1200 samples, more than the 960 that a 480-frame buffer holds.
  const std::vector<float> zeros1200(1200, 0.0f);
  struct Case {
    std::string name;
    std::vector<PacketStep> steps;
    // Samples expected in the ring, with the channels interleaved.
    std::vector<float> pushed;
    // Frame counts in the order they were released. Packets that push nothing are listed too,
    // because a buffer that was fetched must be given back.
    std::vector<std::uint32_t> released;
    bool device_lost = false;  // the loop ends by itself and sets the stop flag
  };
  // Two channels throughout, so 8 samples are released as 4 frames.
  auto packet = [](std::vector<float> s, std::uint32_t flags = 0) {
    return PacketStep::packet(std::move(s), 2, flags);
  };
  std::vector<Case> cases = {
      {"packets in order", {packet(a), packet(b)}, concat({a, b}), {4, 3}},
      {"silent packet with a null pointer gives F x k zeros",
       {PacketStep::null_packet(3, kBufferFlagsSilent), packet(b)},
       concat({zeros6, b}),
       {3, 3}},
      {"silent packet's data is not read", {packet(b, kBufferFlagsSilent)}, zeros6, {3}},
      {"silent packet larger than the buffer grows the silence",
       {PacketStep::null_packet(600, kBufferFlagsSilent)},
       zeros1200,
       {600}},
      {"discontinuity and timestamp error are pushed like any",
       {packet(a, kBufferFlagsDataDiscontinuity), packet(b, kBufferFlagsTimestampError)},
       concat({a, b}),
       {4, 3}},
      {"a null pointer without the silent flag pushes nothing but is released",
       {PacketStep::null_packet(5, 0), packet(b)},
       b,
       {5, 3}},
      {"a packet of 0 frames pushes nothing and is released",
       {PacketStep::packet({}, 2), PacketStep::null_packet(0, kBufferFlagsSilent), packet(a)},
       a,
       {0, 0, 4}},
      {"a stall only delays what follows",
       {packet(a), PacketStep::stall_for(250ms), packet(b)},
       concat({a, b}),
       {4, 3}},
      {"device lost at GetNextPacketSize ends the capture",
       {packet(a), PacketStep::device_lost(call::kGetNextPacketSize), packet(b)},
       a,
       {4},
       true},
      {"device lost at GetBuffer ends the capture",
       {packet(a), PacketStep::device_lost(call::kGetBuffer), packet(b)},
       a,
       {4},
       true},
  };

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWindowsAudio audio;
    auto& script = *audio.script;
    script.add_endpoint(DataFlow::Render, speakers(2, 480));
    auto client = open_default_loopback(audio);
    ASSERT_TRUE(client.ok()) << client.error().to_string();
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    std::atomic<bool> stop{false};
    // The loop takes the client and the producer by value. The lambda is mutable because moving
    // them onward changes its captures. The stop flag is only borrowed, so the thread must be
    // joined before the flag goes out of scope.
    std::thread loop(
        [&, client = std::move(client).value(), producer = std::move(producer)]() mutable {
          wasapi_capture_loop(std::move(client), std::move(producer), stop);
        });
    // Queued while the loop may already be waiting, so the result must not depend on which side is
    // first.
    for (auto& step : c.steps) script.push(std::move(step));

    if (c.device_lost) {
      loop.join();  // never a hang: the loop ends on its own
      EXPECT_TRUE(stop.load());
    } else {
      // The flag is raised only once the script is used up; raised earlier, it could end the loop
      // with packets still queued.
      ASSERT_TRUE(script.wait_drained());
      EXPECT_FALSE(stop.load());
      stop.store(true);
      loop.join();
    }
    // Read after the join, when the producing thread is done.
    EXPECT_EQ(drain(consumer), c.pushed);
    EXPECT_EQ(script.released_frames(), c.released);
    // Zero here means that the script saw no misuse of the packet calls.
    EXPECT_EQ(script.protocol_errors(), 0);
    // On the way out the loop stops the client and closes its event.
    EXPECT_EQ(script.count(call::kStart), 1u);
    EXPECT_EQ(script.count(call::kStop), 1u);
    EXPECT_EQ(script.running_clients(), 0);
    EXPECT_EQ(script.open_events(), 0);
  }
}

TEST(CaptureLoop, StopDuringAPacketWaitEndsTheLoop) {
  ScriptedWindowsAudio audio;
  auto& script = *audio.script;
  script.add_endpoint(DataFlow::Render, speakers());
  auto client = open_default_loopback(audio);
  ASSERT_TRUE(client.ok());
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  std::atomic<bool> stop{false};
  std::thread loop(
      [&, client = std::move(client).value(), producer = std::move(producer)]() mutable {
        wasapi_capture_loop(std::move(client), std::move(producer), stop);
      });
  // Nothing is ever queued: the loop sits in its 100 ms waits.
  ASSERT_TRUE(eventually([&] { return script.wait_timeouts().size() >= 2; }));
  // Nothing wakes the loop for this; it sees the flag when its current wait runs out.
  stop.store(true);
  loop.join();
  // The short timeout is what bounds how long a stop can take on a silent endpoint.
  for (std::uint32_t t : script.wait_timeouts()) EXPECT_EQ(t, 100u);
  EXPECT_EQ(script.count(call::kStop), 1u);
  EXPECT_EQ(script.open_events(), 0);
  EXPECT_EQ(script.live_objects(), 0);  // the loop owned the client and released it
}

TEST(CaptureLoop, FailedWaitsAndReleasesDoNotStopTheCapture) {
  ScriptedWindowsAudio audio;
  auto& script = *audio.script;
  script.add_endpoint(DataFlow::Render, speakers());
  // The first waits are made to fail and to time out, yet the packets must still be delivered.
  script.script_waits(false, {WaitOutcome::Failed, WaitOutcome::TimedOut});
  // One release fails, and the loop must go on to the next packet.
  script.fail_next(call::kReleaseBuffer, kFail);
  script.fail_next(call::kGetBufferSize, kFail);
  auto client = open_default_loopback(audio);
  ASSERT_TRUE(client.ok());
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  std::atomic<bool> stop{false};
  // Queued before the thread starts, so the packets are already pending during the scripted waits.
  script.push_packet(ramp(4, 1.0f), 2);
  script.push_packet(ramp(4, 5.0f), 2);
  script.push(PacketStep::null_packet(2, kBufferFlagsSilent));  // no buffer size: grows from 0
  std::thread loop(
      [&, client = std::move(client).value(), producer = std::move(producer)]() mutable {
        wasapi_capture_loop(std::move(client), std::move(producer), stop);
      });
  ASSERT_TRUE(script.wait_drained());
  stop.store(true);
  loop.join();
  // The two ramps of 4 join into one of 8, and the silent packet of 2 stereo frames adds 4 zeros.
  EXPECT_EQ(drain(consumer), concat({ramp(8, 1.0f), std::vector<float>(4, 0.0f)}));
  EXPECT_EQ(script.released_frames(), (std::vector<std::uint32_t>{2, 2, 2}));
}

TEST(CaptureLoop, AFailedStartEndsAtOnceWithTheEventClosed) {
  ScriptedWindowsAudio audio;
  auto& script = *audio.script;
  script.add_endpoint(DataFlow::Render, speakers());
  script.fail_next(call::kStart, kDeviceInvalidated);
  auto client = open_default_loopback(audio);
  ASSERT_TRUE(client.ok());
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  std::atomic<bool> stop{false};
  script.push_packet(ramp(4, 1.0f), 2);
  // Called on the test's own thread, since a failed start must return without a stop from outside.
  wasapi_capture_loop(std::move(client).value(), std::move(producer), stop);
  EXPECT_FALSE(stop.load());  // only the packet calls' failures raise the flag
  EXPECT_EQ(script.open_events(), 0);
  // The loop gave up before asking for packets, so the queued one never reached the ring.
  EXPECT_EQ(script.count(call::kGetNextPacketSize), 0u);
  EXPECT_TRUE(drain(consumer).empty());
}

TEST(PacketLoop, AStopWhilePacketsKeepComingEndsTheDrain) {
  // A client that always has a packet pending: the drain alone would never end.
  ScriptedWindowsAudio audio;
  auto& script = *audio.script;
  script.add_endpoint(DataFlow::Render, speakers());
  auto client = open_default_loopback(audio);
  ASSERT_TRUE(client.ok());
  // These packets hold one stereo frame, 2 samples, and there are far more of them than the test
  // lets through.
  for (int i = 0; i < 2000; ++i) script.push_packet(ramp(2, 0.0f), 2);
  std::atomic<bool> stop{false};
  std::size_t delivered = 0;
  // The flag is raised from inside the callback when the tenth packet brings the total to 20
  // samples.
  wasapi_packet_loop(*client, stop, [&](std::span<const float> samples) {
    delivered += samples.size();
    if (delivered >= 20) stop.store(true);
  });
  // Exactly 20 shows that the flag is looked at between packets; a loop that checked it only
  // around its waits would deliver all 4000.
  EXPECT_EQ(delivered, 20u);
  EXPECT_EQ(script.count(call::kStop), 1u);
  // The loop works on the caller's client here, and closing the event leaves that member empty.
  EXPECT_FALSE(client->event);
}

// A capture client that always says a packet is pending and then hands out an empty buffer, as
// a client can while its endpoint goes away.
class EmptyForever final : public AudioCaptureClient {
 public:
  // Promises frames that get_buffer then does not deliver, so the drain finds neither an end nor
  // an error to leave by.
  HResult get_next_packet_size(std::uint32_t& frames) override {
    frames = 480;
    return kOk;
  }
  HResult get_buffer(const float*& data, std::uint32_t& frames, std::uint32_t& flags) override {
    data = nullptr;
    frames = 0;
    flags = 0;
    ++buffers;
    return hresult(0x08890001);  // AUDCLNT_S_BUFFER_EMPTY, a success code
  }
  HResult release_buffer(std::uint32_t) override { return kOk; }
  // Atomic because the loop's thread counts while the test's thread reads.
  std::atomic<std::uint64_t> buffers{0};
};

TEST(PacketLoop, StopEndsADrainThatNeverFindsItsEnd) {
  ScriptedWindowsAudio audio;
  audio.script->add_endpoint(DataFlow::Render, speakers());
  auto client = open_default_loopback(audio);
  ASSERT_TRUE(client.ok());
  auto endless = std::make_unique<EmptyForever>();
  // Taken before the move: the client owns the object from then on, and this reference is valid as
  // long as the client keeps it.
  EmptyForever& capture = *endless;
  // Replaces just the capture client. The audio client is still the scripted one, which is why its
  // Stop can be counted below.
  client->capture_client = std::move(endless);
  std::atomic<bool> stop{false};
  std::thread loop([&] { wasapi_packet_loop(*client, stop, [](std::span<const float>) {}); });
  // More than 100 buffers show that the loop is deep in the drain, so the stop arrives there and
  // not in a wait.
  ASSERT_TRUE(eventually([&] { return capture.buffers.load() > 100; }));
  stop.store(true);
  loop.join();  // before the mend this join never returned
  EXPECT_EQ(audio.script->count(call::kStop), 1u);
}

// ---- the source lifecycle --------------------------------------------------------------------

const LoopbackSourceTraits kSystemTraits{"wavecord-wasapi-system", "spawn wasapi system thread: ",
                                         "wasapi system thread exited before reporting readiness"};

// A source whose obtain step can be watched and disturbed. It opens the scripted default endpoint
// and otherwise relies on the base class for the thread, start and stop.
class TestSource final : public LoopbackSource {
 public:
  TestSource(WindowsAudio& audio, SpawnThread spawn = {})
      : LoopbackSource(audio, kSystemTraits, {48000, 2}, std::move(spawn)) {}
  // Stops here and not in the base class alone: the capture thread uses the members below, which
  // are gone by the time the base destructor runs.
  ~TestSource() override { stop(); }

  std::function<void()> before_obtain;  // runs on the capture thread; may throw
  std::atomic<int> obtains{0};
  std::atomic<bool> named_right{false};

 protected:
  ObtainClient obtain_step() const override {
    return [this](WindowsAudio& audio) {
      // The step is const but has to count its runs. The cast is valid because the tests create
      // their sources as non-const objects.
      auto* self = const_cast<TestSource*>(this);
      // Counted before the hook runs, so an attempt in which the hook throws is included.
      ++self->obtains;
      self->named_right = current_thread_role() == "wavecord-wasapi-system";
      if (before_obtain) before_obtain();
      return open_default_loopback(audio);
    };
  }
};

struct SourceRig {
  SourceRig() { script.add_endpoint(DataFlow::Render, speakers()); }
  // Starts with a fresh ring; keeps its consumer.
  Status start(LoopbackSource& source) {
    auto [producer, c] = sample_ring(SAMPLE_RING_CAPACITY);
    // Replaces the consumer of an earlier start, so later drains read the new ring and not the old
    // one.
    consumer.emplace(std::move(c));
    return source.start(std::move(producer));
  }
  // Declared before the reference into it. Tests create the rig before their source, so the source
  // stops while the audio still exists.
  ScriptedWindowsAudio audio;
  testing::AudioScript& script = *audio.script;
  std::optional<SampleConsumer> consumer;
};

TEST(LoopbackSource, StartsOnceReadyCapturesAndStopJoins) {
  SourceRig rig;
  TestSource source(rig.audio);
  ASSERT_TRUE(rig.start(source).ok());
  // Readable at once, because start answers only after the obtain step has run on the capture
  // thread.
  EXPECT_TRUE(source.named_right.load());
  rig.script.push_packet(ramp(4, 1.0f), 2);
  ASSERT_TRUE(rig.script.wait_drained());

  // A second start while running changes nothing and obtains nothing.
  auto [spare, spare_consumer] = sample_ring(16);
  EXPECT_TRUE(source.start(std::move(spare)).ok());
  EXPECT_EQ(source.obtains.load(), 1);
  // Goes to the ring of the first start; the spare ring has to stay empty.
  rig.script.push_packet(ramp(2, 9.0f), 2);
  ASSERT_TRUE(rig.script.wait_drained());

  source.stop();
  EXPECT_EQ(drain(*rig.consumer), concat({ramp(4, 1.0f), ramp(2, 9.0f)}));
  EXPECT_TRUE(drain(spare_consumer).empty());
  // Everything of the run is released, inside the apartment it was made in.
  EXPECT_EQ(rig.script.live_objects(), 0);
  EXPECT_EQ(rig.script.open_events(), 0);
  EXPECT_EQ(rig.script.co_initialized(), 0);
  EXPECT_EQ(rig.script.calls().back(), "CoUninitialize");

  // Stopped sources start again with the whole obtain step.
  ASSERT_TRUE(rig.start(source).ok());
  // A restart cannot reuse the old client, which was released with its thread, so the count goes
  // from 1 to 2.
  EXPECT_EQ(source.obtains.load(), 2);
  source.stop();
  source.stop();  // more than once is fine
}

TEST(LoopbackSource, AnObtainFailureIsStartsAnswerAfterTheThreadEnded) {
  struct Case {
    // Breaks one step of the script before the source starts.
    std::function<void(testing::AudioScript&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& s) { s.fail_next(call::kActivate, kAccessDenied); }, "permission denied"},
      {[](auto& s) { s.set_default_endpoint(DataFlow::Render, std::nullopt); }, "device not found"},
      {[](auto& s) { s.fail_next(call::kInitialize, hresult(0x88890008)); },
       "backend error: IAudioClient::Initialize: 0x88890008"},
  };
  for (const auto& c : cases) {
    SourceRig rig;
    c.arrange(rig.script);
    // Made anew for a row, so no scripted failure carries over into the next.
    TestSource source(rig.audio);
    const Status started = rig.start(source);
    ASSERT_FALSE(started.ok()) << c.error;
    EXPECT_EQ(started.error().to_string(), c.error);
    // Joined before start answered: nothing of the thread is left.
    EXPECT_EQ(rig.script.live_objects(), 0);
    EXPECT_EQ(rig.script.open_events(), 0);
    EXPECT_EQ(rig.script.co_initialized(), 0);
  }
}

TEST(LoopbackSource, AThreadThatCannotBeMadeOrEndsBeforeReporting) {
  SourceRig rig;
  int spawns = 0;
  TestSource failing(rig.audio, [&](std::string, std::function<void()>) -> std::thread {
    ++spawns;
    // The same kind of exception that std::thread throws when the system has no thread to give. It
    // must come back as a status and not escape from start.
    throw std::system_error(EAGAIN, std::generic_category());
  });
  const Status refused = rig.start(failing);
  ASSERT_FALSE(refused.ok());
  // The expected text is built from an equal exception, because the wording of the system's
  // message differs between platforms.
  EXPECT_EQ(refused.error().to_string(),
            "backend error: spawn wasapi system thread: " +
                std::string(std::system_error(EAGAIN, std::generic_category()).what()));
  EXPECT_EQ(spawns, 1);
  failing.stop();  // nothing to join

  TestSource throwing(rig.audio);
  // Thrown on the capture thread before it has reported. Start must then answer with an error of
  // its own and not wait for a report that will not come.
  throwing.before_obtain = [] { throw std::runtime_error("boom"); };
  const Status early = rig.start(throwing);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().to_string(),
            "backend error: wasapi system thread exited before reporting readiness");
  EXPECT_EQ(rig.script.co_initialized(), 0);  // the apartment was left on the way out
  // The failed start held no handle: the next one obtains anew and runs.
  throwing.before_obtain = nullptr;
  EXPECT_TRUE(rig.start(throwing).ok());
  // The attempt that threw counts as the first, the successful one as the second.
  EXPECT_EQ(throwing.obtains.load(), 2);
}

TEST(LoopbackSource, DeviceLossEndsTheThreadAndStopStillJoins) {
  SourceRig rig;
  TestSource source(rig.audio);
  ASSERT_TRUE(rig.start(source).ok());
  rig.script.push_packet(ramp(4, 1.0f), 2);
  rig.script.push(PacketStep::device_lost(call::kGetNextPacketSize));
  // The thread ends on its own and releases its run.
  ASSERT_TRUE(eventually([&] { return rig.script.co_initialized() == 0; }));
  EXPECT_EQ(rig.script.live_objects(), 0);
  EXPECT_EQ(rig.script.open_events(), 0);
  // The sample ring outlives the thread, so what was captured before the loss can still be read.
  EXPECT_EQ(drain(*rig.consumer), ramp(4, 1.0f));

  // Still counts as running until stop: a start answers success and captures nothing.
  EXPECT_TRUE(rig.start(source).ok());
  // Still 1: the second start returned without obtaining, because the ended thread has not been
  // joined yet.
  EXPECT_EQ(source.obtains.load(), 1);
  // Stays in the script, as no thread is there to fetch it. The last part of the test relies on
  // that.
  rig.script.push_packet(ramp(2, 0.0f), 2);
  // Leaves time for a thread started by mistake to deliver the packet, which the empty ring then
  // rules out.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(drain(*rig.consumer).empty());

  // Stop joins the ended thread; the restart the watchdog makes obtains and captures again.
  source.stop();
  ASSERT_TRUE(rig.start(source).ok());
  // Only after the stop does a start run the obtain step again.
  EXPECT_EQ(source.obtains.load(), 2);
  ASSERT_TRUE(rig.script.wait_drained());
  // The packet queued while no thread was running is delivered by the new run, into the new ring.
  EXPECT_EQ(drain(*rig.consumer), ramp(2, 0.0f));
  source.stop();
  EXPECT_EQ(rig.script.live_objects(), 0);
}

TEST(LoopbackSource, StopBeforeAnyStartOnlySetsTheFlag) {
  SourceRig rig;
  {
    TestSource source(rig.audio);
    // No thread exists yet, so this must return without a join, and the empty call log shows that
    // the audio was not touched.
    source.stop();
  }  // and dropping it stops too
  EXPECT_TRUE(rig.script.calls().empty());
}

TEST(LoopbackSource, GoesOnWithoutComWhenItsInitialisationFails) {
  SourceRig rig;
  rig.script.fail_next(call::kCoInitialize, hresult(0x80010106));  // RPC_E_CHANGED_MODE
  TestSource source(rig.audio);
  ASSERT_TRUE(rig.start(source).ok());
  source.stop();
  // CoUninitialize must pair with a successful initialisation; calling it after a failed one would
  // unbalance COM's count for that thread.
  EXPECT_EQ(rig.script.count("CoUninitialize"), 0u);
}

TEST(LoopbackSource, DroppingARunningSourceStopsAndJoins) {
  SourceRig rig;
  {
    TestSource source(rig.audio);
    ASSERT_TRUE(rig.start(source).ok());
  }
  // The block has ended, so the destructor has already joined the thread and these counts are
  // final.
  EXPECT_EQ(rig.script.live_objects(), 0);
  EXPECT_EQ(rig.script.running_clients(), 0);
}

}  // namespace
}  // namespace wavecord::os::win
