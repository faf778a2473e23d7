// Process loopback: an audio client activated on the process-loopback virtual device for one
// process tree (included or excluded), set up at a fixed 48 kHz stereo float format.

#include <memory>
#include <string>
#include <utility>

#include "wavecord/os/win/loopback_sources.hpp"

namespace wavecord::os::win {

namespace {

constexpr char16_t kProcessLoopbackDevice[] = u"VAD\\Process_Loopback";
constexpr std::uint32_t kActivationTypeProcessLoopback = 1;

// The client is initialised at this format; no mix format is read.
constexpr WaveFormat kProcessLoopbackFormat{
    .format_tag = kWaveFormatIeeeFloat,
    .channels = 2,
    .samples_per_sec = 48000,
    .avg_bytes_per_sec = 384000,
    .block_align = 8,
    .bits_per_sample = 32,
    .cb_size = 0,
};

void put_le32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The "activation done" signal. Windows may call the completion after the wait below has given
// up, from its own thread; the handler then still holds this object, so the manual-reset event
// it sets is alive. The event is closed by whichever side lets go last.
class ActivationDone final : public ActivationCompletion {
 public:
  explicit ActivationDone(std::unique_ptr<Event> event) : event_(std::move(event)) {}
  void completed() override { (void)event_->set(); }
  WaitOutcome wait(std::uint32_t timeout_ms) { return event_->wait(timeout_ms); }

 private:
  std::unique_ptr<Event> event_;
};

// Versions without process loopback answer E_NOTIMPL or E_NOINTERFACE.
CaptureError map_activation_failure(WindowsAudio& audio, const std::string& step, HResult code) {
  if (code == kNotImplemented || code == kNoInterface)
    return CaptureError::unsupported_os_version();
  return map_hresult(audio, step, code);
}

}  // namespace

std::array<std::uint8_t, 12> process_loopback_parameters(std::uint32_t pid, std::uint8_t mode) {
  std::array<std::uint8_t, 12> bytes{};
  put_le32(bytes.data(), kActivationTypeProcessLoopback);
  put_le32(bytes.data() + 4, pid);
  put_le32(bytes.data() + 8, mode);
  return bytes;
}

Result<LoopbackClient> activate_process_loopback(WindowsAudio& audio, std::uint32_t pid,
                                                 std::uint8_t mode) {
  const std::array<std::uint8_t, 12> parameters = process_loopback_parameters(pid, mode);

  std::unique_ptr<Event> event;
  HResult code = audio.create_event(/*manual_reset=*/true, event);
  if (failed(code) || !event) {
    return map_hresult(audio, "CreateEventW(activation done)", failed(code) ? code : kOk);
  }
  auto done = std::make_shared<ActivationDone>(std::move(event));

  std::unique_ptr<ActivationOperation> operation;
  code = audio.activate_audio_interface_async(kProcessLoopbackDevice, parameters, done, operation);
  if (failed(code) || !operation) {
    return map_activation_failure(audio, "ActivateAudioInterfaceAsync", failed(code) ? code : kOk);
  }

  if (done->wait(kActivationTimeoutMs) != WaitOutcome::Signalled) {
    return CaptureError::backend("process loopback activation timed out");
  }
  done.reset();

  HResult activation_result = kOk;
  std::unique_ptr<ActivatedInterface> activated;
  code = operation->get_activate_result(activation_result, activated);
  if (failed(code)) return map_hresult(audio, "GetActivateResult", code);
  if (failed(activation_result)) {
    return map_activation_failure(audio, "activation result HRESULT", activation_result);
  }
  if (!activated) return CaptureError::backend("activation returned null interface");

  std::unique_ptr<AudioClient> client;
  code = activated->query_audio_client(client);
  if (failed(code) || !client) {
    return map_hresult(audio, "cast activated IUnknown to IAudioClient", kNoInterface);
  }
  activated.reset();
  operation.reset();

  Result<InitializedClient> initialized =
      init_loopback_client(audio, *client, kProcessLoopbackFormat);
  if (!initialized) return std::move(initialized).take_error();
  return LoopbackClient{
      .audio_client = std::move(client),
      .capture_client = std::move(initialized->capture_client),
      .event = std::move(initialized->event),
      .channels = 2,
  };
}

ProcessLoopbackSource::ProcessLoopbackSource(WindowsAudio& audio, std::uint32_t target_pid,
                                             std::uint8_t mode, SpawnThread spawn)
    : LoopbackSource(
          audio,
          LoopbackSourceTraits{
              .thread_name = "wavecord-wasapi-process",
              .spawn_prefix = "spawn wasapi process thread: ",
              .early_exit_text = "wasapi process thread exited before reporting readiness",
          },
          AudioFormat{48000, 2}, std::move(spawn)),
      target_pid_(target_pid),
      mode_(mode) {}

ProcessLoopbackSource::~ProcessLoopbackSource() { stop(); }

ObtainClient ProcessLoopbackSource::obtain_step() const {
  return [pid = target_pid_, mode = mode_](WindowsAudio& audio) {
    return activate_process_loopback(audio, pid, mode);
  };
}

}  // namespace wavecord::os::win
