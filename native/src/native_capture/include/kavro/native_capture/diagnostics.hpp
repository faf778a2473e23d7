#pragma once
// Facts about the machine for a failed share's error report: the system's version, whether the
// user sits in a remote session, whether system sound can be captured, the newest log file's
// lines of this module, how many windows and monitors can be captured, and why this build cannot
// share at all (the share dialog reads that when it opens).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/json.hpp"
#include "kavro/native_capture/desktop_sources.hpp"
#include "wavecord/stream.hpp"

namespace kavro::native_capture {

// The registry as the version lookup needs it: raw values of one key under HKEY_LOCAL_MACHINE.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // as stored: UTF-16LE for the text types
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;  // closes the key
  virtual std::optional<RegistryValue> query(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens HKEY_LOCAL_MACHINE\<path> for reading; nothing when it cannot be opened.
  virtual std::unique_ptr<RegistryKey> open_local_machine(const std::string& path) = 0;
};

// The system's registry on Windows; elsewhere one that has no keys.
std::unique_ptr<Registry> make_system_registry();

// True when the program runs in a remote-desktop session (never outside Windows).
bool system_remote_session();

struct OsVersion {
  std::string product;          // "Unknown" when it cannot be read
  std::string build;            // "" when it cannot be read
  std::string display_version;  // "" when it cannot be read
};

OsVersion read_os_version(Registry& registry);

// A value of a text type, its trailing NULs cut; nothing for another type or bad UTF-16.
std::optional<std::string> registry_text(const RegistryValue& value);

struct LoopbackProbe {
  bool ok = false;
  std::optional<std::string> error;  // the engine's text when not ok
};

// Opens, starts and at once stops a system-sound stream without this program's own sound.
LoopbackProbe probe_audio_loopback(const wavecord::StreamDeps& audio = {});

// The last `count` lines containing "native_capture" of the newest "*.log" file in the
// application's log directory, oldest first; empty when there is nothing to read.
std::vector<std::string> read_log_tail(const framework::AppHandle& app, std::size_t count);

struct DiagnosticsDeps {
  const framework::AppHandle& app;
  DesktopSources& desktop;
  Registry& registry;
  std::function<bool()> remote_session = system_remote_session;
  wavecord::StreamDeps audio{};
  // Why this build cannot publish a share at all (it has no room client); nothing when it can.
  std::optional<std::string> room_client_error = std::nullopt;
};

// The answer of collect_screen_share_diagnostics, keys in their fixed order; fails only when an
// enumeration fails.
Result<OrderedJson> collect_screen_share_diagnostics(const DiagnosticsDeps& deps);

}  // namespace kavro::native_capture
