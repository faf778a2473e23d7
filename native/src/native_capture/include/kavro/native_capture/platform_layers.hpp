#pragma once
// The build's own desktop sources and capture layer: Win32 and Windows Graphics Capture on
// Windows, X11 on Linux. Without a desktop to capture (no X display, or a build without X11) they
// are stand-ins whose every operation answers why, so the commands report it instead of crashing.

#include <memory>
#include <string>

#include "kavro/native_capture/desktop_sources.hpp"
#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture {

// Never null.
std::unique_ptr<DesktopSources> make_desktop_sources();
std::unique_ptr<ScreenCapture> make_screen_capture();

// The stand-ins, for a build or a machine without a desktop; `reason` is every error's text.
std::unique_ptr<DesktopSources> make_unavailable_desktop_sources(std::string reason);
std::unique_ptr<ScreenCapture> make_unavailable_screen_capture(std::string reason);

}  // namespace kavro::native_capture
