#pragma once
// The client's video and audio sources and its tracks. A source feeds the appsrc of its track's
// branch once the track is published; before that (and after the room closed) frames go nowhere.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "kavro/native_capture/room_client.hpp"

namespace kavro::media_room::detail {

namespace nc = kavro::native_capture;

// ---- sources and tracks ----

// Where a source's frames go once its track is published: the appsrc of its branch.
class Feed {
 public:
  void bind(GstElement* appsrc) {
    std::lock_guard lock(mutex_);
    if (appsrc_) gst_object_unref(appsrc_);
    appsrc_ = appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr;
  }
  // A reference to push into without holding the lock (a push may block); null when unbound.
  GstElement* acquire() {
    std::lock_guard lock(mutex_);
    return appsrc_ ? GST_ELEMENT(gst_object_ref(appsrc_)) : nullptr;
  }
  ~Feed() { bind(nullptr); }

 private:
  std::mutex mutex_;
  GstElement* appsrc_ = nullptr;
};

class MediaVideoSource final : public nc::VideoSource {
 public:
  MediaVideoSource(std::uint32_t width, std::uint32_t height)
      : width_(width), height_(height), enc_width_(even(width)), enc_height_(even(height)) {}

  // Copies the picture into one I420 buffer of the encoded size; frames of another size than the
  // source's are dropped (the share never sends them). Timestamps come from the pipeline clock.
  void capture_frame(const nc::I420View& frame, int /*rotation*/,
                     std::int64_t /*timestamp_us*/) override {
    if (frame.width != width_ || frame.height != height_) return;
    GstElement* appsrc = feed.acquire();
    if (!appsrc) return;
    const std::uint32_t w = enc_width_;
    const std::uint32_t h = enc_height_;
    const std::uint32_t cw = w / 2;
    const std::uint32_t ch = h / 2;
    const gsize size = static_cast<gsize>(w) * h + 2 * static_cast<gsize>(cw) * ch;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      std::uint8_t* out = map.data;
      const auto copy_plane = [&](std::span<const std::uint8_t> plane, std::uint32_t stride,
                                  std::uint32_t pw, std::uint32_t ph) {
        for (std::uint32_t r = 0; r < ph; ++r) {
          const std::size_t at = static_cast<std::size_t>(r) * stride;
          if (at + pw <= plane.size()) {
            std::memcpy(out, plane.data() + at, pw);
          } else {
            std::memset(out, 0, pw);
          }
          out += pw;
        }
      };
      copy_plane(frame.y, frame.stride_y, w, h);
      copy_plane(frame.u, frame.stride_u, cw, ch);
      copy_plane(frame.v, frame.stride_v, cw, ch);
      gst_buffer_unmap(buffer, &map);
      gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
    } else {
      gst_buffer_unref(buffer);
    }
    gst_object_unref(appsrc);
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // H.264 and the I420 caps want even sizes: an odd last column or row is left out.
  std::uint32_t encoded_width() const { return enc_width_; }
  std::uint32_t encoded_height() const { return enc_height_; }

  Feed feed;

 private:
  static std::uint32_t even(std::uint32_t v) { return std::max<std::uint32_t>(v & ~1u, 2); }
  const std::uint32_t width_;
  const std::uint32_t height_;
  const std::uint32_t enc_width_;
  const std::uint32_t enc_height_;
};

class MediaAudioSource final : public nc::AudioSource {
 public:
  MediaAudioSource(std::uint32_t rate, std::uint32_t channels, std::uint32_t queue_ms)
      : rate_(rate), channels_(channels), queue_ms_(queue_ms) {}

  Result<void> capture_frame(const nc::AudioFrameView& frame) override {
    if (frame.sample_rate != rate_ || frame.channels != channels_) {
      return make_error("invalid audio frame: " + std::to_string(frame.sample_rate) + " Hz, " +
                        std::to_string(frame.channels) + " channels (the source takes " +
                        std::to_string(rate_) + " Hz, " + std::to_string(channels_) + " channels)");
    }
    if (frame.samples.size() !=
        static_cast<std::size_t>(frame.channels) * frame.samples_per_channel) {
      return make_error("invalid audio frame: " + std::to_string(frame.samples.size()) +
                        " samples for " + std::to_string(frame.samples_per_channel) +
                        " per channel");
    }
    GstElement* appsrc = feed.acquire();
    if (!appsrc) return {};  // not published (yet, or any more): the sound goes nowhere
    const gsize bytes = frame.samples.size() * sizeof(std::int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, frame.samples.data(), bytes);
    stamp(appsrc, buffer, frame.samples_per_channel);
    // Blocks while the source's queue (queue_ms of sound) is full.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
    gst_object_unref(appsrc);
    if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING) {
      return make_error(std::string("audio frame not taken: ") + gst_flow_get_name(flow));
    }
    return {};
  }

  std::uint32_t rate() const { return rate_; }
  std::uint32_t channels() const { return channels_; }
  std::uint32_t queue_ms() const { return queue_ms_; }

  Feed feed;

 private:
  // Contiguous timestamps from the sample count, re-anchored on the pipeline's running time when
  // the sound fell behind it (a gap in the capture), so the encoder sees no jitter.
  void stamp(GstElement* appsrc, GstBuffer* buffer, std::uint32_t frames) {
    GstClockTime now = GST_CLOCK_TIME_NONE;
    if (GstClock* clock = gst_element_get_clock(appsrc)) {
      now = gst_clock_get_time(clock) - gst_element_get_base_time(appsrc);
      gst_object_unref(clock);
    }
    std::lock_guard lock(mutex_);
    GstClockTime pts = anchor_ + gst_util_uint64_scale(samples_, GST_SECOND, rate_);
    if (GST_CLOCK_TIME_IS_VALID(now) && (samples_ == 0 || now > pts + 100 * GST_MSECOND)) {
      anchor_ = now;
      samples_ = 0;
      pts = now;
    }
    samples_ += frames;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, rate_);
  }

  const std::uint32_t rate_;
  const std::uint32_t channels_;
  const std::uint32_t queue_ms_;
  std::mutex mutex_;
  GstClockTime anchor_ = 0;    // guarded by mutex_
  std::uint64_t samples_ = 0;  // guarded by mutex_
};

class MediaTrack final : public nc::LocalTrack {
 public:
  MediaTrack(std::string name, std::shared_ptr<MediaVideoSource> video)
      : name_(std::move(name)), video(std::move(video)) {}
  MediaTrack(std::string name, std::shared_ptr<MediaAudioSource> audio)
      : name_(std::move(name)), audio(std::move(audio)) {}
  const std::string& name() const override { return name_; }

 private:
  std::string name_;

 public:
  const std::shared_ptr<MediaVideoSource> video;
  const std::shared_ptr<MediaAudioSource> audio;
};

}  // namespace kavro::media_room::detail
