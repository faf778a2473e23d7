#pragma once
// The parts of a Windows Graphics Capture run that only talk to its interfaces, so a test can
// drive them with doubles: the session's settings and taking the newest frame out of the pool.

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

}  // namespace kavro::native_capture::windows
