#include "wavecord/os/win/wasapi_input.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "wavecord/os/platform.hpp"
#include "wavecord/os/win/loopback_core.hpp"
#include "wavecord/thread_name.hpp"

namespace wavecord::os::win {

namespace {

// The multithreaded apartment for one call or one thread; left only when it was entered (a
// thread already in another apartment goes on without, as COM allows for agile objects).
class ComScope {
 public:
  explicit ComScope(WindowsAudio& audio)
      : audio_(audio), entered_(!failed(audio.co_initialize_multithreaded())) {}
  ~ComScope() {
    if (entered_) audio_.co_uninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  WindowsAudio& audio_;
  bool entered_;
};

// Where a device was found, so that another thread (another apartment) can find it again.
struct EndpointKey {
  bool is_default = false;
  std::uint32_t index = 0;          // in the active capture endpoints (not for the default)
  std::optional<std::string> name;  // as read when it was found
};

Result<std::unique_ptr<DeviceEnumerator>> make_enumerator(WindowsAudio& audio) {
  std::unique_ptr<DeviceEnumerator> enumerator;
  const HResult hr = audio.create_device_enumerator(enumerator);
  if (failed(hr) || !enumerator) {
    return map_hresult(audio, "CoCreateInstance(MMDeviceEnumerator)", failed(hr) ? hr : kOk);
  }
  return enumerator;
}

// The endpoint at its old place if it still carries the same name, else the first endpoint of
// that name: endpoints that came or went since do not make us capture from another one.
Result<std::unique_ptr<Device>> find_endpoint(WindowsAudio& audio, DeviceEnumerator& enumerator,
                                              const EndpointKey& key) {
  std::unique_ptr<Device> device;
  if (key.is_default) {
    const HResult hr = enumerator.default_endpoint(DataFlow::Capture, device);
    if (failed(hr)) return map_hresult(audio, "IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
    if (!device) return CaptureError::device_not_found();
    return device;
  }
  std::unique_ptr<DeviceCollection> devices;
  if (const HResult hr = enumerator.active_endpoints(DataFlow::Capture, devices);
      failed(hr) || !devices) {
    return map_hresult(audio, "IMMDeviceEnumerator::EnumAudioEndpoints", failed(hr) ? hr : kOk);
  }
  std::uint32_t count = 0;
  if (const HResult hr = devices->get_count(count); failed(hr)) {
    return map_hresult(audio, "IMMDeviceCollection::GetCount", hr);
  }
  if (key.index < count && !failed(devices->item(key.index, device)) && device &&
      device->friendly_name() == key.name) {
    return device;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    device.reset();
    if (failed(devices->item(i, device)) || !device) continue;
    if (device->friendly_name() == key.name) return device;
  }
  return CaptureError::device_not_found();
}

// The engine keeps the error's meaning in the library's text.
std::string error_text(const CaptureError& error) {
  return error.kind() == CaptureErrorKind::Backend ? error.detail() : error.to_string();
}

// The sample format a mix format names: IEEE float, else integer PCM by its container size.
std::optional<InputSampleFormat> sample_format_of(const WaveFormat& format) {
  if (check_mix_format(format)) return InputSampleFormat::F32;
  const bool pcm =
      format.format_tag == kWaveFormatPcm || format.format_tag == kWaveFormatExtensible;
  if (!pcm) return std::nullopt;
  switch (format.bits_per_sample) {
    case 8:
      return InputSampleFormat::U8;
    case 16:
      return InputSampleFormat::I16;
    case 24:
      return InputSampleFormat::I24;
    case 32:
      return InputSampleFormat::I32;
    default:
      return std::nullopt;
  }
}

// What a stream and its thread share.
struct StreamState {
  std::mutex lock;
  std::condition_variable changed;
  bool built = false;                      // guarded by lock: the build has answered
  std::optional<std::string> build_error;  // guarded by lock
  bool play = false;                       // guarded by lock
  bool ended = false;                      // guarded by lock: the thread is done with the stream
  std::atomic<bool> stop{false};  // asked by the stream's release, or set by a device failure
};

// On the stream thread: the endpoint's client, set up for event-driven shared-mode capture in
// the requested format (the mix format the configuration came from).
Result<LoopbackClient> open_capture_client(WindowsAudio& audio, const EndpointKey& key,
                                           std::uint32_t rate, std::uint16_t channels) {
  auto enumerator = make_enumerator(audio);
  if (!enumerator) return enumerator.error();
  auto device = find_endpoint(audio, **enumerator, key);
  if (!device) return device.error();
  LoopbackClient client;
  if (const HResult hr = (*device)->activate_audio_client(client.audio_client);
      failed(hr) || !client.audio_client) {
    return map_hresult(audio, "IMMDevice::Activate(IAudioClient)", failed(hr) ? hr : kOk);
  }
  std::optional<WaveFormat> mix;
  if (const HResult hr = client.audio_client->get_mix_format(mix); failed(hr)) {
    return map_hresult(audio, "IAudioClient::GetMixFormat", hr);
  }
  auto format = check_mix_format(mix);
  if (!format) return format.error();
  if (format->rate != rate || format->channels != channels) {
    return CaptureError::backend("mix format is now " + std::to_string(format->rate) + " Hz, " +
                                 std::to_string(format->channels) + " channels");
  }
  auto ready = init_event_client(audio, *client.audio_client, *mix, kStreamFlagsEventCallback);
  if (!ready) return ready.error();
  client.capture_client = std::move(ready->capture_client);
  client.event = std::move(ready->event);
  client.channels = format->channels;
  return client;
}

// Marks the thread done with the stream however it ends (an exception included), so a build
// waiting for its answer cannot hang.
struct EndMark {
  std::shared_ptr<StreamState> state;
  ~EndMark() {
    {
      std::lock_guard guard(state->lock);
      state->ended = true;
    }
    state->changed.notify_all();
  }
};

void run_stream_thread(WindowsAudio& audio, EndpointKey key, InputStreamRequest request,
                       const std::shared_ptr<StreamState>& state) {
  EndMark end{state};
  {
    ComScope com(audio);
    Result<LoopbackClient> client =
        open_capture_client(audio, key, request.sample_rate, request.channels);
    bool go = false;
    {
      std::unique_lock guard(state->lock);
      state->built = true;
      if (!client) state->build_error = error_text(client.error());
      state->changed.notify_all();
      if (client) {
        state->changed.wait(guard, [&] { return state->play || state->stop.load(); });
        go = state->play && !state->stop.load();
      }
    }
    if (go) {
      const auto& on_data = request.on_data;
      wasapi_packet_loop(client.value(), state->stop, [&on_data](std::span<const float> samples) {
        InputBuffer buffer;
        buffer.f32 = samples;
        on_data(buffer);
      });
    }
    // The client's interfaces go before the apartment is left.
  }
}

class WasapiStream final : public InputStream {
 public:
  WasapiStream(std::shared_ptr<StreamState> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}
  ~WasapiStream() override {
    {
      std::lock_guard guard(state_->lock);
      state_->stop.store(true);
    }
    state_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Starting the client is the packet loop's first step; a client that does not start ends the
  // loop, and the silence that follows is the watchdog's to notice.
  std::optional<std::string> play() override {
    {
      std::lock_guard guard(state_->lock);
      if (state_->ended) return std::string("the stream has ended");
      state_->play = true;
    }
    state_->changed.notify_all();
    return std::nullopt;
  }

 private:
  std::shared_ptr<StreamState> state_;
  std::thread thread_;
};

class WasapiDevice final : public InputDevice {
 public:
  WasapiDevice(WindowsAudio& audio, EndpointKey key) : audio_(audio), key_(std::move(key)) {}

  std::optional<std::string> name() const override { return key_.name; }

  std::optional<InputConfig> default_input_config() const override {
    ComScope com(audio_);
    auto enumerator = make_enumerator(audio_);
    if (!enumerator) return std::nullopt;
    auto device = find_endpoint(audio_, **enumerator, key_);
    if (!device) return std::nullopt;
    std::unique_ptr<AudioClient> client;
    if (failed((*device)->activate_audio_client(client)) || !client) return std::nullopt;
    std::optional<WaveFormat> mix;
    if (failed(client->get_mix_format(mix)) || !mix) return std::nullopt;
    const std::optional<InputSampleFormat> format = sample_format_of(*mix);
    if (!format) return std::nullopt;
    return InputConfig{*format, mix->samples_per_sec, mix->channels};
  }

  const EndpointKey& key() const { return key_; }

 private:
  WindowsAudio& audio_;
  EndpointKey key_;
};

class WasapiInput final : public AudioInputLibrary {
 public:
  explicit WasapiInput(WindowsAudio& audio) : audio_(audio) {}

  std::string short_name() const override { return "wasapi"; }
  std::string build_operation_name() const override { return "build_input_stream"; }

  std::optional<std::vector<std::unique_ptr<InputDevice>>> input_devices() const override {
    ComScope com(audio_);
    auto enumerator = make_enumerator(audio_);
    if (!enumerator) return std::nullopt;
    std::unique_ptr<DeviceCollection> devices;
    if (failed((*enumerator)->active_endpoints(DataFlow::Capture, devices)) || !devices) {
      return std::nullopt;
    }
    std::uint32_t count = 0;
    if (failed(devices->get_count(count))) return std::nullopt;
    std::vector<std::unique_ptr<InputDevice>> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::unique_ptr<Device> device;
      if (failed(devices->item(i, device)) || !device) continue;
      out.push_back(
          std::make_unique<WasapiDevice>(audio_, EndpointKey{false, i, device->friendly_name()}));
    }
    return out;
  }

  std::unique_ptr<InputDevice> default_input_device() const override {
    ComScope com(audio_);
    auto enumerator = make_enumerator(audio_);
    if (!enumerator) return nullptr;
    std::unique_ptr<Device> device;
    if (failed((*enumerator)->default_endpoint(DataFlow::Capture, device)) || !device) {
      return nullptr;
    }
    return std::make_unique<WasapiDevice>(audio_, EndpointKey{true, 0, device->friendly_name()});
  }

  BuiltStream build_input_stream(const InputDevice& device,
                                 InputStreamRequest request) const override {
    const auto* ours = dynamic_cast<const WasapiDevice*>(&device);
    if (!ours) return {nullptr, "not a WASAPI device"};
    if (request.format != InputSampleFormat::F32) {
      return {nullptr, std::string("sample format ") + input_sample_format_name(request.format) +
                           " not captured (only IEEE-float mix formats are)"};
    }
    auto state = std::make_shared<StreamState>();
    std::thread thread;
    try {
      thread = spawn_named(
          kWasapiStreamThreadRole,
          [audio = &audio_, key = ours->key(), request = std::move(request), state]() mutable {
            run_stream_thread(*audio, std::move(key), std::move(request), state);
          });
    } catch (const std::system_error& e) {
      return {nullptr, std::string("spawn wasapi stream thread: ") + e.code().message()};
    }
    std::optional<std::string> error;
    {
      std::unique_lock guard(state->lock);
      state->changed.wait(guard, [&] { return state->built || state->ended; });
      error = state->build_error;
      if (!state->built) error = "wasapi stream thread ended before building";
    }
    if (error) {
      thread.join();
      return {nullptr, *error};
    }
    return {std::make_unique<WasapiStream>(std::move(state), std::move(thread)), {}};
  }

 private:
  WindowsAudio& audio_;
};

}  // namespace

std::unique_ptr<AudioInputLibrary> make_wasapi_input(WindowsAudio& audio) {
  return std::make_unique<WasapiInput>(audio);
}

}  // namespace wavecord::os::win

#ifdef _WIN32
namespace wavecord::os {

const AudioInputLibrary* wasapi_audio_input() {
  static const std::unique_ptr<AudioInputLibrary> library = [] {
    win::WindowsAudio* audio = win::system_windows_audio();
    return audio ? win::make_wasapi_input(*audio) : nullptr;
  }();
  return library.get();
}

}  // namespace wavecord::os
#endif
