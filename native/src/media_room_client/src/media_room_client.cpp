#include "kavro/media_room_client/media_room_client.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <libsoup/soup.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "kavro/log/log.hpp"
#include "signal_messages.hpp"

namespace kavro::media_room {
namespace {

namespace nc = kavro::native_capture;
using namespace std::chrono_literals;

constexpr auto kJoinTimeout = 15s;
constexpr auto kPublishTimeout = 15s;
constexpr auto kCloseTimeout = 5s;
// RTP payload types the media room offers for these codecs, so the numbers match on both sides.
constexpr int kVp8Payload = 96;
constexpr int kH264Payload = 102;
constexpr int kOpusPayload = 111;

std::shared_ptr<spdlog::logger> logger() {
  static auto log = kavro::log::logger(std::string(kavro::log::kLibTarget) + "::media_room_client");
  return log;
}

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

bool has_element(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

// ---- the room's loop thread ----

// A GLib main context driven by a thread of its own; work is handed to it with post().
class LoopThread {
 public:
  LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~LoopThread() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  GMainContext* context() const { return context_; }
  bool on_loop() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Always queued, never run in the caller's thread (the context may have no owner); dropped
  // once the loop has stopped.
  void post(std::function<void()> fn) {
    if (stopped_) return;
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // Runs `fn` after `delay` on the loop; `fn` answers whether to run again after the same delay.
  guint every(std::chrono::milliseconds delay, std::function<bool()> fn) {
    auto* heap = new std::function<bool()>(std::move(fn));
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE
                                                                : G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
    const guint id = g_source_attach(source, context_);
    g_source_unref(source);
    return id;
  }

  void cancel(guint id) {
    if (GSource* s = g_main_context_find_source_by_id(context_, id)) g_source_destroy(s);
  }

  void stop() {
    if (!thread_.joinable()) return;
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    stopped_ = true;
    // Work posted after the quit never runs; its closure is freed with the context.
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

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

// ---- helpers of the signalling ----

// <url>/rtc?access_token=...: http(s) becomes ws(s), a trailing slash is dropped.
std::optional<std::string> signal_url(const std::string& url, const std::string& token) {
  std::string base = url;
  if (base.rfind("http://", 0) == 0) {
    base = "ws://" + base.substr(7);
  } else if (base.rfind("https://", 0) == 0) {
    base = "wss://" + base.substr(8);
  } else if (base.rfind("ws://", 0) != 0 && base.rfind("wss://", 0) != 0) {
    return std::nullopt;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  char* escaped = g_uri_escape_string(token.c_str(), nullptr, FALSE);
  std::string out = base + "/rtc?access_token=" + escaped + "&auto_subscribe=0&protocol=16";
  g_free(escaped);
  return out;
}

std::string http_of(const std::string& ws_url) {
  if (ws_url.rfind("wss://", 0) == 0) return "https://" + ws_url.substr(6);
  if (ws_url.rfind("ws://", 0) == 0) return "http://" + ws_url.substr(5);
  return ws_url;
}

// The mid of each media section, in order.
std::vector<std::string> section_mids(const std::string& sdp) {
  std::vector<std::string> mids;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) mids.emplace_back();
    if (line.rfind("a=mid:", 0) == 0 && !mids.empty()) mids.back() = line.substr(6);
  }
  return mids;
}

// With max-bundle every section after the first is offered "bundle-only" on port 0. The media
// room, like other answerers that do not know bundle-only, reads port 0 as a stopped section and
// never takes the track, so such sections are sent with the placeholder port 9 (the transport
// is the bundle's all the same).
std::string bundled_sections_with_port(const std::string& sdp) {
  std::string out;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* kind : {"m=audio 0 ", "m=video 0 "}) {
      if (line.rfind(kind, 0) == 0) line = std::string(kind, 8) + "9 " + line.substr(10);
    }
    out += line;
    out += '\n';
  }
  return out;
}

// A room on this machine is reached over loopback only: ICE gathers 127.0.0.1 and no other
// address (by default the agent leaves loopback out and offers every other interface).
bool loopback_host(const std::string& url) {
  const auto scheme = url.find("://");
  std::string host = url.substr(scheme == std::string::npos ? 0 : scheme + 3);
  host = host.substr(0, host.find_first_of("/?"));
  if (!host.empty() && host.front() == '[') return host.rfind("[::1]", 0) == 0;
  host = host.substr(0, host.find(':'));
  return host == "localhost" || host.rfind("127.", 0) == 0;
}

void restrict_to_loopback(GstElement* webrtc) {
  GstObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, "127.0.0.1")) {
        nice_agent_add_local_address(agent, &addr);
      }
      g_object_unref(agent);
    }
  }
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) {
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
  }
  gst_object_unref(ice);
}

Result<void> wait_for(std::future<Result<void>>& f, std::chrono::seconds timeout,
                      const std::string& what) {
  if (f.wait_for(timeout) != std::future_status::ready) return make_error(what + " timed out");
  return f.get();
}

// ---- the room ----

class MediaRoom;

class MediaRoomEvents final : public nc::RoomEvents {
 public:
  explicit MediaRoomEvents(std::shared_ptr<MediaRoom> room) : room_(std::move(room)) {}
  std::optional<std::string> next() override;

 private:
  std::shared_ptr<MediaRoom> room_;
};

class MediaRoom final : public nc::Room, public std::enable_shared_from_this<MediaRoom> {
 public:
  MediaRoom() = default;
  ~MediaRoom() override { (void)close(); }

  Result<void> connect(const std::string& url, const std::string& token);
  Result<void> publish_track(const std::shared_ptr<nc::LocalTrack>& track,
                             const nc::PublishOptions& options) override;
  Result<void> close() override;

  std::optional<std::string> next_event() {
    std::unique_lock lock(events_mutex_);
    events_changed_.wait(lock, [&] { return !events_.empty() || events_ended_; });
    if (events_.empty()) return std::nullopt;
    std::string e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  // Everything below marked (loop) is touched on the loop thread only.
  void on_message(std::string_view bytes);
  void on_closed();
  void send(const SignalRequest& request);
  void push_event(std::string name);
  void end_events();
  Result<void> add_branch(MediaTrack& track, const nc::PublishOptions& options, std::string& codec);
  void negotiate(std::function<void(Result<void>)> done);
  void on_offer_created(GstPromise* promise);
  void teardown();
  // Waits until the peer connection is connected, failed or gone; the text of the outcome.
  std::string wait_connected(std::chrono::steady_clock::time_point deadline);

  LoopThread* loop() { return loop_.get(); }

  std::unique_ptr<LoopThread> loop_;
  std::mutex close_mutex_;  // one close at a time; closed_ under it
  bool closed_ = false;
  std::atomic<bool> signal_open_{false};
  bool loopback_ = false;

  // (loop)
  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* ws_ = nullptr;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  guint ping_timer_ = 0;
  std::string ws_url_;
  std::function<void(Result<void>)> on_join_;
  std::function<void(Result<void>)> on_answer_;
  std::map<std::string, std::function<void(Result<TrackInfo>)>> on_published_;
  std::vector<std::string> local_mids_;
  std::vector<std::string> pending_candidates_;  // sent once the answer is in
  bool answered_ = false;
  std::uint32_t offer_id_ = 0;
  std::vector<std::function<void()>> on_ws_closed_;
  JoinResponse join_;  // written once before connect answers, read-only afterwards
  int next_cid_ = 0;
  std::map<std::string, std::shared_ptr<MediaTrack>> published_;  // by cid

  std::mutex pc_mutex_;
  std::condition_variable pc_changed_;
  GstWebRTCPeerConnectionState pc_state_ = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;  // pc_mutex_
  bool pc_gone_ = false;                                                          // pc_mutex_

  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::deque<std::string> events_;  // guarded by events_mutex_
  bool events_ended_ = false;       // guarded by events_mutex_

  friend class MediaRoomEvents;
};

std::optional<std::string> MediaRoomEvents::next() { return room_->next_event(); }

void MediaRoom::push_event(std::string name) {
  {
    std::lock_guard lock(events_mutex_);
    if (events_ended_) return;
    events_.push_back(std::move(name));
  }
  events_changed_.notify_all();
}

void MediaRoom::end_events() {
  {
    std::lock_guard lock(events_mutex_);
    events_ended_ = true;
  }
  events_changed_.notify_all();
}

void MediaRoom::send(const SignalRequest& request) {
  if (!ws_ || soup_websocket_connection_get_state(ws_) != SOUP_WEBSOCKET_STATE_OPEN) return;
  const std::string bytes = encode(request);
  soup_websocket_connection_send_binary(ws_, bytes.data(), bytes.size());
}

Result<void> MediaRoom::connect(const std::string& url, const std::string& token) {
  const auto target = signal_url(url, token);
  if (!target) return make_error("could not establish signal connection: invalid URL " + url);
  ws_url_ = url;
  loopback_ = loopback_host(url);
  loop_ = std::make_unique<LoopThread>();

  auto joined = std::make_shared<std::promise<Result<void>>>();
  auto joined_future = joined->get_future();
  const std::string ws_target = *target;
  std::string validate = http_of(ws_target);
  validate.replace(validate.find("/rtc?"), 5, "/rtc/validate?");

  loop()->post([this, joined, ws_target, validate] {
    bool answered = false;
    on_join_ = [joined, answered](Result<void> r) mutable {
      if (answered) return;
      answered = true;
      joined->set_value(std::move(r));
    };
    session_ = soup_session_new();
    SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, ws_target.c_str());
    if (!msg) {
      on_join_(make_error("could not establish signal connection: invalid URL"));
      return;
    }
    struct Ctx {
      MediaRoom* room;
      std::string validate;
    };
    soup_session_websocket_connect_async(
        session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
          MediaRoom* self = ctx->room;
          GErrorText err;
          SoupWebsocketConnection* ws =
              soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &err.error);
          if (!ws) {
            // Ask the server why, as the web client does: its validation answer names the reason.
            const std::string fallback = err.text();
            SoupMessage* check = soup_message_new(SOUP_METHOD_GET, ctx->validate.c_str());
            if (!check || !self->session_) {
              self->on_join_(make_error("could not establish signal connection: " + fallback));
              if (check) g_object_unref(check);
              return;
            }
            auto* why = new std::pair<MediaRoom*, std::string>(self, fallback);
            soup_session_send_and_read_async(
                self->session_, check, G_PRIORITY_DEFAULT, nullptr,
                [](GObject* src, GAsyncResult* res, gpointer d) {
                  std::unique_ptr<std::pair<MediaRoom*, std::string>> w(
                      static_cast<std::pair<MediaRoom*, std::string>*>(d));
                  GErrorText e;
                  GBytes* body =
                      soup_session_send_and_read_finish(SOUP_SESSION(src), res, &e.error);
                  std::string text = w->second;
                  if (body) {
                    gsize n = 0;
                    const auto* p = static_cast<const char*>(g_bytes_get_data(body, &n));
                    if (n > 0 && n < 1024) text = std::string(p, n);
                    g_bytes_unref(body);
                  }
                  w->first->on_join_(make_error("could not establish signal connection: " + text));
                },
                why);
            g_object_unref(check);
            return;
          }
          self->ws_ = ws;
          self->signal_open_ = true;
          soup_websocket_connection_set_max_incoming_payload_size(ws, 4 * 1024 * 1024);
          g_signal_connect(
              ws, "message",
              G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer d) {
                if (type != SOUP_WEBSOCKET_DATA_BINARY) return;
                gsize n = 0;
                const auto* p = static_cast<const char*>(g_bytes_get_data(message, &n));
                static_cast<MediaRoom*>(d)->on_message(std::string_view(p, n));
              }),
              self);
          g_signal_connect(ws, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer d) {
                             static_cast<MediaRoom*>(d)->on_closed();
                           }),
                           self);
        },
        new Ctx{this, validate});
    g_object_unref(msg);
  });

  if (joined_future.wait_for(kJoinTimeout) != std::future_status::ready) {
    (void)close();
    return make_error("could not establish signal connection: timed out");
  }
  auto r = joined_future.get();
  if (!r.ok()) {
    (void)close();
    return r;
  }

  // The publishing peer connection: one webrtcbin, every track bundled on one transport.
  auto built = std::make_shared<std::promise<Result<void>>>();
  auto built_future = built->get_future();
  loop()->post([this, built] {
    pipeline_ = gst_pipeline_new("media-room");
    webrtc_ = gst_element_factory_make("webrtcbin", "publisher");
    if (!pipeline_ || !webrtc_) {
      built->set_value(make_error("media engine unavailable: webrtcbin is missing"));
      return;
    }
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (loopback_) restrict_to_loopback(webrtc_);
    g_signal_connect(webrtc_, "notify::connection-state",
                     G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer d) {
                       auto* self = static_cast<MediaRoom*>(d);
                       GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                       g_object_get(object, "connection-state", &state, nullptr);
                       {
                         std::lock_guard lock(self->pc_mutex_);
                         self->pc_state_ = state;
                       }
                       self->pc_changed_.notify_all();
                     }),
                     this);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_signal_connect(
        webrtc_, "on-ice-candidate",
        G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer d) {
          auto* self = static_cast<MediaRoom*>(d);
          std::string c = candidate ? candidate : "";
          self->loop()->post([self, mline, c] {
            nlohmann::json init = {{"candidate", c}, {"sdpMLineIndex", mline}};
            if (mline < self->local_mids_.size()) {
              init["sdpMid"] = self->local_mids_[mline];
            }
            if (self->answered_) {
              SignalRequest req;
              req.trickle = TrickleRequest{init.dump(), SignalTarget::Publisher, false};
              self->send(req);
            } else {
              self->pending_candidates_.push_back(init.dump());
            }
          });
        }),
        this);
    // Added on the loop thread: the watch runs on this room's context.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_add_watch(
        bus,
        [](GstBus*, GstMessage* m, gpointer d) -> gboolean {
          if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GErrorText e;
            gst_message_parse_error(m, &e.error, nullptr);
            logger()->warn("[media_room] media error: {}", e.text());
            static_cast<MediaRoom*>(d)->push_event("media_error");
          }
          return G_SOURCE_CONTINUE;
        },
        this);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      built->set_value(make_error("media engine unavailable: the pipeline does not start"));
      return;
    }
    const int interval = join_.ping_interval > 0 ? join_.ping_interval : 5;
    ping_timer_ = loop()->every(std::chrono::seconds(interval), [this] {
      SignalRequest ping;
      ping.ping_req = Ping{std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count(),
                           0};
      send(ping);
      return true;
    });
    built->set_value({});
  });
  auto b = wait_for(built_future, kJoinTimeout, "media set-up");
  if (!b.ok()) {
    (void)close();
    return b;
  }
  logger()->info("[media_room] joined {} as {}", join_.room_name, join_.participant.identity);
  return {};
}

void MediaRoom::on_message(std::string_view bytes) {
  auto decoded = decode_response(bytes);
  if (!decoded.ok()) {
    logger()->warn("[media_room] {}", decoded.error());
    return;
  }
  SignalResponse& r = *decoded;
  switch (r.kind) {
    case ResponseKind::Join:
      join_ = r.join;
      if (on_join_) on_join_({});
      break;
    case ResponseKind::Answer:
      if (on_answer_) {
        auto done = std::move(on_answer_);
        on_answer_ = nullptr;
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(r.description.sdp.c_str(), &sdp) != GST_SDP_OK) {
          done(make_error("unreadable answer from the media room"));
          break;
        }
        GstWebRTCSessionDescription* answer =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise);
        gst_promise_wait(promise);
        const GstStructure* reply = gst_promise_get_reply(promise);
        std::optional<std::string> failed;
        if (reply && gst_structure_has_field(reply, "error")) {
          GErrorText e;
          gst_structure_get(reply, "error", G_TYPE_ERROR, &e.error, nullptr);
          failed = e.text();
        }
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(answer);
        if (failed) {
          done(make_error("the media room's answer was refused: " + *failed));
          break;
        }
        answered_ = true;
        for (const auto& c : pending_candidates_) {
          SignalRequest req;
          req.trickle = TrickleRequest{c, SignalTarget::Publisher, false};
          send(req);
        }
        pending_candidates_.clear();
        done({});
      }
      break;
    case ResponseKind::TrackPublished: {
      auto it = on_published_.find(r.track_published.cid);
      if (it != on_published_.end()) {
        auto done = std::move(it->second);
        on_published_.erase(it);
        done(r.track_published.track);
      }
      break;
    }
    case ResponseKind::Offer:
      // The subscriber side: this client only publishes, so the offer stays unanswered.
      break;
    case ResponseKind::Leave:
      logger()->info("[media_room] the media room ended the session (reason {})",
                     static_cast<int>(r.leave.reason));
      break;
    default:
      break;
  }
  if (r.kind != ResponseKind::Pong && r.kind != ResponseKind::PongResp) {
    push_event(response_name(r));
  }
}

void MediaRoom::on_closed() {
  {
    std::lock_guard lock(pc_mutex_);
    signal_open_ = false;
  }
  pc_changed_.notify_all();
  if (on_join_) on_join_(make_error("could not establish signal connection: closed"));
  if (on_answer_) {
    auto done = std::move(on_answer_);
    on_answer_ = nullptr;
    done(make_error("signal connection closed"));
  }
  auto waiting = std::move(on_published_);
  on_published_.clear();
  for (auto& [cid, done] : waiting) done(make_error("signal connection closed"));
  auto closed = std::move(on_ws_closed_);
  for (auto& fn : closed) fn();
  push_event("disconnected");
  end_events();
}

Result<void> MediaRoom::add_branch(MediaTrack& track, const nc::PublishOptions& options,
                                   std::string& codec) {
  const auto make = [](const char* factory) { return gst_element_factory_make(factory, nullptr); };
  std::vector<GstElement*> chain;
  GstElement* appsrc = make("appsrc");
  chain.push_back(appsrc);
  GstCaps* rtp_caps = nullptr;
  GstElement* pay = nullptr;
  if (track.video) {
    const auto& v = *track.video;
    const double fps = options.video_encoding ? options.video_encoding->max_framerate : 30.0;
    const int rate = std::max(1, static_cast<int>(fps));
    const std::uint64_t bitrate = options.video_encoding && options.video_encoding->max_bitrate > 0
                                      ? options.video_encoding->max_bitrate
                                      : 2'000'000;
    GstCaps* raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                       G_TYPE_INT, static_cast<int>(v.encoded_width()), "height",
                                       G_TYPE_INT, static_cast<int>(v.encoded_height()),
                                       "framerate", GST_TYPE_FRACTION, rate, 1, nullptr);
    // Two frames at most wait for the encoder; older ones are dropped so the pump never blocks.
    g_object_set(appsrc, "caps", raw, "is-live", TRUE, "do-timestamp", TRUE, "format",
                 GST_FORMAT_TIME, "max-buffers", static_cast<guint64>(2), "leaky-type",
                 2 /* downstream: drop the oldest */, nullptr);
    gst_caps_unref(raw);
    chain.push_back(make("videoconvert"));
    chain.push_back(make("queue"));
    const std::string wanted = options.video_codec.value_or("vp8");
    const bool h264 = wanted == "h264" && (has_element("x264enc") || has_element("openh264enc"));
    if (h264) {
      codec = "h264";
      GstElement* enc = nullptr;
      if (has_element("x264enc")) {
        enc = make("x264enc");
        gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
        g_object_set(enc, "bitrate", static_cast<guint>(std::max<std::uint64_t>(bitrate / 1000, 1)),
                     "key-int-max", static_cast<guint>(rate * 2), nullptr);
      } else {
        enc = make("openh264enc");
        g_object_set(enc, "bitrate", static_cast<guint>(bitrate), nullptr);
      }
      chain.push_back(enc);
      GstElement* profile = make("capsfilter");
      GstCaps* pc = gst_caps_from_string("video/x-h264,profile=constrained-baseline");
      g_object_set(profile, "caps", pc, nullptr);
      gst_caps_unref(pc);
      chain.push_back(profile);
      pay = make("rtph264pay");
      g_object_set(pay, "config-interval", -1, "pt", kH264Payload, nullptr);
      gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
      chain.push_back(pay);
      rtp_caps = gst_caps_from_string(
          "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
          "packetization-mode=(string)1,rtcp-fb-nack-pli=(boolean)true");
      gst_caps_set_simple(rtp_caps, "payload", G_TYPE_INT, kH264Payload, nullptr);
    } else {
      codec = "vp8";
      GstElement* enc = make("vp8enc");
      g_object_set(enc, "deadline", static_cast<gint64>(1), "cpu-used", 8, "target-bitrate",
                   static_cast<int>(std::min<std::uint64_t>(bitrate, 1'000'000'000)),
                   "keyframe-max-dist", rate * 2, "end-usage", 1 /* cbr */, nullptr);
      chain.push_back(enc);
      pay = make("rtpvp8pay");
      g_object_set(pay, "pt", kVp8Payload, nullptr);
      chain.push_back(pay);
      rtp_caps = gst_caps_from_string(
          "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
          "rtcp-fb-nack-pli=(boolean)true");
      gst_caps_set_simple(rtp_caps, "payload", G_TYPE_INT, kVp8Payload, nullptr);
    }
  } else {
    const auto& a = *track.audio;
    codec = "opus";
    GstCaps* raw = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                       G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                       static_cast<int>(a.rate()), "channels", G_TYPE_INT,
                                       static_cast<int>(a.channels()), nullptr);
    const guint64 queue_bytes = static_cast<guint64>(a.rate()) * a.channels() * 2 *
                                std::max<std::uint32_t>(a.queue_ms(), 10) / 1000;
    g_object_set(appsrc, "caps", raw, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", TRUE,
                 "max-bytes", queue_bytes, nullptr);
    gst_caps_unref(raw);
    chain.push_back(make("audioconvert"));
    chain.push_back(make("audioresample"));
    chain.push_back(make("opusenc"));
    pay = make("rtpopuspay");
    g_object_set(pay, "pt", kOpusPayload, nullptr);
    chain.push_back(pay);
    rtp_caps = gst_caps_from_string(
        "application/"
        "x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2");
    gst_caps_set_simple(rtp_caps, "payload", G_TYPE_INT, kOpusPayload, nullptr);
  }
  GstElement* filter = make("capsfilter");
  chain.push_back(filter);
  if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
    for (GstElement* e : chain) {
      if (e) gst_object_unref(e);
    }
    gst_caps_unref(rtp_caps);
    return make_error("media engine unavailable: a " + codec + " element is missing");
  }
  // The stream's SSRC goes into the offer: the media room routes the packets by it.
  const guint ssrc = g_random_int();
  g_object_set(pay, "ssrc", ssrc, nullptr);
  gst_caps_set_simple(rtp_caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
  g_object_set(filter, "caps", rtp_caps, nullptr);
  gst_caps_unref(rtp_caps);
  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return make_error("media engine: cannot link the " + codec + " branch");
    }
  }
  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  GstPad* src = gst_element_get_static_pad(filter, "src");
  const bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  gst_object_unref(src);
  if (sink) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                   nullptr);
      gst_object_unref(transceiver);
    }
    gst_object_unref(sink);
  }
  if (!linked) return make_error("media engine: cannot attach the " + codec + " branch");
  for (GstElement* e : chain) gst_element_sync_state_with_parent(e);
  if (track.video) {
    track.video->feed.bind(appsrc);
  } else {
    track.audio->feed.bind(appsrc);
  }
  return {};
}

void MediaRoom::negotiate(std::function<void(Result<void>)> done) {
  on_answer_ = std::move(done);
  answered_ = false;
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* self = static_cast<MediaRoom*>(d);
        self->loop()->post([self, p] { self->on_offer_created(p); });
      },
      this, nullptr);
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
}

void MediaRoom::on_offer_created(GstPromise* promise) {
  if (!webrtc_) {  // closed meanwhile
    gst_promise_unref(promise);
    return;
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  if (reply)
    gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  gst_promise_unref(promise);
  if (!offer) {
    if (on_answer_) {
      auto done = std::move(on_answer_);
      on_answer_ = nullptr;
      done(make_error("media engine: no offer"));
    }
    return;
  }
  GstPromise* set = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-local-description", offer, set);
  gst_promise_wait(set);
  gst_promise_unref(set);
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  const std::string sdp = bundled_sections_with_port(text);
  g_free(text);
  gst_webrtc_session_description_free(offer);
  local_mids_ = section_mids(sdp);
  SignalRequest req;
  req.offer = SessionDescription{"offer", sdp, ++offer_id_};
  send(req);
}

std::string MediaRoom::wait_connected(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(pc_mutex_);
  const auto settled = [&] {
    return pc_gone_ || !signal_open_ || pc_state_ == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED ||
           pc_state_ == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
           pc_state_ == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED;
  };
  if (!pc_changed_.wait_until(lock, deadline, settled)) return "timed out";
  if (pc_gone_) return "closed";
  if (!signal_open_) return "lost its signal connection";
  switch (pc_state_) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return "connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return "failed";
    default:
      return "closed";
  }
}

Result<void> MediaRoom::publish_track(const std::shared_ptr<nc::LocalTrack>& local,
                                      const nc::PublishOptions& options) {
  auto track = std::dynamic_pointer_cast<MediaTrack>(local);
  if (!track || (!track->video && !track->audio)) {
    return make_error("failed to publish track: not a track of this client");
  }
  {
    std::lock_guard lock(close_mutex_);
    if (closed_ || !loop_) return make_error("failed to publish track: the room is closed");
  }
  if (!signal_open_) return make_error("failed to publish track: signal connection closed");

  const auto& perm = join_.participant;
  const TrackSource source = [&] {
    switch (options.source) {
      case nc::TrackSource::Camera:
        return TrackSource::Camera;
      case nc::TrackSource::Microphone:
        return TrackSource::Microphone;
      case nc::TrackSource::ScreenShare:
        return TrackSource::ScreenShare;
      case nc::TrackSource::ScreenShareAudio:
        return TrackSource::ScreenShareAudio;
    }
    return TrackSource::Unknown;
  }();
  const bool allowed = perm.can_publish &&
                       (perm.can_publish_sources.empty() ||
                        std::find(perm.can_publish_sources.begin(), perm.can_publish_sources.end(),
                                  source) != perm.can_publish_sources.end());
  if (!allowed) return make_error("failed to publish track, insufficient permissions");

  auto published = std::make_shared<std::promise<Result<void>>>();
  auto published_future = published->get_future();
  loop()->post([this, track, options, source, published] {
    std::string codec;
    if (auto r = add_branch(*track, options, codec); !r.ok()) {
      published->set_value(std::move(r));
      return;
    }
    AddTrackRequest add;
    add.cid = "TR_kavro_" + std::to_string(++next_cid_);
    add.name = track->name();
    add.source = source;
    if (track->video) {
      add.type = TrackType::Video;
      add.width = track->video->encoded_width();
      add.height = track->video->encoded_height();
      const std::uint64_t bitrate =
          options.video_encoding ? options.video_encoding->max_bitrate : 0;
      add.layers = {
          VideoLayer{VideoQuality::High, add.width, add.height,
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(bitrate, UINT32_MAX))}};
      add.simulcast_codecs = {SimulcastCodec{codec, add.cid}};
    } else {
      add.type = TrackType::Audio;
      add.stereo = track->audio->channels() == 2;
      add.disable_dtx = true;
    }
    published_[add.cid] = track;
    const std::string name = add.name;
    on_published_[add.cid] = [this, published, name, codec](Result<TrackInfo> info) {
      if (!info.ok()) {
        published->set_value(make_error("failed to publish track: " + info.error()));
        return;
      }
      logger()->info("[media_room] track {} published as {} ({})", name, info->sid, codec);
      negotiate([published](Result<void> r) { published->set_value(std::move(r)); });
    };
    SignalRequest req;
    req.add_track = add;
    send(req);
  });
  auto r = wait_for(published_future, kPublishTimeout, "failed to publish track: the publication");
  if (!r.ok()) return r;

  // The track counts as published once media can flow.
  const std::string state = wait_connected(std::chrono::steady_clock::now() + kPublishTimeout);
  if (state == "connected") return {};
  return make_error("failed to publish track: the media connection " + state);
}

void MediaRoom::teardown() {
  if (ping_timer_) loop()->cancel(ping_timer_);
  ping_timer_ = 0;
  for (auto& [cid, track] : published_) {
    if (track->video) track->video->feed.bind(nullptr);
    if (track->audio) track->audio->feed.bind(nullptr);
  }
  published_.clear();
  // Whoever still waits for the room hears that it is gone.
  {
    std::lock_guard lock(pc_mutex_);
    pc_gone_ = true;
  }
  pc_changed_.notify_all();
  if (on_answer_) {
    auto done = std::move(on_answer_);
    on_answer_ = nullptr;
    done(make_error("the room is closed"));
  }
  auto waiting = std::move(on_published_);
  on_published_.clear();
  for (auto& [cid, done] : waiting) done(make_error("the room is closed"));
  if (pipeline_) {
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  pipeline_ = nullptr;
  webrtc_ = nullptr;
  if (ws_) {
    g_signal_handlers_disconnect_by_data(ws_, this);
    g_object_unref(ws_);
  }
  ws_ = nullptr;
  if (session_) {
    soup_session_abort(session_);
    g_object_unref(session_);
  }
  session_ = nullptr;
  on_join_ = nullptr;
  on_answer_ = nullptr;
  on_published_.clear();
}

Result<void> MediaRoom::close() {
  std::lock_guard lock(close_mutex_);
  if (closed_) return {};
  closed_ = true;
  if (loop_) {
    std::promise<void> done;
    auto done_future = done.get_future();
    loop()->post([this, &done] {
      // The leave goes out and the socket closes with a close frame; the rest is torn down once
      // the server has closed its side (or after a second).
      if (ws_ && soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN) {
        SignalRequest leave;
        leave.leave =
            LeaveRequest{false, DisconnectReason::ClientInitiated, LeaveAction::Disconnect};
        send(leave);
        auto finished = std::make_shared<bool>(false);
        auto finish = [this, finished, &done] {
          if (*finished) return;
          *finished = true;
          teardown();
          done.set_value();
        };
        on_ws_closed_.push_back(finish);
        soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        loop()->every(1000ms, [finish] {
          finish();
          return false;
        });
      } else {
        teardown();
        done.set_value();
      }
    });
    if (done_future.wait_for(kCloseTimeout) != std::future_status::ready) {
      logger()->warn("[media_room] the room did not close in time");
    }
    // The loop object stays until the room goes: late callbacks of the media engine may still
    // try to post to it, which it then ignores.
    loop_->stop();
  }
  end_events();
  logger()->info("[media_room] left {}", join_.room_name);
  return {};
}

// ---- the client ----

class MediaRoomClient final : public nc::RoomClient {
 public:
  Result<nc::ConnectedRoom> connect(const std::string& url, const std::string& token) override {
    init_gstreamer();
    for (const char* e : {"webrtcbin", "appsrc", "opusenc", "rtpopuspay"}) {
      if (!has_element(e)) {
        return make_error(std::string("media engine unavailable: ") + e + " is missing");
      }
    }
    auto room = std::make_shared<MediaRoom>();
    if (auto r = room->connect(url, token); !r.ok()) return Error{r.error()};
    return nc::ConnectedRoom{room, std::make_unique<MediaRoomEvents>(room)};
  }

  std::shared_ptr<nc::VideoSource> create_video_source(std::uint32_t width, std::uint32_t height,
                                                       bool /*screencast*/) override {
    return std::make_shared<MediaVideoSource>(width, height);
  }

  std::shared_ptr<nc::LocalTrack> create_video_track(
      const std::string& name, std::shared_ptr<nc::VideoSource> source) override {
    return std::make_shared<MediaTrack>(name, std::dynamic_pointer_cast<MediaVideoSource>(source));
  }

  std::shared_ptr<nc::AudioSource> create_audio_source(const nc::AudioSourceOptions& /*options*/,
                                                       std::uint32_t sample_rate,
                                                       std::uint32_t channels,
                                                       std::uint32_t queue_ms) override {
    return std::make_shared<MediaAudioSource>(sample_rate, channels, queue_ms);
  }

  std::shared_ptr<nc::LocalTrack> create_audio_track(
      const std::string& name, std::shared_ptr<nc::AudioSource> source) override {
    return std::make_shared<MediaTrack>(name, std::dynamic_pointer_cast<MediaAudioSource>(source));
  }
};

}  // namespace

std::unique_ptr<native_capture::RoomClient> make_media_room_client() {
  return std::make_unique<MediaRoomClient>();
}

}  // namespace kavro::media_room
