#pragma once
// What can be shared: one window or one monitor, named by its native handle, and the entries of
// the source picker's list.

#include <cstdint>
#include <string>
#include <variant>

namespace kavro::native_capture {

struct WindowTarget {
  std::uintptr_t handle = 0;  // HWND on Windows, the X11 window id on Linux
  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};

struct MonitorTarget {
  std::uintptr_t handle = 0;  // HMONITOR on Windows, the XRandR monitor's index + 1 on Linux
  friend bool operator==(const MonitorTarget&, const MonitorTarget&) = default;
};

using CaptureTarget = std::variant<WindowTarget, MonitorTarget>;

// One entry of list_capturable_windows; serialised with the keys "sourceType", "id", "title",
// "processName" in that order.
struct CapturableSource {
  std::string source_type;  // "monitor" or "window"
  std::string id;           // "monitor:<n>" or "window:0x<hex>"
  std::string title;
  std::string process_name;
  friend bool operator==(const CapturableSource&, const CapturableSource&) = default;
};

}  // namespace kavro::native_capture
