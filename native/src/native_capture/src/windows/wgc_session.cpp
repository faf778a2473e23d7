/*
 * Keeps the Windows Graphics Capture steps that need only its interfaces: optional session
 * settings, draining the frame pool, and the Closed event. ClosedWatch registers a
 * reference-counted handler with the item and owns one reference to it. The event may arrive on
 * any thread, so the handler's mutex orders the callback against the watch's teardown. The item is
 * held by reference and must outlive the watch.
 */
#include "windows/wgc_session.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace kavro::native_capture::windows {

// The Closed event's handler: a COM object of its own, agile (Windows calls it on any thread).
class ClosedHandler final : public abi::IItemClosedHandler {
 public:
  explicit ClosedHandler(std::function<void()> on_closed) : on_closed_(std::move(on_closed)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, abi::IID_ItemClosedHandler) ||
        IsEqualIID(iid, abi::IID_AgileObject)) {
      *out = static_cast<abi::IItemClosedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(abi::IGraphicsCaptureItem*, IInspectable*) override {
    // Held while the callback runs, which is what makes disarm() wait for it. The mutex is not
    // recursive, so the callback must not destroy the watch.
    std::lock_guard lock(mutex_);
    if (on_closed_) on_closed_();
    return S_OK;
  }

  // No call runs on after this returns, and none starts (Windows may still hold the handler).
  void disarm() {
    std::lock_guard lock(mutex_);
    on_closed_ = nullptr;
  }

 private:
  // Starts at one for the reference ClosedWatch takes with new and drops in its destructor.
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::function<void()> on_closed_;  // guarded by mutex_
};

ClosedWatch::ClosedWatch(abi::IGraphicsCaptureItem& item, std::function<void()> on_closed)
    : item_(item), handler_(new ClosedHandler(std::move(on_closed))) {
  INT64 token = 0;
  if (SUCCEEDED(item_.add_Closed(static_cast<abi::IItemClosedHandler*>(handler_), &token))) {
    token_ = token;
  }
}

ClosedWatch::~ClosedWatch() {
  // Disarming comes first: even if removal fails or Windows keeps a reference, the callback is
  // already gone.
  handler_->disarm();
  if (token_) item_.remove_Closed(*token_);
  handler_->Release();
}

SessionSettingsApplied apply_session_settings(abi::IGraphicsCaptureSession& session,
                                              const CaptureSettings& settings) {
  SessionSettingsApplied applied;
  Com<abi::IGraphicsCaptureSession3> with_border;
  if (SUCCEEDED(session.QueryInterface(abi::IID_Session3, with_border.put_void())) && with_border) {
    applied.border = SUCCEEDED(with_border->put_IsBorderRequired(settings.border_required));
  }
  Com<abi::IGraphicsCaptureSession5> with_interval;
  if (SUCCEEDED(session.QueryInterface(abi::IID_Session5, with_interval.put_void())) &&
      with_interval) {
    // TimeSpan counts 100 ns units, so 16667 us becomes 166670; widening before multiplying keeps
    // large intervals from overflowing.
    applied.interval = SUCCEEDED(with_interval->put_MinUpdateInterval(
        abi::TimeSpan{static_cast<INT64>(settings.min_update_interval_us) * 10}));
  }
  return applied;
}

Com<abi::IDirect3D11CaptureFrame> newest_frame(abi::IDirect3D11CaptureFramePool& pool) {
  // The pool has two buffers; the bound only guards against a pool that never runs dry.
  constexpr int kMostFrames = 16;
  Com<abi::IDirect3D11CaptureFrame> newest;
  for (int i = 0; i < kMostFrames; ++i) {
    Com<abi::IDirect3D11CaptureFrame> next;
    if (FAILED(pool.TryGetNextFrame(next.put())) || !next) break;
    newest = std::move(next);
  }
  return newest;
}

}  // namespace kavro::native_capture::windows
