#pragma once
// The parts of a Windows Graphics Capture run that only talk to its interfaces, so a test can
// drive them with doubles: the session's settings, taking the newest frame out of the pool, and
// hearing that the captured item closed.

#include <functional>
#include <optional>

#include "kavro/native_capture/screen_capture.hpp"
#include "windows/wgc_abi.hpp"

namespace kavro::native_capture::windows {

struct SessionSettingsApplied {
  bool border = false;    // the border setting took (IGraphicsCaptureSession3)
  bool interval = false;  // the minimum update interval took (IGraphicsCaptureSession5)
};

// Applies the border setting and the minimum update interval where the system has them; neither
// is required (Windows 10 has neither), so nothing here fails the capture.
SessionSettingsApplied apply_session_settings(abi::IGraphicsCaptureSession& session,
                                              const CaptureSettings& settings);

// The newest frame the pool holds, or nothing. The pool hands frames out oldest first; every older
// one is released at once, which gives its buffer back to the pool.
Com<abi::IDirect3D11CaptureFrame> newest_frame(abi::IDirect3D11CaptureFramePool& pool);

class ClosedHandler;

// Watches the item's Closed event: the shared window was closed, the monitor went away. Windows
// raises it on a thread of its own, where `on_closed` then runs (it must only signal). The handler
// is removed when the watch ends, and no call of it is still running once the watch is gone.
class ClosedWatch {
 public:
  ClosedWatch(abi::IGraphicsCaptureItem& item, std::function<void()> on_closed);
  ~ClosedWatch();
  ClosedWatch(const ClosedWatch&) = delete;
  ClosedWatch& operator=(const ClosedWatch&) = delete;
  // False when the item took no handler; the capture then has only its own checks.
  bool watching() const { return token_.has_value(); }

 private:
  abi::IGraphicsCaptureItem& item_;
  ClosedHandler* handler_ = nullptr;
  std::optional<INT64> token_;
};

}  // namespace kavro::native_capture::windows
