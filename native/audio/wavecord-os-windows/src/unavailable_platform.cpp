// Builds without Windows audio: the loopback sources report 48 kHz stereo and answer "device not
// found" at start.

#include "wavecord/os/platform.hpp"
#include "wavecord/os/win/audio_api.hpp"

namespace wavecord::os {

namespace {

class UnavailableSource final : public CaptureSource {
 public:
  AudioFormat native_format() const override { return {48000, 2}; }
  Status start(SampleProducer /*producer*/) override { return CaptureError::device_not_found(); }
  void stop() noexcept override {}
};

}  // namespace

SourcePtr unavailable_source() { return std::make_unique<UnavailableSource>(); }

#ifndef _WIN32
SourcePtr system_loopback_source(std::optional<std::string> /*device*/,
                                 bool /*exclude_own_process*/) {
  return unavailable_source();
}

SourcePtr process_loopback_source(std::uint32_t /*target_pid*/, std::uint8_t /*loopback_mode*/) {
  return unavailable_source();
}

const AudioInputLibrary* wasapi_audio_input() { return nullptr; }
#endif

}  // namespace wavecord::os

#ifndef _WIN32
namespace wavecord::os::win {
WindowsAudio* system_windows_audio() { return nullptr; }
}  // namespace wavecord::os::win
#endif
