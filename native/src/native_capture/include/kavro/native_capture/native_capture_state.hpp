#pragma once
// The screen share's managed state: at most one running share and at most one running preview,
// each slot behind its own lock. Registered empty at start; the capture commands fill it.

#include <memory>
#include <mutex>

namespace kavro::native_capture {

class ScreenShareSession;
class PreviewSession;

struct NativeCaptureState {
  std::mutex screen_share_lock;
  std::shared_ptr<ScreenShareSession> screen_share;  // guarded by screen_share_lock
  // A share's start is under way (its slot is reserved); a preview is refused meanwhile.
  bool share_starting = false;  // guarded by screen_share_lock

  std::mutex preview_lock;
  std::shared_ptr<PreviewSession> preview;  // guarded by preview_lock
};

}  // namespace kavro::native_capture
