/*
 * Sends the page a still picture of a source: a capture is started, its first usable frame is
 * scaled down, encoded as JPEG and emitted as base64, and the capture is stopped.
 * start_native_preview puts a PreviewSession into the state's slot, while PreviewFrameHandler does
 * the picture work when on_frame is called. Both share a PreviewWatch, through which a timer
 * thread stops a capture that delivers no frame. Previews are refused while a share runs or is
 * starting.
 */
#include "kavro/native_capture/preview.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#if defined(KAVRO_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif

#include "kavro/native_capture/sources.hpp"
#include "log_target.hpp"

namespace kavro::native_capture {

// Shared by the session, the frame handler and the timer thread, so it lives until the last of
// them is gone. Moving control out under the lock decides who stops the capture; the others then
// find it null.
struct PreviewWatch {
  std::mutex lock;
  std::condition_variable changed;
  std::unique_ptr<CaptureSession> control;  // guarded by lock; the capture while it is held
  bool frame_taken = false;                 // guarded by lock; set by the handler
  bool closing = false;                     // guarded by lock; the session let go of its capture
};

namespace {

constexpr const char* kRefusedDuringShare = "cannot preview while screen share is active";

void watch_first_frame(const std::shared_ptr<PreviewWatch>& watch,
                       std::chrono::milliseconds timeout) {
  std::unique_ptr<CaptureSession> expired;
  {
    std::unique_lock guard(watch->lock);
    // The condition is checked before waiting, so a frame that came before this thread started
    // isn't missed.
    if (watch->changed.wait_for(guard, timeout,
                                [&] { return watch->frame_taken || watch->closing; })) {
      return;
    }
    // Taken out here but stopped after the lock is released: on_frame() needs the same lock, and a
    // stop that waits for the capture thread could otherwise hang.
    expired = std::move(watch->control);
  }
  if (!expired) return;
  capture_log()->warn("[native_capture] preview got no frame within {} ms, stopping its capture",
                      timeout.count());
  if (Result<void> stopped = expired->stop(); !stopped) {
    capture_log()->warn("[native_capture] preview stop error: {}", stopped.error());
  }
}

// The answer can be out of date once the lock is released, which is why start_native_preview asks
// twice.
bool share_busy(NativeCaptureState& state) {
  std::lock_guard guard(state.screen_share_lock);
  return state.screen_share != nullptr || state.share_starting;
}

}  // namespace

// ---- session ----

PreviewSession::PreviewSession(std::unique_ptr<CaptureSession> control)
    : watch_(std::make_shared<PreviewWatch>()) {
  watch_->control = std::move(control);
}

PreviewSession::PreviewSession(std::unique_ptr<CaptureSession> control,
                               std::shared_ptr<PreviewWatch> watch,
                               std::chrono::milliseconds first_frame_timeout)
    : watch_(std::move(watch)) {
  {
    // The capture has already started and its handler may be using the watch, hence the lock.
    // control is in place before the timer starts, so a time-out finds it.
    std::lock_guard guard(watch_->lock);
    watch_->control = std::move(control);
  }
  try {
    timer_ = std::thread(
        [watch = watch_, first_frame_timeout] { watch_first_frame(watch, first_frame_timeout); });
  } catch (const std::system_error& e) {
    // The preview still works; only a source that never delivers keeps its capture running.
    capture_log()->warn("[native_capture] preview time-out not armed: {}", e.what());
  }
}

// Stops the capture only if nobody took it before; an error can only be logged here.
PreviewSession::~PreviewSession() {
  std::unique_ptr<CaptureSession> control = take_control();
  if (!control) return;
  if (Result<void> stopped = control->stop(); !stopped) {
    capture_log()->warn("[native_capture] preview stop error: {}", stopped.error());
  }
}

// Hands the capture to the caller, who must stop it, or gives null if it was taken before or the
// time-out got to it first.
std::unique_ptr<CaptureSession> PreviewSession::take_control() {
  std::unique_ptr<CaptureSession> control;
  {
    std::lock_guard guard(watch_->lock);
    // Lets the timer thread leave its wait early; without it the join below could last the whole
    // time-out.
    watch_->closing = true;
    control = std::move(watch_->control);
  }
  watch_->changed.notify_all();
  // A time-out that is stopping the capture right now finishes before the caller goes on.
  if (timer_.joinable()) timer_.join();
  return control;
}

// ---- the still ----

PreviewSize preview_size(std::uint32_t width, std::uint32_t height) {
  // Narrow sources keep their size, as the still is not enlarged. With a limit of 400, 1600x900
  // would give the ratio 0.25 and 400x225; a very flat source keeps at least one row.
  if (width <= kPreviewMaxWidth) return {width, height};
  const float ratio = static_cast<float>(kPreviewMaxWidth) / static_cast<float>(width);
  const float scaled = ratio * static_cast<float>(height);
  return {kPreviewMaxWidth, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled))};
}

// Returns packed RGB rows of preview_size() from BGRA rows that lie row_pitch bytes apart. Width
// and height must not be zero; on_frame() checks this before it calls.
std::vector<std::uint8_t> preview_rgb(const std::uint8_t* bgra, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t row_pitch) {
  const PreviewSize size = preview_size(width, height);
  // Nearest neighbour straight from the BGRA rows: the same pixels as converting the whole frame
  // first and sampling afterwards, without touching the rows that are not sampled.
  const float ratio_x = static_cast<float>(width) / static_cast<float>(size.width);
  const float ratio_y = static_cast<float>(height) / static_cast<float>(size.height);
  std::vector<std::uint32_t> columns(size.width);
  for (std::uint32_t x = 0; x < size.width; ++x) {
    // Samples at the middle of each target pixel: 8 columns shrunk to 2 give ratio 4 and the
    // source columns 2 and 6. The min below keeps a rounded-up result inside the row.
    const auto source =
        static_cast<std::uint32_t>(std::floor((static_cast<float>(x) + 0.5f) * ratio_x));
    columns[x] = std::min(source, width - 1) * 4;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size.width) * size.height * 3);
  std::uint8_t* out = rgb.data();
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const auto source =
        static_cast<std::uint32_t>(std::floor((static_cast<float>(y) + 0.5f) * ratio_y));
    // Rows are found by row_pitch, not width * 4, because a mapped frame may have padding after
    // each row. The offset is computed as size_t so that it isn't limited to 32 bits.
    const std::uint8_t* row =
        bgra + static_cast<std::size_t>(std::min(source, height - 1)) * row_pitch;
    for (std::uint32_t x = 0; x < size.width; ++x) {
      const std::uint8_t* px = row + columns[x];
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
      out += 3;
    }
  }
  return rgb;
}

Result<std::vector<std::uint8_t>> encode_preview_jpeg(const std::vector<std::uint8_t>& rgb,
                                                      std::uint32_t width, std::uint32_t height) {
#if !defined(KAVRO_HAVE_TURBOJPEG)
  (void)rgb;
  (void)width;
  (void)height;
  return make_error("JPEG encoding is not available in this build");
#else
  tjhandle encoder = tjInitCompress();
  if (!encoder) return make_error(tjGetErrorStr2(nullptr));
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // With a null buffer and no flags TurboJPEG allocates the output itself, so it has to be
  // released with tjFree. The error text is read before tjDestroy ends the encoder.
  const int failed = tjCompress2(encoder, rgb.data(), static_cast<int>(width),
                                 static_cast<int>(width) * 3, static_cast<int>(height), TJPF_RGB,
                                 &jpeg, &jpeg_size, TJSAMP_420, kPreviewJpegQuality, 0);
  Result<std::vector<std::uint8_t>> result = std::vector<std::uint8_t>{};
  if (failed != 0) {
    result = make_error(tjGetErrorStr2(encoder));
  } else {
    result = std::vector<std::uint8_t>(jpeg, jpeg + jpeg_size);
  }
  tjFree(jpeg);
  tjDestroy(encoder);
  return result;
#endif
}

// Standard padded Base64, 3 bytes to 4 characters: "Man" is 0x4D616E, which splits into 19, 22, 5
// and 46 and gives "TWFu".
std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                            std::uint32_t{data[i + 2]};
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==" and
  // "Ma" becomes "TWE=".
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (rest == 2) n |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// ---- frame handler ----

PreviewFrameHandler::PreviewFrameHandler(framework::AppHandle& app,
                                         std::shared_ptr<PreviewWatch> watch, std::string source_id)
    : app_(app), watch_(std::move(watch)), source_id_(std::move(source_id)) {}

Result<void> PreviewFrameHandler::on_frame(CapturedFrame& frame, CaptureControl& control) {
  const std::uint32_t width = frame.width();
  const std::uint32_t height = frame.height();
  // A frame of zero size doesn't use up the single try and leaves the time-out running.
  if (sent_ || width == 0 || height == 0) return {};
  // One frame per capture, whatever becomes of it.
  sent_ = true;
  if (watch_) {
    {
      std::lock_guard guard(watch_->lock);
      // Set before mapping and encoding, so the time-out covers the arrival of a frame and not the
      // work on it.
      watch_->frame_taken = true;
    }
    watch_->changed.notify_all();
  }

  Result<MappedPixels> mapped = frame.map();
  if (!mapped) return make_error(mapped.error());
  if (frame.format() != PixelFormat::Bgra8) {
    return make_error(std::string("unsupported preview color format: ") +
                      pixel_format_name(frame.format()));
  }

  const PreviewSize size = preview_size(width, height);
  const std::vector<std::uint8_t> rgb = preview_rgb(mapped->data, width, height, mapped->row_pitch);
  Result<std::vector<std::uint8_t>> jpeg = encode_preview_jpeg(rgb, size.width, size.height);
  if (!jpeg) {
    capture_log()->warn("[native_capture] preview encode failed: {}", jpeg.error());
  } else {
    Json payload = {{"data", base64_encode(jpeg->data(), jpeg->size())}, {"sourceId", source_id_}};
    if (Result<void> sent = app_.emit(kPreviewEvent, payload); !sent) {
      capture_log()->warn("[native_capture] preview emit failed: {}", sent.error());
    }
  }
  // Reached also after a failed encode or emit, which are only logged.
  control.stop();
  return {};
}

// ---- commands ----

Result<void> start_native_preview(const PreviewDeps& deps, NativeCaptureState& state,
                                  const std::string& source_id) {
  // A share that runs or is being started owns the source picker's capture.
  if (share_busy(state)) return make_error(kRefusedDuringShare);

  {
    // Held while the old capture stops: capture threads never take the slot locks.
    std::lock_guard guard(state.preview_lock);
    std::shared_ptr<PreviewSession> previous = std::move(state.preview);
    state.preview.reset();
    if (previous) {
      if (std::unique_ptr<CaptureSession> control = previous->take_control()) {
        if (Result<void> stopped = control->stop(); !stopped) {
          capture_log()->warn("[native_capture] failed to stop previous preview: {}",
                              stopped.error());
        }
      }
    }
  }

  // The old preview is gone by now, so a bad id or a source of zero size leaves none running from
  // before.
  Result<CaptureTarget> target = parse_source_id(deps.desktop, source_id);
  if (!target) return make_error(target.error());
  Result<std::uint32_t> width = deps.desktop.source_width(*target);
  if (!width) return make_error(width.error());
  Result<std::uint32_t> height = deps.desktop.source_height(*target);
  if (!height) return make_error(height.error());
  if (*width == 0 || *height == 0) return make_error("capture source has zero size");

  auto watch = std::make_shared<PreviewWatch>();
  CaptureSettings settings;
  settings.min_update_interval_us = kPreviewMinUpdateIntervalUs;
  settings.border_required = false;
  settings.format = PixelFormat::Bgra8;
  framework::AppHandle& app = deps.app;
  // The factory copies the watch and the id but holds app by reference, so the handle must outlive
  // the capture.
  Result<std::unique_ptr<CaptureSession>> started = deps.capture.start(
      *target, settings, [&app, watch, source_id]() -> std::unique_ptr<FrameHandler> {
        return std::make_unique<PreviewFrameHandler>(app, watch, source_id);
      });
  if (!started) return make_error(started.error());

  auto session =
      std::make_shared<PreviewSession>(std::move(started).value(), watch, deps.first_frame_timeout);
  // Declared outside the lock's scope so that an overlapping start's session is released after
  // preview_lock is free.
  std::shared_ptr<PreviewSession> replaced;
  {
    std::lock_guard guard(state.preview_lock);
    replaced = std::exchange(state.preview, session);
  }
  replaced.reset();  // an overlapping start's preview: stopped by its release

  // A share's start may have begun since the first look; it has taken (or will never see) this
  // preview, so take it back out ourselves.
  if (share_busy(state)) {
    {
      std::lock_guard guard(state.preview_lock);
      // Only our own session is removed; another start may have put a different one in the slot.
      if (state.preview == session) state.preview.reset();
    }
    session.reset();
    return make_error(kRefusedDuringShare);
  }

  capture_log()->info("[native_capture] preview started for {}", source_id);
  return {};
}

// The slot is emptied before the stop, so even when stopping fails and the error is returned, a
// repeated call finds nothing and succeeds.
Result<void> stop_native_preview(NativeCaptureState& state) {
  std::shared_ptr<PreviewSession> session;
  {
    std::lock_guard guard(state.preview_lock);
    session = std::move(state.preview);
    state.preview.reset();
  }
  if (!session) return {};
  if (std::unique_ptr<CaptureSession> control = session->take_control()) {
    if (Result<void> stopped = control->stop(); !stopped) return make_error(stopped.error());
  }
  capture_log()->info("[native_capture] preview stopped");
  return {};
}

// Clears the slot like stop_native_preview, but a failed stop is only logged, so the caller gets
// no error to act on.
void stop_preview_for_share(NativeCaptureState& state) {
  std::shared_ptr<PreviewSession> session;
  {
    std::lock_guard guard(state.preview_lock);
    session = std::move(state.preview);
    state.preview.reset();
  }
  if (!session) return;
  if (std::unique_ptr<CaptureSession> control = session->take_control()) {
    if (Result<void> stopped = control->stop(); !stopped) {
      capture_log()->warn("[native_capture] failed to stop preview before stream: {}",
                          stopped.error());
    }
  }
}

}  // namespace kavro::native_capture
