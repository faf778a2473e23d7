#pragma once
// The two loopback sources: the system's sound (one render endpoint, or everything but this
// program's own process tree) and one process tree's sound through process loopback.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wavecord/os/win/loopback_core.hpp"

namespace wavecord::os::win {

inline constexpr std::uint8_t kIncludeTargetProcessTree = 0;
inline constexpr std::uint8_t kExcludeTargetProcessTree = 1;
inline constexpr std::uint32_t kActivationTimeoutMs = 5000;

// The 12 bytes of AUDIOCLIENT_ACTIVATION_PARAMS for process loopback, little-endian.
std::array<std::uint8_t, 12> process_loopback_parameters(std::uint32_t pid, std::uint8_t mode);

// Activates process loopback on "VAD\Process_Loopback" and sets the client up in 48 kHz stereo
// float; waits at most 5 s for Windows. Runs on a capture thread that has initialised COM.
Result<LoopbackClient> activate_process_loopback(WindowsAudio& audio, std::uint32_t pid,
                                                 std::uint8_t mode);

// The active render endpoint with exactly this friendly name, or the default one (eConsole).
Result<std::unique_ptr<Device>> find_render_endpoint(WindowsAudio& audio,
                                                     DeviceEnumerator& enumerator,
                                                     const std::optional<std::string>& name);

// A non-empty friendly name, or nothing.
std::optional<std::string> endpoint_friendly_name(Device& device);

class SystemLoopbackSource final : public LoopbackSource {
 public:
  // Endpoint mode probes the endpoint's mix format here (48 kHz stereo when anything fails).
  SystemLoopbackSource(WindowsAudio& audio, std::optional<std::string> device,
                       bool exclude_own_process, SpawnThread spawn = {});
  ~SystemLoopbackSource() override;

 protected:
  ObtainClient obtain_step() const override;

 private:
  std::optional<std::string> device_;
  bool exclude_own_process_;
};

class ProcessLoopbackSource final : public LoopbackSource {
 public:
  ProcessLoopbackSource(WindowsAudio& audio, std::uint32_t target_pid, std::uint8_t mode,
                        SpawnThread spawn = {});
  ~ProcessLoopbackSource() override;

 protected:
  ObtainClient obtain_step() const override;

 private:
  std::uint32_t target_pid_;
  std::uint8_t mode_;
};

}  // namespace wavecord::os::win
