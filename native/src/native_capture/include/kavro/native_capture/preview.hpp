#pragma once
// The still preview of a source: the first frame with a size, scaled to at most 320 pixels wide,
// as a base64 JPEG in the event "native-screen-preview". One image per start.

#include <memory>
#include <string>

#include "kavro/framework/app_handle.hpp"
#include "kavro/native_capture/desktop_sources.hpp"
#include "kavro/native_capture/native_capture_state.hpp"
#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture {

inline constexpr std::uint32_t kPreviewMaxWidth = 320;

class PreviewSession {
 public:
  explicit PreviewSession(std::unique_ptr<CaptureSession> control);
  // Stops a capture still held, logging a failure.
  ~PreviewSession();
  // Takes the capture out for an explicit stop (empty afterwards).
  std::unique_ptr<CaptureSession> take_control();

 private:
  std::unique_ptr<CaptureSession> control_;
};

struct PreviewDeps {
  framework::AppHandle& app;
  DesktopSources& desktop;
  ScreenCapture& capture;
};

Result<void> start_native_preview(const PreviewDeps& deps, NativeCaptureState& state,
                                  const std::string& source_id);
Result<void> stop_native_preview(NativeCaptureState& state);

// Stops a stored preview before a share starts, logging a failure with the share's own text.
void stop_preview_for_share(NativeCaptureState& state);

}  // namespace kavro::native_capture
