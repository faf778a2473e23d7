#pragma once
// The still preview of a source: the first frame with a size, scaled to at most 320 pixels wide,
// as a base64 JPEG in the event "native-screen-preview". One image per start; a preview whose
// first frame never comes is stopped after a time-out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/framework/app_handle.hpp"
#include "kavro/native_capture/desktop_sources.hpp"
#include "kavro/native_capture/native_capture_state.hpp"
#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture {

inline constexpr std::uint32_t kPreviewMaxWidth = 320;
inline constexpr std::uint32_t kPreviewMinUpdateIntervalUs = 41'000;
inline constexpr int kPreviewJpegQuality = 75;
inline constexpr const char* kPreviewEvent = "native-screen-preview";
// A source that shows nothing for this long (a minimised window, a capture that never starts
// delivering) gets its capture stopped instead of running until the dialog closes.
inline constexpr std::chrono::milliseconds kPreviewFirstFrameTimeout{10'000};

// What a preview shares between its session, its frame handler and its time-out.
struct PreviewWatch;

class PreviewSession {
 public:
  // A preview without a time-out.
  explicit PreviewSession(std::unique_ptr<CaptureSession> control);
  PreviewSession(std::unique_ptr<CaptureSession> control, std::shared_ptr<PreviewWatch> watch,
                 std::chrono::milliseconds first_frame_timeout);
  PreviewSession(const PreviewSession&) = delete;
  PreviewSession& operator=(const PreviewSession&) = delete;
  // Stops a capture still held, logging a failure.
  ~PreviewSession();
  // Takes the capture out for an explicit stop (empty afterwards, also when the time-out has
  // already stopped it).
  std::unique_ptr<CaptureSession> take_control();

 private:
  std::shared_ptr<PreviewWatch> watch_;
  std::thread timer_;  // ends once a frame was taken, the capture was taken out, or on time-out
};

struct PreviewDeps {
  framework::AppHandle& app;
  DesktopSources& desktop;
  ScreenCapture& capture;
  std::chrono::milliseconds first_frame_timeout = kPreviewFirstFrameTimeout;
};

Result<void> start_native_preview(const PreviewDeps& deps, NativeCaptureState& state,
                                  const std::string& source_id);
Result<void> stop_native_preview(NativeCaptureState& state);

// Stops a stored preview before a share starts, logging a failure with the share's own text.
void stop_preview_for_share(NativeCaptureState& state);

// The size of the still for a source of `width` x `height`: 320 wide and proportionally high
// (single precision, at least 1) when wider than 320, else unchanged.
struct PreviewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};
PreviewSize preview_size(std::uint32_t width, std::uint32_t height);

// The still of one BGRA frame (rows of `row_pitch` bytes) as tightly packed RGB at preview_size,
// sampled nearest-neighbour.
std::vector<std::uint8_t> preview_rgb(const std::uint8_t* bgra, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t row_pitch);

// A JPEG file of tightly packed RGB at quality 75, or the encoder's error text.
Result<std::vector<std::uint8_t>> encode_preview_jpeg(const std::vector<std::uint8_t>& rgb,
                                                      std::uint32_t width, std::uint32_t height);

// Standard base64 with padding, no line breaks.
std::string base64_encode(const std::uint8_t* data, std::size_t size);

// The frame handler of a preview capture: takes the first frame with a size, sends its still and
// halts the capture.
class PreviewFrameHandler final : public FrameHandler {
 public:
  // `source_id` goes into the payload, so the page can drop a still of a source it no longer shows.
  PreviewFrameHandler(framework::AppHandle& app, std::shared_ptr<PreviewWatch> watch,
                      std::string source_id = {});
  Result<void> on_frame(CapturedFrame& frame, CaptureControl& control) override;

 private:
  framework::AppHandle& app_;
  std::shared_ptr<PreviewWatch> watch_;
  const std::string source_id_;
  bool sent_ = false;  // capture thread only
};

}  // namespace kavro::native_capture
