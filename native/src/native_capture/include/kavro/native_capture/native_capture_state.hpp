#pragma once
// The screen share's managed state: at most one running share and at most one running preview,
// each slot behind its own lock. Registered empty at start; the capture commands fill it.
//
// The share slot is reserved for the whole of a start ("starting"), so that a second start is
// refused at once, a stop can cancel a start and wait for it, and a preview is not begun while a
// share comes up. No operation holds both locks at once.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kavro::native_capture {

class ScreenShareSession;
class PreviewSession;

struct NativeCaptureState {
  std::mutex screen_share_lock;
  std::shared_ptr<ScreenShareSession> screen_share;  // guarded by screen_share_lock
  // A share's start is under way (its slot is reserved); a second start and a preview are refused.
  bool share_starting = false;                // guarded by screen_share_lock
  bool screen_share_cancelled = false;        // guarded by screen_share_lock: a stop met the start
  std::condition_variable screen_share_idle;  // notified when a start ends

  // Stops a share that ended by itself (its window closed, its room lost): made by the first such
  // end, joined by the one that replaces it and when the state goes (no lock is held while it is
  // joined).
  std::mutex ender_lock;
  std::thread ender;  // guarded by ender_lock

  NativeCaptureState() = default;
  NativeCaptureState(const NativeCaptureState&) = delete;
  NativeCaptureState& operator=(const NativeCaptureState&) = delete;
  // Stops a share still running and waits for the ender.
  ~NativeCaptureState();

  std::mutex preview_lock;
  std::shared_ptr<PreviewSession> preview;  // guarded by preview_lock

  // True while a share runs or is being started. A preview checks it before it begins and again
  // right after it has stored its session (and stops itself when it has turned true): a share's
  // start takes the preview out of its slot only after reserving the share slot, so one of the
  // two always sees the other.
  bool screen_share_busy() {
    std::lock_guard guard(screen_share_lock);
    return screen_share != nullptr || share_starting;
  }
};

}  // namespace kavro::native_capture
