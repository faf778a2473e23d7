/*
 * Chooses at build time which desktop source list and screen capture the program gets: Windows
 * first, then X11, else a pair that refuses. Under X11 the choice is completed at run time,
 * because the display may not be reachable. Where capture is impossible, callers still get an
 * object instead of null, and learn the cause from the error text when they use it.
 */
#include "kavro/native_capture/platform_layers.hpp"

#if defined(KAVRO_HAVE_WINDOWS_CAPTURE)
#include "windows/win_layers.hpp"
#elif defined(KAVRO_HAVE_X11)
#include "x11/x11_layers.hpp"
#endif

namespace kavro::native_capture {
namespace {

// The listing and size calls fail with the stored reason; the name calls can't carry an error, so
// they answer with fixed text or nothing.
class UnavailableDesktopSources final : public DesktopSources {
 public:
  explicit UnavailableDesktopSources(std::string reason) : reason_(std::move(reason)) {}
  Result<std::vector<std::uintptr_t>> enumerate_monitors() override { return make_error(reason_); }
  Result<std::vector<std::uintptr_t>> enumerate_capturable_windows() override {
    return make_error(reason_);
  }
  std::string monitor_friendly_name(std::uintptr_t) override { return "<unknown>"; }
  std::string monitor_description(std::uintptr_t) override { return "<unknown>"; }
  std::string window_title(std::uintptr_t) override { return ""; }
  std::string window_process_name(std::uintptr_t) override { return "<unknown>"; }
  std::optional<std::uint32_t> window_process_id(std::uintptr_t) override { return std::nullopt; }
  Result<std::uint32_t> source_width(const CaptureTarget&) override { return make_error(reason_); }
  Result<std::uint32_t> source_height(const CaptureTarget&) override { return make_error(reason_); }

 private:
  std::string reason_;
};

class UnavailableScreenCapture final : public ScreenCapture {
 public:
  explicit UnavailableScreenCapture(std::string reason) : reason_(std::move(reason)) {}
  // The handler factory is not called, so a refused start creates no frame handler.
  Result<std::unique_ptr<CaptureSession>> start(const CaptureTarget&, const CaptureSettings&,
                                                HandlerFactory) override {
    return make_error(reason_);
  }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<DesktopSources> make_unavailable_desktop_sources(std::string reason) {
  return std::make_unique<UnavailableDesktopSources>(std::move(reason));
}

std::unique_ptr<ScreenCapture> make_unavailable_screen_capture(std::string reason) {
  return std::make_unique<UnavailableScreenCapture>(std::move(reason));
}

#if defined(KAVRO_HAVE_WINDOWS_CAPTURE)

std::unique_ptr<DesktopSources> make_desktop_sources() { return windows::make_desktop_sources(); }
std::unique_ptr<ScreenCapture> make_screen_capture() { return windows::make_screen_capture(); }

#elif defined(KAVRO_HAVE_X11)

std::unique_ptr<DesktopSources> make_desktop_sources() {
  std::string why;
  auto connection = x11::Connection::open(&why);
  // The reason reported by open() is kept in the refusing object, so later listing errors repeat
  // it. That object does not try the connection again.
  if (!connection) return make_unavailable_desktop_sources("screen capture needs X11: " + why);
  return x11::make_desktop_sources(std::move(connection));
}

std::unique_ptr<ScreenCapture> make_screen_capture() {
  std::string why;
  // Opened only to test that the display can be reached; the connection is not passed on, as
  // x11::make_screen_capture() takes none.
  if (!x11::Connection::open(&why)) {
    return make_unavailable_screen_capture("screen capture needs X11: " + why);
  }
  return x11::make_screen_capture();
}

#else

std::unique_ptr<DesktopSources> make_desktop_sources() {
  return make_unavailable_desktop_sources("screen capture is not available in this build");
}
std::unique_ptr<ScreenCapture> make_screen_capture() {
  return make_unavailable_screen_capture("screen capture is not available in this build");
}

#endif

}  // namespace kavro::native_capture
