#pragma once
// The screen-capture layer: captures one window or monitor on a capture thread of its own and
// calls a frame handler for every new frame. Windows Graphics Capture on Windows, X11 on Linux,
// synthetic frames in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kavro/framework/result.hpp"
#include "kavro/native_capture/capture_target.hpp"

namespace kavro::native_capture {

enum class PixelFormat : std::uint8_t { Bgra8, Rgba8, Rgba16F, Other };

// "B8G8R8A8UIntNormalized", ... (used in error texts).
const char* pixel_format_name(PixelFormat format);

// A CPU-readable copy of a frame: `height` rows of `row_pitch` bytes (>= 4 * width), valid while
// the CapturedFrame that made it is alive.
struct MappedPixels {
  const std::uint8_t* data = nullptr;
  std::uint32_t row_pitch = 0;
};

class CapturedFrame {
 public:
  virtual ~CapturedFrame() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual PixelFormat format() const = 0;
  // The staging copy mapped for reading; an error text when it cannot be made.
  virtual Result<MappedPixels> map() = 0;
};

// Handed to the handler with every frame: stop() only raises the capture's halt flag; the layer
// ends the capture after the handler returns.
class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  virtual void stop() = 0;
};

class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // Runs on the capture thread, never concurrently with itself. An error text ends the capture
  // and becomes its result.
  virtual Result<void> on_frame(CapturedFrame& frame, CaptureControl& control) = 0;
  // Runs on the capture thread when the capture ends by itself, not by a stop: its source is gone
  // (kSourceClosedText) or the layer failed. The capture's result is `error`; the handler is
  // destroyed right after.
  virtual void on_capture_ended(const std::string& error) { (void)error; }
};

// The result of a capture whose window was closed (or whose monitor went away).
inline constexpr const char* kSourceClosedText = "the shared window was closed";

struct CaptureSettings {
  std::uint32_t min_update_interval_us = 0;  // at most one frame per interval
  bool border_required = false;              // no capture border is drawn
  PixelFormat format = PixelFormat::Bgra8;
};

// A running capture. stop() raises the halt flag, ends the capture thread and waits for it; it
// answers the capture's result (a handler's error included). Stopping an ended capture answers
// its result; stopping twice answers success the second time. Destroying a running capture
// stops it.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  virtual Result<void> stop() = 0;
};

using HandlerFactory = std::function<std::unique_ptr<FrameHandler>()>;

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Starts the capture thread, builds the handler there with `make_handler` and answers once the
  // capture runs, or the set-up's error text.
  virtual Result<std::unique_ptr<CaptureSession>> start(const CaptureTarget& target,
                                                        const CaptureSettings& settings,
                                                        HandlerFactory make_handler) = 0;
};

}  // namespace kavro::native_capture
