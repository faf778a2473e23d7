// Source ids back to capture targets. Every call enumerates afresh, so an index names whatever is
// at that place on the desktop at the moment of parsing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/native_capture/sources.hpp"

namespace kavro::native_capture {
namespace {

constexpr std::string_view kWindowPrefix = "window:";
constexpr std::string_view kMonitorPrefix = "monitor:";
constexpr std::string_view kHexPrefix = "0x";
constexpr const char* kGenericError =
    "source_id must be 'window:0x<hwnd>', 'window:<index>', 'monitor:<index>', or a legacy window "
    "index";

// Unsigned 64-bit with an optional single leading '+'. Digits are taken left to right; the first
// fault found decides the text.
Result<std::uint64_t> parse_u64(std::string_view text, unsigned radix) {
  if (text.empty()) return make_error("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return make_error("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return make_error("invalid digit found in string");
    }
    if (value > (UINT64_MAX - digit) / radix) {
      return make_error("number too large to fit in target type");
    }
    value = value * radix + digit;
  }
  return value;
}

Result<CaptureTarget> window_handle(std::string_view hex_digits) {
  auto value = parse_u64(hex_digits, 16);
  if (!value) return make_error("invalid window id: " + value.error());
  return CaptureTarget{WindowTarget{static_cast<std::uintptr_t>(*value)}};
}

Result<CaptureTarget> window_at(DesktopSources& desktop, std::uint64_t index) {
  auto windows = desktop.enumerate_capturable_windows();
  if (!windows) return Error{windows.error()};
  if (index == 0 || index > windows->size()) {
    return make_error("window index " + std::to_string(index) + " is out of range");
  }
  return CaptureTarget{WindowTarget{(*windows)[index - 1]}};
}

Result<CaptureTarget> monitor_at(DesktopSources& desktop, std::string_view digits) {
  auto index = parse_u64(digits, 10);
  if (!index) return make_error("invalid monitor index: " + index.error());
  if (*index == 0) return make_error("The monitor index must be greater than zero.");
  auto monitors = desktop.enumerate_monitors();
  if (!monitors) return Error{monitors.error()};
  if (*index > monitors->size()) return make_error("Failed to find the specified monitor.");
  return CaptureTarget{MonitorTarget{(*monitors)[*index - 1]}};
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  auto value = parse_u64(text, 10);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

Result<CaptureTarget> parse_source_id(DesktopSources& desktop, std::string_view id) {
  if (id.starts_with(kWindowPrefix)) {
    const std::string_view rest = id.substr(kWindowPrefix.size());
    if (rest.starts_with(kHexPrefix)) return window_handle(rest.substr(kHexPrefix.size()));
    if (auto index = decimal(rest)) return window_at(desktop, *index);
    // Neither form: no later rule matches an id with this prefix, so it ends with the generic
    // text below.
  }
  if (id.starts_with(kMonitorPrefix)) return monitor_at(desktop, id.substr(kMonitorPrefix.size()));
  if (id.starts_with(kHexPrefix)) return window_handle(id.substr(kHexPrefix.size()));
  if (auto index = decimal(id)) return window_at(desktop, *index);
  return make_error(kGenericError);
}

}  // namespace kavro::native_capture
