#pragma once
// The desktop as the source list and the source ids need it: monitors and capturable top-level
// windows in the system's order, their names, owners and sizes. Windows answers through Win32,
// Linux through X11 (XRandR monitors, the window manager's client list); tests script a double.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/framework/result.hpp"
#include "kavro/native_capture/capture_target.hpp"

namespace kavro::native_capture {

class DesktopSources {
 public:
  virtual ~DesktopSources() = default;
  // Errors are the whole text the commands answer, in the layer's own words: "A Windows API call
  // failed: <message> (0xXXXXXXXX)" on Windows, "An X11 call failed: <reason>" on Linux.
  virtual Result<std::vector<std::uintptr_t>> enumerate_monitors() = 0;
  virtual Result<std::vector<std::uintptr_t>> enumerate_capturable_windows() = 0;
  // "<unknown>" when it cannot be read.
  virtual std::string monitor_friendly_name(std::uintptr_t monitor) = 0;
  virtual std::string monitor_description(std::uintptr_t monitor) = 0;
  // "" when there is none or it cannot be read.
  virtual std::string window_title(std::uintptr_t window) = 0;
  // The owning executable's file name; "<unknown>" when it cannot be read.
  virtual std::string window_process_name(std::uintptr_t window) = 0;
  // Nothing when the system reports none (0).
  virtual std::optional<std::uint32_t> window_process_id(std::uintptr_t window) = 0;
  // The current display mode of a monitor, the outer rectangle of a window.
  virtual Result<std::uint32_t> source_width(const CaptureTarget& target) = 0;
  virtual Result<std::uint32_t> source_height(const CaptureTarget& target) = 0;
};

}  // namespace kavro::native_capture
