// Windows builds: the loopback sources over the real Windows audio. Should it be missing, the
// sources fall back to the unavailable one ("device not found" at start).

#include <memory>
#include <utility>

#include "wavecord/os/platform.hpp"
#include "wavecord/os/win/loopback_sources.hpp"

namespace wavecord::os {

SourcePtr system_loopback_source(std::optional<std::string> device, bool exclude_own_process) {
  win::WindowsAudio* audio = win::system_windows_audio();
  if (!audio) return unavailable_source();
  return std::make_unique<win::SystemLoopbackSource>(*audio, std::move(device),
                                                     exclude_own_process);
}

SourcePtr process_loopback_source(std::uint32_t target_pid, std::uint8_t loopback_mode) {
  win::WindowsAudio* audio = win::system_windows_audio();
  if (!audio) return unavailable_source();
  return std::make_unique<win::ProcessLoopbackSource>(*audio, target_pid, loopback_mode);
}

}  // namespace wavecord::os
