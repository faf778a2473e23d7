// The loopback core over the real COM implementation, run under Wine by the Windows lane with a
// private PulseAudio server (one null sink) behind Wine's audio driver. What Wine answers is
// asserted exactly: these are the texts a user of such a system would see.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "wavecord/os/win/loopback_core.hpp"

namespace wavecord::os::win {
namespace {

using namespace std::chrono_literals;

// AUDCLNT_E_WRONG_ENDPOINT_TYPE: Wine accepts a loopback Initialize on a render client but
// hands out no capture client for it.
constexpr HResult kWrongEndpointType = hresult(0x88890003);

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

// The endpoint path of a system-loopback capture thread, on real COM.
Result<LoopbackClient> open_loopback(WindowsAudio& audio, DataFlow flow, std::uint32_t flags) {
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

class EndpointLoopbackSource final : public LoopbackSource {
 public:
  EndpointLoopbackSource()
      : LoopbackSource(ComThread::audio(),
                       {"wavecord-wasapi-system", "spawn wasapi system thread: ",
                        "wasapi system thread exited before reporting readiness"},
                       {48000, 2}) {}
  ~EndpointLoopbackSource() override { stop(); }

 protected:
  ObtainClient obtain_step() const override {
    return [](WindowsAudio& audio) {
      return open_loopback(audio, DataFlow::Render,
                           kStreamFlagsLoopback | kStreamFlagsEventCallback);
    };
  }
};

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

TEST(WineAudio, SystemLoopbackStartGivesWinesAnswerAsTheGetServiceStep) {
  {
    ComThread com;
    if (!default_endpoint(DataFlow::Render)) GTEST_SKIP() << kNoServer;
  }
  EndpointLoopbackSource source;
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  const Status started = source.start(std::move(producer));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().to_string(),
            "backend error: IAudioClient::GetService(IAudioCaptureClient): 0x88890003");
  EXPECT_EQ(started.error(),
            map_hresult(ComThread::audio(), "IAudioClient::GetService(IAudioCaptureClient)",
                        kWrongEndpointType));
  source.stop();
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
  auto client = open_loopback(ComThread::audio(), DataFlow::Capture, kStreamFlagsEventCallback);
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
