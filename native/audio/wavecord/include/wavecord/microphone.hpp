#pragma once
// The microphone source: one recording device (by exact name, or the default one) through the
// audio-input library, its samples converted to float and written in the device's own rate and
// channel count. A dedicated thread builds and holds the library's stream.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "wavecord/audio_input.hpp"
#include "wavecord/source.hpp"
#include "wavecord/stream_env.hpp"

namespace wavecord {

class MicrophoneSource final : public CaptureSource {
 public:
  // Reads the device's default configuration for the native format (48 kHz mono when the device
  // or its configuration cannot be found); opens nothing. `env` makes the microphone thread.
  MicrophoneSource(std::optional<std::string> device, const AudioInputLibrary& library,
                   StreamEnv& env = StreamEnv::system());
  ~MicrophoneSource() override;

  AudioFormat native_format() const override { return native_format_; }
  Status start(SampleProducer producer) override;
  void stop() noexcept override;

 private:
  std::optional<std::string> device_;
  const AudioInputLibrary& library_;
  StreamEnv& env_;
  AudioFormat native_format_{48000, 1};
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::thread thread_;
};

}  // namespace wavecord
