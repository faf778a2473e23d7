#pragma once
// The X11 implementations of the desktop sources and of the capture layer.

#include <memory>

#include "kavro/native_capture/desktop_sources.hpp"
#include "kavro/native_capture/screen_capture.hpp"
#include "x11/x11_support.hpp"

namespace kavro::native_capture::x11 {

// The start of the error of a listing that cannot reach the X server, before the reason.
inline constexpr const char* kX11CallFailed = "An X11 call failed: ";

// Over one connection, shared by the callers under a lock (reopened if the server drops it).
std::unique_ptr<DesktopSources> make_desktop_sources(std::unique_ptr<Connection> connection);

// Each capture opens its own connection on its capture thread.
std::unique_ptr<ScreenCapture> make_screen_capture();

}  // namespace kavro::native_capture::x11
