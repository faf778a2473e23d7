#include "kavro/media_room_client/media_room_client.hpp"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <libsoup/soup.h>
#include <nice/agent.h>

#include <algorithm>
#include <array>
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

#include "gst_support.hpp"
#include "ice_servers.hpp"
#include "media_sources.hpp"
#include "publish_branch.hpp"
#include "signal_messages.hpp"

namespace kavro::media_room {
namespace {

namespace nc = kavro::native_capture;
using namespace std::chrono_literals;

constexpr auto kJoinTimeout = 15s;
constexpr auto kPublishTimeout = 15s;
constexpr auto kCloseTimeout = 5s;
// How long a lost signal connection may take to come back when the server names no departure
// window of its own (it keeps a dropped participant that long).
constexpr auto kResumeWindow = 10s;
// The waits before the resume attempts after a drop, as the protocol's own client keeps them; the
// last one repeats until the departure window closes.
constexpr std::array<std::chrono::milliseconds, 6> kResumeBackoff = {0ms,    300ms,  1200ms,
                                                                     2700ms, 4800ms, 7000ms};
// One handshake of a resume that hangs (a network that swallows it) gives way to the next.
constexpr auto kResumeAttemptTimeout = 5s;
using detail::GErrorText;
using detail::logger;
using detail::LoopThread;
using detail::MediaAudioSource;
using detail::MediaTrack;
using detail::MediaVideoSource;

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

// The join's STUN and TURN servers for a peer connection (their credentials are never logged).
void apply_ice_servers(GstElement* webrtc, const std::vector<IceServer>& servers) {
  const detail::GstIceServers gst = detail::gst_ice_servers(servers);
  if (gst.stun) g_object_set(webrtc, "stun-server", gst.stun->c_str(), nullptr);
  for (const std::string& turn : gst.turn) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
    if (!added) logger()->warn("[media_room] a TURN server of the room was not taken");
  }
}

// A trickled candidate of the server: its media section and its line.
struct RemoteCandidate {
  guint mline = 0;
  std::string candidate;
};

// Nothing for the end-of-candidates mark and for what cannot be read; a candidate that names only
// its section's mid is placed by the mids of the description it belongs to.
std::optional<RemoteCandidate> remote_candidate(const std::string& init,
                                                const std::vector<std::string>& mids) {
  const nlohmann::json j = nlohmann::json::parse(init, nullptr, false);
  if (!j.is_object() || !j.contains("candidate") || !j["candidate"].is_string())
    return std::nullopt;
  RemoteCandidate c;
  c.candidate = j["candidate"].get<std::string>();
  if (c.candidate.empty()) return std::nullopt;
  if (j.contains("sdpMLineIndex") && j["sdpMLineIndex"].is_number_unsigned()) {
    c.mline = j["sdpMLineIndex"].get<guint>();
  } else if (j.contains("sdpMid") && j["sdpMid"].is_string()) {
    const auto it = std::find(mids.begin(), mids.end(), j["sdpMid"].get<std::string>());
    if (it == mids.end()) return std::nullopt;
    c.mline = static_cast<guint>(it - mids.begin());
  }
  return c;
}

// Sets a description on a webrtcbin and waits for it; the engine's error text when refused.
std::optional<std::string> set_description(GstElement* webrtc, const char* which,
                                           GstWebRTCSDPType type, const std::string& sdp_text) {
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(sdp_text.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return "unreadable description";
  }
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, sdp);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, which, description, promise);
  gst_promise_wait(promise);
  const GstStructure* reply = gst_promise_get_reply(promise);
  std::optional<std::string> failed;
  if (reply && gst_structure_has_field(reply, "error")) {
    GErrorText e;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &e.error, nullptr);
    failed = e.text();
  }
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(description);
  return failed;
}

Result<void> wait_for(std::future<Result<void>>& f, std::chrono::seconds timeout,
                      const std::string& what) {
  if (f.wait_for(timeout) != std::future_status::ready) return make_error(what + " timed out");
  return f.get();
}

// The two halves of a publication: the server's TrackPublished and the answer to the offer that
// carries the track. A refusal of either ends the wait at once.
class PublicationWait {
 public:
  void published(Result<void> r) { settle(published_, std::move(r)); }
  void negotiated(Result<void> r) { settle(negotiated_, std::move(r)); }

  Result<void> wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const auto failed = [](const std::optional<Result<void>>& r) { return r && !r->ok(); };
    const auto settled = [&] {
      return failed(published_) || failed(negotiated_) || (published_ && negotiated_);
    };
    if (!changed_.wait_until(lock, deadline, settled)) {
      return make_error("failed to publish track: the publication timed out");
    }
    if (failed(published_)) return *published_;
    if (failed(negotiated_)) return *negotiated_;
    return {};
  }

 private:
  void settle(std::optional<Result<void>>& slot, Result<void> r) {
    {
      std::lock_guard lock(mutex_);
      if (slot) return;
      slot = std::move(r);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<void>> published_;   // guarded by mutex_
  std::optional<Result<void>> negotiated_;  // guarded by mutex_
};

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
  void attach_socket(SoupWebsocketConnection* ws);
  void on_trickle(const TrickleRequest& trickle);
  // The server refused the track `cid`: its publication, still waiting, fails with `why`.
  void refuse_track(const std::string& cid, const std::string& why);
  void answer_subscriber(const SessionDescription& offer);
  void make_subscriber();
  void resume();
  void try_resume();
  void resume_failed(const std::string& why);
  void end_resume_attempt();
  void resumed();
  void lose(const std::string& why);
  void send(const SignalRequest& request);
  void push_event(std::string name);
  void end_events();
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
  std::string negotiating_cid_;  // the track whose offer waits for its answer
  std::vector<std::string> local_mids_;
  std::vector<std::string> pending_candidates_;  // sent once the answer is in
  bool answered_ = false;
  std::string ws_target_;  // the signal URL of the join; a resume adds to it
  bool closing_ = false;   // our own close is under way: a closed socket is no loss
  bool joined_ = false;    // the join answer has come
  bool resuming_ = false;
  bool lost_ = false;                      // the room ended by itself: nothing is resumed any more
  guint resume_timer_ = 0;                 // the next attempt, or the running one's time-out
  GCancellable* resume_cancel_ = nullptr;  // the running attempt's handshake
  std::size_t resume_attempt_ = 0;
  std::chrono::steady_clock::time_point resume_deadline_;  // the departure window's end
  // The server's trickled candidates, added once the description they belong to is set.
  bool publisher_described_ = false;
  std::vector<RemoteCandidate> pending_publisher_;
  GstElement* subscriber_ = nullptr;  // answers the server's offers; receives nothing
  bool subscriber_described_ = false;
  std::vector<std::string> subscriber_mids_;
  std::vector<RemoteCandidate> pending_subscriber_;
  std::optional<SessionDescription> pending_offer_;  // came before the pipeline was built
  std::uint32_t offer_id_ = 0;
  std::vector<std::function<void()>> on_ws_closed_;
  JoinResponse join_;  // written once before connect answers, read-only afterwards
  int next_cid_ = 0;
  std::map<std::string, std::shared_ptr<MediaTrack>> published_;  // by cid

  std::mutex pc_mutex_;
  std::condition_variable pc_changed_;
  GstWebRTCPeerConnectionState pc_state_ = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;  // pc_mutex_
  bool pc_gone_ = false;                                                          // pc_mutex_
  bool room_lost_ = false;                                                        // pc_mutex_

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

// Takes a connected socket as the room's signal connection.
void MediaRoom::attach_socket(SoupWebsocketConnection* ws) {
  ws_ = ws;
  {
    std::lock_guard lock(pc_mutex_);
    signal_open_ = true;
  }
  soup_websocket_connection_set_max_incoming_payload_size(ws, 4 * 1024 * 1024);
  g_signal_connect(
      ws, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer d) {
        if (type != SOUP_WEBSOCKET_DATA_BINARY) return;
        gsize n = 0;
        const auto* p = static_cast<const char*>(g_bytes_get_data(message, &n));
        static_cast<MediaRoom*>(d)->on_message(std::string_view(p, n));
      }),
      this);
  g_signal_connect(ws, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer d) {
                     static_cast<MediaRoom*>(d)->on_closed();
                   }),
                   this);
}

Result<void> MediaRoom::connect(const std::string& url, const std::string& token) {
  const auto target = signal_url(url, token);
  if (!target) return make_error("could not establish signal connection: invalid URL " + url);
  ws_url_ = url;
  ws_target_ = *target;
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
              if (self->on_join_) {
                self->on_join_(make_error("could not establish signal connection: " + fallback));
              }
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
                  // A close meanwhile (connect gave up waiting) has let go of the waiter.
                  if (w->first->on_join_) {
                    w->first->on_join_(
                        make_error("could not establish signal connection: " + text));
                  }
                },
                why);
            g_object_unref(check);
            return;
          }
          if (!self->session_) {  // closed while the handshake ran
            soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            g_object_unref(ws);
            return;
          }
          self->attach_socket(ws);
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
    apply_ice_servers(webrtc_, join_.ice_servers);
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
    if (pending_offer_) {
      const SessionDescription offer = *pending_offer_;
      pending_offer_.reset();
      answer_subscriber(offer);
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
      joined_ = true;
      if (on_join_) on_join_({});
      break;
    case ResponseKind::Reconnect:
      if (resuming_) resumed();
      break;
    case ResponseKind::RefreshToken:
      // A session outlives its first token: the next resume presents the newest one.
      if (auto target = signal_url(ws_url_, r.refresh_token); target && !r.refresh_token.empty()) {
        ws_target_ = *target;
      }
      break;
    case ResponseKind::Trickle:
      on_trickle(r.trickle);
      break;
    case ResponseKind::RequestResponse:
      if (r.request_response.reason != 0 && !r.request_response.add_track_cid.empty()) {
        refuse_track(r.request_response.add_track_cid, r.request_response.message);
      }
      break;
    case ResponseKind::Answer:
      if (on_answer_) {
        auto done = std::move(on_answer_);
        on_answer_ = nullptr;
        if (auto failed = set_description(webrtc_, "set-remote-description",
                                          GST_WEBRTC_SDP_TYPE_ANSWER, r.description.sdp)) {
          done(make_error("the media room's answer was refused: " + *failed));
          break;
        }
        answered_ = true;
        publisher_described_ = true;
        for (const auto& c : pending_publisher_) {
          g_signal_emit_by_name(webrtc_, "add-ice-candidate", c.mline, c.candidate.c_str());
        }
        pending_publisher_.clear();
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
      // The subscriber side: nothing is subscribed, but a server that counts this connection
      // (subscriber_primary) needs it answered and connected.
      answer_subscriber(r.description);
      break;
    case ResponseKind::Leave:
      logger()->info("[media_room] the media room ended the session (reason {}, action {})",
                     static_cast<int>(r.leave.reason), static_cast<int>(r.leave.action));
      if (r.leave.action == LeaveAction::Resume && ws_) {
        // Asked to come back on a new signal connection: the socket's end starts the resume.
        soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      } else if (!closing_) {
        lose("the media room ended the session");
      }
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
  // A lost socket is let go at once (a resume brings a new one); our own close's socket goes with
  // the teardown.
  if (ws_ && !closing_) {
    g_signal_handlers_disconnect_by_data(ws_, this);
    g_object_unref(ws_);
    ws_ = nullptr;
  }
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
  if (closing_ || lost_ || !joined_ || !pipeline_) {
    end_events();
    return;
  }
  if (resuming_) {
    resume_failed("the signal connection closed before the resume was answered");
  } else {
    resume();
  }
}

// Opens the signal connection again as a resume of this participant: the server keeps it and its
// tracks, and the media goes on over the peer connection meanwhile. Attempts follow each other
// with growing waits for as long as the server keeps a departed participant; the room is lost when
// the server refuses or ends the session, or when the window closes without a resume.
void MediaRoom::resume() {
  if (resuming_ || closing_ || lost_) return;
  resuming_ = true;
  resume_attempt_ = 0;
  const auto window =
      join_.departure_timeout > 0
          ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::seconds(join_.departure_timeout))
          : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kResumeWindow);
  resume_deadline_ = std::chrono::steady_clock::now() + window;
  logger()->info("[media_room] signal connection lost, resuming");
  try_resume();
}

void MediaRoom::try_resume() {
  resume_timer_ = 0;
  if (!resuming_ || closing_ || lost_) return;
  char* sid = g_uri_escape_string(join_.participant.sid.c_str(), nullptr, FALSE);
  const std::string target = ws_target_ + "&reconnect=1&sid=" + sid;
  g_free(sid);
  SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, target.c_str());
  if (!msg || !session_) {
    if (msg) g_object_unref(msg);
    lose("the resume could not be sent");
    return;
  }
  ++resume_attempt_;
  resume_cancel_ = g_cancellable_new();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      resume_deadline_ - std::chrono::steady_clock::now());
  resume_timer_ = loop()->every(
      std::clamp<std::chrono::milliseconds>(left, 1ms, kResumeAttemptTimeout), [this] {
        resume_timer_ = 0;
        // The handshake's callback then counts the attempt as failed.
        if (resume_cancel_) g_cancellable_cancel(resume_cancel_);
        return false;
      });
  soup_session_websocket_connect_async(
      session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, resume_cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<MediaRoom*>(data);
        GErrorText err;
        SoupWebsocketConnection* ws =
            soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &err.error);
        if (!self->resuming_ || self->closing_ || self->lost_) {
          if (ws) {
            soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            g_object_unref(ws);
          }
          return;
        }
        self->end_resume_attempt();
        if (!ws) {
          const bool timed_out = g_error_matches(err.error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          self->resume_failed(timed_out ? std::string("the resume timed out")
                                        : "the resume was refused: " + err.text());
          return;
        }
        // The server answers a resume it takes with Reconnect, one it refuses with Leave; the
        // window's end bounds the wait for either.
        self->attach_socket(ws);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            self->resume_deadline_ - std::chrono::steady_clock::now());
        self->resume_timer_ = self->loop()->every(std::max(left, 1ms), [self] {
          self->resume_timer_ = 0;
          if (self->resuming_) self->lose("no answer to the resume");
          return false;
        });
      },
      this);
  g_object_unref(msg);
}

// The running attempt is over: its time-out and its handshake go.
void MediaRoom::end_resume_attempt() {
  if (resume_timer_) loop()->cancel(resume_timer_);
  resume_timer_ = 0;
  if (resume_cancel_) {
    g_cancellable_cancel(resume_cancel_);
    g_object_unref(resume_cancel_);
  }
  resume_cancel_ = nullptr;
}

// An attempt failed (the network still down, the server not answering): the next one follows its
// wait unless that would end past the departure window.
void MediaRoom::resume_failed(const std::string& why) {
  end_resume_attempt();
  const auto wait = kResumeBackoff[std::min(resume_attempt_, kResumeBackoff.size() - 1)];
  if (std::chrono::steady_clock::now() + wait >= resume_deadline_) {
    lose(why);
    return;
  }
  logger()->info("[media_room] resume attempt {} failed ({}); again in {} ms", resume_attempt_, why,
                 wait.count());
  resume_timer_ = loop()->every(std::max(wait, 1ms), [this] {
    try_resume();
    return false;
  });
}

void MediaRoom::resumed() {
  resuming_ = false;
  end_resume_attempt();
  logger()->info("[media_room] signal connection resumed");
  push_event("resumed");
}

// The room ended by itself: the share hears it as the stream's last event.
void MediaRoom::lose(const std::string& why) {
  if (closing_ || lost_) return;
  lost_ = true;
  {
    std::lock_guard lock(pc_mutex_);
    room_lost_ = true;
  }
  pc_changed_.notify_all();
  resuming_ = false;
  end_resume_attempt();
  logger()->warn("[media_room] the room is lost: {}", why);
  push_event(nc::kRoomLostEvent);
  end_events();
}

void MediaRoom::refuse_track(const std::string& cid, const std::string& why) {
  logger()->warn("[media_room] the media room refused track {}: {}", cid, why);
  const std::string text = why.empty() ? "refused by the media room" : why;
  if (auto it = on_published_.find(cid); it != on_published_.end()) {
    auto done = std::move(it->second);
    on_published_.erase(it);
    done(make_error(text));
    return;
  }
  if (cid == negotiating_cid_ && on_answer_) {
    auto done = std::move(on_answer_);
    on_answer_ = nullptr;
    done(make_error("failed to publish track: " + text));
  }
}

void MediaRoom::on_trickle(const TrickleRequest& trickle) {
  const bool publisher = trickle.target == SignalTarget::Publisher;
  auto candidate =
      remote_candidate(trickle.candidate_init, publisher ? local_mids_ : subscriber_mids_);
  if (!candidate) return;
  GstElement* pc = publisher ? webrtc_ : subscriber_;
  const bool described = publisher ? publisher_described_ : subscriber_described_;
  if (!pc || !described) {
    (publisher ? pending_publisher_ : pending_subscriber_).push_back(std::move(*candidate));
    return;
  }
  g_signal_emit_by_name(pc, "add-ice-candidate", candidate->mline, candidate->candidate.c_str());
}

void MediaRoom::make_subscriber() {
  subscriber_ = gst_element_factory_make("webrtcbin", "subscriber");
  if (!subscriber_) return;
  g_object_set(subscriber_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (loopback_) restrict_to_loopback(subscriber_);
  apply_ice_servers(subscriber_, join_.ice_servers);
  g_signal_connect(subscriber_, "on-ice-candidate",
                   G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer d) {
                     auto* self = static_cast<MediaRoom*>(d);
                     std::string c = candidate ? candidate : "";
                     self->loop()->post([self, mline, c] {
                       nlohmann::json init = {{"candidate", c}, {"sdpMLineIndex", mline}};
                       if (mline < self->subscriber_mids_.size()) {
                         init["sdpMid"] = self->subscriber_mids_[mline];
                       }
                       SignalRequest req;
                       req.trickle = TrickleRequest{init.dump(), SignalTarget::Subscriber, false};
                       self->send(req);
                     });
                   }),
                   this);
  // Nothing is subscribed; whatever arrives anyway is dropped.
  g_signal_connect(subscriber_, "pad-added",
                   G_CALLBACK(+[](GstElement* bin, GstPad* pad, gpointer) {
                     if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                     GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                     if (!sink) return;
                     g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                     GstObject* parent = gst_element_get_parent(bin);
                     gst_bin_add(GST_BIN(parent), sink);
                     gst_object_unref(parent);
                     gst_element_sync_state_with_parent(sink);
                     GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
                     gst_pad_link(pad, sinkpad);
                     gst_object_unref(sinkpad);
                   }),
                   this);
  gst_bin_add(GST_BIN(pipeline_), subscriber_);
  gst_element_sync_state_with_parent(subscriber_);
}

void MediaRoom::answer_subscriber(const SessionDescription& offer) {
  if (!pipeline_) {
    pending_offer_ = offer;
    return;
  }
  if (!subscriber_) make_subscriber();
  if (!subscriber_) {
    logger()->warn("[media_room] the subscriber side cannot be answered: webrtcbin is missing");
    return;
  }
  if (auto failed = set_description(subscriber_, "set-remote-description",
                                    GST_WEBRTC_SDP_TYPE_OFFER, offer.sdp)) {
    logger()->warn("[media_room] the media room's offer was refused: {}", *failed);
    return;
  }
  subscriber_mids_ = section_mids(offer.sdp);
  subscriber_described_ = true;
  for (const auto& c : pending_subscriber_) {
    g_signal_emit_by_name(subscriber_, "add-ice-candidate", c.mline, c.candidate.c_str());
  }
  pending_subscriber_.clear();
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(subscriber_, "create-answer", nullptr, promise);
  gst_promise_wait(promise);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* answer = nullptr;
  if (reply)
    gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
  gst_promise_unref(promise);
  if (!answer) {
    logger()->warn("[media_room] no answer to the media room's offer");
    return;
  }
  GstPromise* set = gst_promise_new();
  g_signal_emit_by_name(subscriber_, "set-local-description", answer, set);
  gst_promise_wait(set);
  gst_promise_unref(set);
  gchar* text = gst_sdp_message_as_text(answer->sdp);
  SignalRequest req;
  req.answer = SessionDescription{"answer", text, offer.id};
  g_free(text);
  gst_webrtc_session_description_free(answer);
  send(req);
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
  // A signal connection that drops meanwhile is waited out: the resume brings it back, and the
  // media connection does not need it. A room that is lost for good ends the wait.
  const auto settled = [&] {
    return pc_gone_ || room_lost_ || pc_state_ == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED ||
           pc_state_ == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
           pc_state_ == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED;
  };
  if (!pc_changed_.wait_until(lock, deadline, settled)) return "timed out";
  if (pc_gone_) return "closed";
  if (room_lost_) return "lost its signal connection";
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

  // A server that names the codecs it takes gets the offer at once, beside the add-track request,
  // as the protocol's own client does: such a server may answer the request (TrackPublished, or
  // its refusal) only once the offer is in. Otherwise the offer waits for TrackPublished.
  const bool offer_at_once = !join_.enabled_publish_codecs.empty();
  const auto deadline = std::chrono::steady_clock::now() + kPublishTimeout;
  auto wait = std::make_shared<PublicationWait>();
  loop()->post([this, track, options, source, wait, offer_at_once] {
    std::string codec;
    if (auto r = detail::add_publish_branch(pipeline_, webrtc_, *track, options, codec); !r.ok()) {
      wait->published(std::move(r));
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
    const auto negotiated = [wait](Result<void> r) { wait->negotiated(std::move(r)); };
    on_published_[add.cid] = [this, wait, name, codec, negotiated, offer_at_once,
                              cid = add.cid](Result<TrackInfo> info) {
      if (!info.ok()) {
        wait->published(make_error("failed to publish track: " + info.error()));
        return;
      }
      logger()->info("[media_room] track {} published as {} ({})", name, info->sid, codec);
      wait->published({});
      if (!offer_at_once) {
        negotiating_cid_ = cid;
        negotiate(negotiated);
      }
    };
    SignalRequest req;
    req.add_track = add;
    send(req);
    if (offer_at_once) {
      negotiating_cid_ = add.cid;
      negotiate(negotiated);
    }
  });
  if (auto r = wait->wait(deadline); !r.ok()) return r;

  // The track counts as published once media can flow.
  const std::string state = wait_connected(std::chrono::steady_clock::now() + kPublishTimeout);
  if (state == "connected") return {};
  return make_error("failed to publish track: the media connection " + state);
}

void MediaRoom::teardown() {
  if (ping_timer_) loop()->cancel(ping_timer_);
  ping_timer_ = 0;
  resuming_ = false;
  end_resume_attempt();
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
    if (subscriber_) g_signal_handlers_disconnect_by_data(subscriber_, this);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  pipeline_ = nullptr;
  webrtc_ = nullptr;
  subscriber_ = nullptr;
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
      closing_ = true;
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
    detail::init_gstreamer();
    for (const char* e : {"webrtcbin", "appsrc", "opusenc", "rtpopuspay"}) {
      if (!detail::has_element(e)) {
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
