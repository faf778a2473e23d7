#include "wavecord/default_platform.hpp"

#include "wavecord/microphone.hpp"
#include "wavecord/os/platform.hpp"
#ifndef _WIN32
#include "kavro/on_demand/on_demand.hpp"
#include "wavecord/input/portaudio.hpp"
#endif

namespace wavecord {

namespace {

#ifndef _WIN32
// Null when the module cannot be opened (the reason goes to the on-demand failure reporter): the
// microphone then answers "device not found", as in a build without an audio-input library.
const AudioInputLibrary* open_portaudio_module() {
  const auto opened = kavro::on_demand::open_module(kPortAudioModuleFile, kPortAudioModuleEntry);
  if (!opened.symbol) return nullptr;
  return reinterpret_cast<PortAudioModuleEntry>(opened.symbol)();
}
#endif

// The audio-input library of this build, or null when it has none. Opened at the first microphone.
const AudioInputLibrary* build_audio_input() {
#ifdef _WIN32
  return os::wasapi_audio_input();
#else
  static const AudioInputLibrary* const library = open_portaudio_module();
  return library;
#endif
}

class DefaultPlatform final : public SourcePlatform {
 public:
  SourcePtr microphone(std::optional<std::string> device) const override {
    const AudioInputLibrary* library = build_audio_input();
    if (!library) return os::unavailable_source();
    return std::make_unique<MicrophoneSource>(std::move(device), *library);
  }
  SourcePtr system_loopback(std::optional<std::string> device,
                            bool exclude_own_process) const override {
    return os::system_loopback_source(std::move(device), exclude_own_process);
  }
  SourcePtr process_loopback(std::uint32_t target_pid, std::uint8_t loopback_mode) const override {
    return os::process_loopback_source(target_pid, loopback_mode);
  }
};

}  // namespace

const SourcePlatform& default_source_platform() {
  static const DefaultPlatform platform;
  return platform;
}

}  // namespace wavecord
