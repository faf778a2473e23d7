#pragma once
// The microphone source: one recording device (by exact name, or the default one) through the
// audio-input library, its samples converted to float and written in the device's own rate and
// channel count. A dedicated thread ("wavecord-mic") builds the library's stream, reports
// readiness once and then sleeps holding the stream until stop; the library delivers buffers on
// its own stream thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "wavecord/audio_input.hpp"
#include "wavecord/source.hpp"
#include "wavecord/stream_env.hpp"

namespace wavecord {

inline constexpr const char* kMicThreadRole = "wavecord-mic";

struct MicStopFlag;

class MicrophoneSource final : public CaptureSource {
 public:
  // Reads the device's default configuration for the native format (48 kHz mono when the device
  // or its configuration cannot be found); opens nothing. `env` makes the microphone thread.
  // The library must outlive the source.
  MicrophoneSource(std::optional<std::string> device, const AudioInputLibrary& library,
                   StreamEnv& env = StreamEnv::system());
  ~MicrophoneSource() override;

  MicrophoneSource(const MicrophoneSource&) = delete;
  MicrophoneSource& operator=(const MicrophoneSource&) = delete;

  // As read at construction, even when the device's configuration has changed since.
  AudioFormat native_format() const override { return native_format_; }
  Status start(SampleProducer producer) override;
  void stop() noexcept override;

 private:
  // All members are touched only by the caller of start/stop (the stream serialises those),
  // except the stop flag, which the microphone thread reads.
  std::optional<std::string> device_;
  const AudioInputLibrary& library_;
  StreamEnv& env_;
  AudioFormat native_format_{48000, 1};
  std::shared_ptr<MicStopFlag> stop_flag_;  // raised: the thread releases its stream, ends
  std::thread thread_;                      // joinable from a successful start until stop
};

}  // namespace wavecord
