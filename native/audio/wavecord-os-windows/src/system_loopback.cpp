// System loopback: one render endpoint's loopback (the default console endpoint, or the active
// one with the requested friendly name), or everything but this program's own process tree
// through process loopback.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "wavecord/os/win/loopback_sources.hpp"

namespace wavecord::os::win {

namespace {

constexpr AudioFormat kFallbackFormat{48000, 2};

// The endpoint's mix rate and channel count, read on the calling thread inside its own COM
// initialisation; every object is released before COM is let go. Any failure gives 48 kHz
// stereo: making a source never fails.
AudioFormat probe_endpoint_format(WindowsAudio& audio, const std::optional<std::string>& device) {
  const bool com_initialized = !failed(audio.co_initialize_multithreaded());
  AudioFormat format = kFallbackFormat;
  {
    std::unique_ptr<DeviceEnumerator> enumerator;
    if (!failed(audio.create_device_enumerator(enumerator)) && enumerator) {
      Result<std::unique_ptr<Device>> endpoint = find_render_endpoint(audio, *enumerator, device);
      std::unique_ptr<AudioClient> client;
      if (endpoint && !failed((*endpoint)->activate_audio_client(client)) && client) {
        // The format tag is not examined here; start refuses formats it cannot capture.
        std::optional<WaveFormat> mix;
        if (!failed(client->get_mix_format(mix)) && mix) {
          format = {mix->samples_per_sec, mix->channels};
        }
      }
    }
  }
  if (com_initialized) audio.co_uninitialize();
  return format;
}

// Endpoint mode's obtain step, on the capture thread. The endpoint is chosen anew at each start,
// so a restart follows a changed default endpoint.
Result<LoopbackClient> open_endpoint_loopback(WindowsAudio& audio,
                                              const std::optional<std::string>& device) {
  std::unique_ptr<DeviceEnumerator> enumerator;
  HResult code = audio.create_device_enumerator(enumerator);
  if (failed(code) || !enumerator) {
    return map_hresult(audio, "CoCreateInstance(MMDeviceEnumerator)", failed(code) ? code : kOk);
  }
  Result<std::unique_ptr<Device>> endpoint = find_render_endpoint(audio, *enumerator, device);
  if (!endpoint) return std::move(endpoint).take_error();

  std::unique_ptr<AudioClient> client;
  code = (*endpoint)->activate_audio_client(client);
  if (failed(code) || !client) {
    return map_hresult(audio, "IMMDevice::Activate(IAudioClient)", failed(code) ? code : kOk);
  }
  std::optional<WaveFormat> mix;
  code = client->get_mix_format(mix);
  if (failed(code)) return map_hresult(audio, "IAudioClient::GetMixFormat", code);
  Result<AudioFormat> accepted = check_mix_format(mix);
  if (!accepted) return std::move(accepted).take_error();

  // Captured in the mix format itself; the normaliser converts rate and channels.
  Result<InitializedClient> initialized = init_loopback_client(audio, *client, *mix);
  if (!initialized) return std::move(initialized).take_error();
  return LoopbackClient{
      .audio_client = std::move(client),
      .capture_client = std::move(initialized->capture_client),
      .event = std::move(initialized->event),
      .channels = mix->channels,
  };
}

}  // namespace

std::optional<std::string> endpoint_friendly_name(Device& device) {
  std::optional<std::string> name = device.friendly_name();
  if (name && name->empty()) return std::nullopt;
  return name;
}

Result<std::unique_ptr<Device>> find_render_endpoint(WindowsAudio& audio,
                                                     DeviceEnumerator& enumerator,
                                                     const std::optional<std::string>& name) {
  if (!name) {
    std::unique_ptr<Device> device;
    const HResult code = enumerator.default_endpoint(DataFlow::Render, device);
    if (failed(code) || !device) return CaptureError::device_not_found();
    return device;
  }

  std::unique_ptr<DeviceCollection> devices;
  HResult code = enumerator.active_endpoints(DataFlow::Render, devices);
  if (failed(code) || !devices) {
    return map_hresult(audio, "IMMDeviceEnumerator::EnumAudioEndpoints", failed(code) ? code : kOk);
  }
  std::uint32_t count = 0;
  code = devices->get_count(count);
  if (failed(code)) return map_hresult(audio, "IMMDeviceCollection::GetCount", code);

  // Friendly names only, byte for byte: no case folding, no trimming, no endpoint ids.
  for (std::uint32_t index = 0; index < count; ++index) {
    std::unique_ptr<Device> device;
    if (failed(devices->item(index, device)) || !device) continue;
    const std::optional<std::string> friendly = endpoint_friendly_name(*device);
    if (friendly && *friendly == *name) return device;
  }
  return CaptureError::device_not_found();
}

SystemLoopbackSource::SystemLoopbackSource(WindowsAudio& audio, std::optional<std::string> device,
                                           bool exclude_own_process, SpawnThread spawn)
    : LoopbackSource(
          audio,
          LoopbackSourceTraits{
              .thread_name = "wavecord-wasapi-system",
              .spawn_prefix = "spawn wasapi system thread: ",
              .early_exit_text = "wasapi system thread exited before reporting readiness",
          },
          exclude_own_process ? kFallbackFormat : probe_endpoint_format(audio, device),
          std::move(spawn)),
      device_(std::move(device)),
      exclude_own_process_(exclude_own_process) {}

SystemLoopbackSource::~SystemLoopbackSource() { stop(); }

ObtainClient SystemLoopbackSource::obtain_step() const {
  if (exclude_own_process_) {
    return [](WindowsAudio& audio) {
      return activate_process_loopback(audio, audio.current_process_id(),
                                       kExcludeTargetProcessTree);
    };
  }
  // The capture thread works on its own copy of the name.
  return [device = device_](WindowsAudio& audio) { return open_endpoint_loopback(audio, device); };
}

}  // namespace wavecord::os::win
