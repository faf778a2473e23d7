#pragma once
// What the two loopback sources share: result-code mapping, the mix-format check, the set-up of
// an event-driven shared-mode client, the capture loop into the sample ring, and the source
// lifecycle (a capture thread that obtains its client, reports readiness once, then captures).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "wavecord/error.hpp"
#include "wavecord/os/win/audio_api.hpp"
#include "wavecord/source.hpp"

namespace wavecord::os::win {

// PermissionDenied / DeviceNotFound for the codes that mean them, otherwise Backend
// "<step>: <system message> (0xXXXXXXXX)" (the code alone when the system has no message).
CaptureError map_hresult(WindowsAudio& audio, const std::string& step, HResult code);

// (rate, channels) of an IEEE-float mix format; Backend for none or any other format.
Result<AudioFormat> check_mix_format(const std::optional<WaveFormat>& format);

struct LoopbackClient {
  std::unique_ptr<AudioClient> audio_client;
  std::unique_ptr<AudioCaptureClient> capture_client;
  std::unique_ptr<Event> event;  // auto-reset, registered with the audio client
  std::uint16_t channels = 0;
};

struct InitializedClient {
  std::unique_ptr<AudioCaptureClient> capture_client;
  std::unique_ptr<Event> event;
};

// Initialize (shared, loopback | event callback, default buffer), the event, SetEventHandle and
// the capture client. The caller keeps `client` either way.
Result<InitializedClient> init_loopback_client(WindowsAudio& audio, AudioClient& client,
                                               const WaveFormat& format);
// The same set-up with other stream flags (the microphone: event callback without loopback).
Result<InitializedClient> init_event_client(WindowsAudio& audio, AudioClient& client,
                                            const WaveFormat& format, std::uint32_t stream_flags);

// Starts the client and hands every packet's interleaved samples (zeros for silent packets) to
// `deliver` until `stop` is true or the device fails (which also sets `stop`); then stops the
// client and closes the event. Allocates nothing per packet.
void wasapi_packet_loop(LoopbackClient& client, std::atomic<bool>& stop,
                        const std::function<void(std::span<const float>)>& deliver);

// The packet loop into `producer`. Reports nothing; releases the producer when it returns.
void wasapi_capture_loop(LoopbackClient client, SampleProducer producer, std::atomic<bool>& stop);

// How a source obtains its client on the capture thread (after COM initialisation).
using ObtainClient = std::function<Result<LoopbackClient>(WindowsAudio&)>;

struct LoopbackSourceTraits {
  std::string thread_name;      // "wavecord-wasapi-system" / "wavecord-wasapi-process"
  std::string spawn_prefix;     // "spawn wasapi system thread: "
  std::string early_exit_text;  // "wasapi system thread exited before reporting readiness"
};

// How a source makes its capture thread; tests make creation fail. Throws std::system_error.
using SpawnThread = std::function<std::thread(std::string role, std::function<void()> body)>;

// The lifecycle both loopback sources give the CaptureSource operations.
class LoopbackSource : public CaptureSource {
 public:
  LoopbackSource(WindowsAudio& audio, LoopbackSourceTraits traits, AudioFormat native_format,
                 SpawnThread spawn = {});
  ~LoopbackSource() override;

  AudioFormat native_format() const override { return native_format_; }
  Status start(SampleProducer producer) override;
  void stop() noexcept override;

 protected:
  // The obtain step of one start, made on the starting thread and run on the capture thread.
  virtual ObtainClient obtain_step() const = 0;
  WindowsAudio& audio() const { return audio_; }

 private:
  WindowsAudio& audio_;
  LoopbackSourceTraits traits_;
  AudioFormat native_format_;
  SpawnThread spawn_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::thread thread_;
};

}  // namespace wavecord::os::win
