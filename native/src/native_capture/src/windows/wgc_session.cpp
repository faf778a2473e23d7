#include "windows/wgc_session.hpp"

namespace kavro::native_capture::windows {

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
