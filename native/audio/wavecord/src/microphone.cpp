#include "wavecord/microphone.hpp"

namespace wavecord {

MicrophoneSource::MicrophoneSource(std::optional<std::string> device,
                                   const AudioInputLibrary& library, StreamEnv& env)
    : device_(std::move(device)),
      library_(library),
      env_(env),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)) {}

MicrophoneSource::~MicrophoneSource() { stop(); }

Status MicrophoneSource::start(SampleProducer /*producer*/) {
  (void)library_;
  (void)env_;
  return CaptureError::device_not_found();
}

void MicrophoneSource::stop() noexcept { stop_flag_->store(true); }

}  // namespace wavecord
