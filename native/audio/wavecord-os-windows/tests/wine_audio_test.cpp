// The loopback core over the real COM implementation, run under Wine by the Windows lane with a
// private PulseAudio server (one null sink) behind Wine's audio driver. What Wine answers is
// asserted exactly: these are the texts a user of such a system would see.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "wavecord/os/win/loopback_core.hpp"
#include "wavecord/os/win/loopback_sources.hpp"

namespace wavecord::os::win {
namespace {

using namespace std::chrono_literals;

class ComThread {
 public:
  ComThread() : entered_(!failed(audio().co_initialize_multithreaded())) {}
  ~ComThread() {
    if (entered_) audio().co_uninitialize();
  }
  static WindowsAudio& audio() { return *system_windows_audio(); }

 private:
  bool entered_;
};

std::unique_ptr<Device> default_endpoint(DataFlow flow) {
  std::unique_ptr<DeviceEnumerator> enumerator;
  if (failed(ComThread::audio().create_device_enumerator(enumerator)) || !enumerator) return {};
  std::unique_ptr<Device> device;
  if (failed(enumerator->default_endpoint(flow, device))) return {};
  return device;
}

constexpr const char* kNoServer =
    "no audio endpoint: Wine needs the private PulseAudio server of scripts/tests/lib/pulse.sh";

// An endpoint's client set up for event-driven capture with `flags`, on real COM.
Result<LoopbackClient> open_client(WindowsAudio& audio, DataFlow flow, std::uint32_t flags) {
  std::unique_ptr<DeviceEnumerator> enumerator;
  if (const HResult hr = audio.create_device_enumerator(enumerator); failed(hr) || !enumerator)
    return map_hresult(audio, "CoCreateInstance(MMDeviceEnumerator)", failed(hr) ? hr : kOk);
  std::unique_ptr<Device> device;
  if (failed(enumerator->default_endpoint(flow, device)) || !device)
    return CaptureError::device_not_found();
  LoopbackClient client;
  if (const HResult hr = device->activate_audio_client(client.audio_client); failed(hr))
    return map_hresult(audio, "IMMDevice::Activate(IAudioClient)", hr);
  std::optional<WaveFormat> mix;
  if (const HResult hr = client.audio_client->get_mix_format(mix); failed(hr))
    return map_hresult(audio, "IAudioClient::GetMixFormat", hr);
  auto format = check_mix_format(mix);
  if (!format) return format.error();
  auto ready = init_event_client(audio, *client.audio_client, *mix, flags);
  if (!ready) return ready.error();
  client.capture_client = std::move(ready->capture_client);
  client.event = std::move(ready->event);
  client.channels = format->channels;
  return client;
}

TEST(WineAudio, RenderEndpointHasANameAndAFloatMixFormat) {
  ComThread com;
  auto device = default_endpoint(DataFlow::Render);
  if (!device) GTEST_SKIP() << kNoServer;
  const auto name = device->friendly_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());

  std::unique_ptr<AudioClient> client;
  ASSERT_EQ(device->activate_audio_client(client), kOk);
  std::optional<WaveFormat> mix;
  ASSERT_EQ(client->get_mix_format(mix), kOk);
  const auto format = check_mix_format(mix);
  ASSERT_TRUE(format.ok()) << format.error().to_string();
  EXPECT_EQ(*format, (AudioFormat{48000, 2}));  // the null sink's format
}

// The sources as the engine builds them, each start on its own capture thread over real COM.
TEST(WineAudio, LoopbackSourcesStartWithWinesAnswers) {
  {
    ComThread com;
    if (!default_endpoint(DataFlow::Render)) GTEST_SKIP() << kNoServer;
  }
  WindowsAudio& audio = ComThread::audio();
  // Process loopback: Wine completes the activation of "VAD\\Process_Loopback" with
  // ERROR_FILE_NOT_FOUND as its result.
  const std::string no_process_loopback =
      "backend error: activation result HRESULT: File not found. (0x80070002)";
  struct Case {
    std::string name;
    std::function<SourcePtr()> make;
    std::string error;
  };
  const Case cases[] = {
      // Wine accepts a loopback Initialize on a render client but hands out no capture client
      // for it: AUDCLNT_E_WRONG_ENDPOINT_TYPE, for which it has no message.
      {"endpoint loopback of the default render endpoint",
       [&] { return std::make_unique<SystemLoopbackSource>(audio, std::nullopt, false); },
       "backend error: IAudioClient::GetService(IAudioCaptureClient): 0x88890003"},
      {"an endpoint named like none",
       [&] { return std::make_unique<SystemLoopbackSource>(audio, "no such speakers", false); },
       "device not found"},
      {"the system without this program",
       [&] { return std::make_unique<SystemLoopbackSource>(audio, std::nullopt, true); },
       no_process_loopback},
      {"one process tree",
       [&] {
         return std::make_unique<ProcessLoopbackSource>(audio, GetCurrentProcessId(),
                                                        kIncludeTargetProcessTree);
       },
       no_process_loopback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourcePtr source = c.make();
    EXPECT_EQ(source->native_format(), (AudioFormat{48000, 2}));
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    const Status started = source->start(std::move(producer));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), c.error);
    source->stop();
  }
}

TEST(WineAudio, BackendTextsCarryTheSystemsMessage) {
  WindowsAudio& audio = ComThread::audio();
  EXPECT_EQ(map_hresult(audio, "IAudioClient::Initialize", kFail).to_string(),
            "backend error: IAudioClient::Initialize: Call failed. (0x80004005)");
  EXPECT_EQ(map_hresult(audio, "activation result HRESULT", hresult(0x80070002)).to_string(),
            "backend error: activation result HRESULT: File not found. (0x80070002)");
  EXPECT_EQ(map_hresult(audio, "CreateEventW", kOk).to_string(),
            "backend error: CreateEventW: Success. (0x00000000)");
  EXPECT_EQ(map_hresult(audio, "IAudioClient::Initialize", kDeviceInUse).to_string(),
            "permission denied");
}

TEST(WineAudio, PlainCaptureDeliversPacketsThroughThePacketLoop) {
  ComThread com;
  if (!default_endpoint(DataFlow::Capture)) GTEST_SKIP() << kNoServer;
  auto client = open_client(ComThread::audio(), DataFlow::Capture, kStreamFlagsEventCallback);
  ASSERT_TRUE(client.ok()) << client.error().to_string();
  ASSERT_EQ(client->channels, 2);

  // The null sink's monitor runs on the server's clock: a tenth of a second arrives in about
  // as long. The bound only keeps a broken run from hanging the lane.
  std::atomic<bool> stop{false};
  std::size_t samples = 0;
  std::size_t packets = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  std::thread guard([&] {
    while (!stop.load() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
    stop.store(true);
  });
  wasapi_packet_loop(*client, stop, [&](std::span<const float> block) {
    samples += block.size();
    ++packets;
    if (samples >= 4800 * 2) stop.store(true);
  });
  guard.join();
  EXPECT_GE(samples, 4800u * 2);
  EXPECT_EQ(samples % 2, 0u);
  EXPECT_GT(packets, 1u);
  EXPECT_FALSE(client->event);  // the loop closed it
}

}  // namespace
}  // namespace wavecord::os::win
