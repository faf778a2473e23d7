#pragma once
// The Windows implementations of the desktop sources (Win32) and of the capture layer (Windows
// Graphics Capture), and the two text helpers they share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/native_capture/desktop_sources.hpp"
#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture::windows {

std::unique_ptr<DesktopSources> make_desktop_sources();
std::unique_ptr<ScreenCapture> make_screen_capture();

// The start of the error of a Win32 call that fails, before the error's text.
inline constexpr const char* kWindowsCallFailed = "A Windows API call failed: ";

// "<the system's message> (0xXXXXXXXX)", or "(0xXXXXXXXX)" alone when the system has none.
std::string error_text(std::uint32_t hresult);
// The calling thread's last Win32 error as above (as an HRESULT).
std::string last_error_text();

// Strict UTF-16 to UTF-8: nothing for a lone surrogate.
std::optional<std::string> utf8_from_wide(std::wstring_view text);

}  // namespace kavro::native_capture::windows
