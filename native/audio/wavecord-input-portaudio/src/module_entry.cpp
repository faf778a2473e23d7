// The entry of the PortAudio module the engine opens on demand.
#include <type_traits>

#include "wavecord/input/portaudio.hpp"

extern "C" __attribute__((visibility("default"))) const wavecord::AudioInputLibrary*
wavecord_portaudio_input_v1() {
  static_assert(
      std::is_same_v<decltype(&wavecord_portaudio_input_v1), wavecord::PortAudioModuleEntry>);
  return &wavecord::portaudio_input();
}
