// Process-loopback activation: until the completion handler object lands here, activation
// answers E_NOTIMPL, which the sources report as an unsupported system.

#include "com/com_windows_audio.hpp"

namespace wavecord::os::win::com {

HResult ComWindowsAudio::activate_audio_interface_async(
    const std::u16string& /*device_path*/, std::span<const std::uint8_t> /*parameters*/,
    std::shared_ptr<ActivationCompletion> /*completion*/,
    std::unique_ptr<ActivationOperation>& /*operation*/) {
  return kNotImplemented;
}

}  // namespace wavecord::os::win::com
