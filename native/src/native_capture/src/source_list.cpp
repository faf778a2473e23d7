// The source picker's list: every monitor, then every capturable window, named as the picker
// shows them. Only the two enumerations can fail the list; a name that cannot be read is
// "<unknown>" or empty.

#include <cstdio>
#include <string>

#include "kavro/native_capture/sources.hpp"

namespace kavro::native_capture {
namespace {

std::string lower_hex(std::uintptr_t value) {
  char buf[2 * sizeof(value) + 1];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

Result<std::vector<CapturableSource>> list_capturable_windows(DesktopSources& desktop) {
  auto monitors = desktop.enumerate_monitors();
  if (!monitors) return Error{monitors.error()};
  std::vector<CapturableSource> out;
  out.reserve(monitors->size());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const std::uintptr_t m = (*monitors)[i];
    out.push_back({"monitor", "monitor:" + std::to_string(i + 1), desktop.monitor_friendly_name(m),
                   desktop.monitor_description(m)});
  }
  auto windows = desktop.enumerate_capturable_windows();
  if (!windows) return Error{windows.error()};
  for (std::uintptr_t w : *windows) {
    out.push_back({"window", "window:0x" + lower_hex(w), desktop.window_title(w),
                   desktop.window_process_name(w)});
  }
  return out;
}

OrderedJson capturable_sources_json(const std::vector<CapturableSource>& sources) {
  OrderedJson array = OrderedJson::array();
  for (const auto& s : sources) {
    OrderedJson entry = OrderedJson::object();
    entry["sourceType"] = s.source_type;
    entry["id"] = s.id;
    entry["title"] = s.title;
    entry["processName"] = s.process_name;
    array.push_back(std::move(entry));
  }
  return array;
}

std::optional<std::uint32_t> window_process_id(DesktopSources& desktop,
                                               const CaptureTarget& target) {
  const auto* window = std::get_if<WindowTarget>(&target);
  if (!window) return std::nullopt;
  return desktop.window_process_id(window->handle);
}

}  // namespace kavro::native_capture
