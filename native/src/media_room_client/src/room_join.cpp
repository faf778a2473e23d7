// Joining a room and leaving it. connect and close run on the caller's thread: each posts its work
// to the room's loop thread and waits for it. The join opens the signal connection, waits for the
// join answer and builds the publishing pipeline with its ping timer; the leave sends the leave
// request, closes the socket and tears everything down on the loop.

#include <future>
#include <memory>
#include <utility>

#include "media_room.hpp"
#include "room_address.hpp"

namespace kavro::media_room::detail {
namespace {

using namespace std::chrono_literals;

constexpr auto kJoinTimeout = 15s;
constexpr auto kCloseTimeout = 5s;

// Giving up does not cancel the posted work, which may still fulfil its promise later.
Result<void> wait_for(std::future<Result<void>>& f, std::chrono::seconds timeout,
                      const std::string& what) {
  if (f.wait_for(timeout) != std::future_status::ready) return make_error(what + " timed out");
  return f.get();
}

}  // namespace

// Runs in two steps on the loop thread, first the signal join and then the media set-up, each with
// its own time limit. Once the loop exists, every failure goes through close(), so a failed
// connect leaves no thread or socket behind.
Result<void> MediaRoom::connect(const std::string& url, const std::string& token) {
  const auto target = signal_url(url, token);
  if (!target) return make_error("could not establish signal connection: invalid URL " + url);
  ws_url_ = url;
  ws_target_ = *target;
  loopback_ = loopback_host(url);
  loop_ = std::make_unique<LoopThread>();

  // Shared with the loop's callbacks, because an answer may still come after this call has timed
  // out and returned.
  auto joined = std::make_shared<std::promise<Result<void>>>();
  auto joined_future = joined->get_future();
  const std::string ws_target = *target;
  std::string validate = http_of(ws_target);
  // Only the path changes; the query with the token stays, so the server judges the same token.
  // signal_url has put /rtc? into the address, so the search finds it.
  validate.replace(validate.find("/rtc?"), 5, "/rtc/validate?");

  loop()->post([this, joined, ws_target, validate] {
    bool answered = false;
    // The first result wins. A promise can be set only once, and a second set_value would throw on
    // the loop thread.
    on_join_ = [joined, answered](Result<void> r) mutable {
      if (answered) return;
      answered = true;
      joined->set_value(std::move(r));
    };
    open_signal(ws_target, validate);
  });

  // on_join_ has to be called within this time, with the server's join or with an error. close()
  // then clears on_join_ on the loop.
  if (joined_future.wait_for(kJoinTimeout) != std::future_status::ready) {
    (void)close();
    return make_error("could not establish signal connection: timed out");
  }
  auto r = joined_future.get();
  if (!r.ok()) {
    (void)close();
    return r;
  }

  // The set-up comes second because it reads the ICE servers and the ping interval from join_.
  auto built = std::make_shared<std::promise<Result<void>>>();
  auto built_future = built->get_future();
  loop()->post([this, built] { built->set_value(build_publisher()); });
  auto b = wait_for(built_future, kJoinTimeout, "media set-up");
  if (!b.ok()) {
    (void)close();
    return b;
  }
  logger()->info("[media_room] joined {} as {}", join_.room_name, join_.participant.identity);
  return {};
}

// Starts the handshake and returns at once; the outcome arrives in the callback on the loop.
// Success hands the socket to attach_socket, failure goes to explain_refusal, and neither path
// blocks the loop.
void MediaRoom::open_signal(const std::string& target, const std::string& validate) {
  session_ = soup_session_new();
  SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, target.c_str());
  if (!msg) {
    on_join_(make_error("could not establish signal connection: invalid URL"));
    return;
  }
  // Holds what the callback needs after this function has returned. The callback takes ownership
  // and frees it on each of its paths.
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
          self->explain_refusal(ctx->validate, err.text());
          return;
        }
        // teardown clears session_, which is how a late handshake learns that the room is gone.
        // The new socket belongs to nobody yet, so it is closed and released here.
        if (!self->session_) {  // closed while the handshake ran
          soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
          g_object_unref(ws);
          return;
        }
        self->attach_socket(ws);
      },
      new Ctx{this, validate});
  g_object_unref(msg);
}

// As the web client does: the server's validation answer names the reason.
void MediaRoom::explain_refusal(const std::string& validate, const std::string& fallback) {
  SoupMessage* check = soup_message_new(SOUP_METHOD_GET, validate.c_str());
  // With no session left to ask, the handshake's own error is all there is to report, and only if
  // somebody still waits for the join.
  if (!check || !session_) {
    if (on_join_) on_join_(make_error("could not establish signal connection: " + fallback));
    if (check) g_object_unref(check);
    return;
  }
  auto* why = new std::pair<MediaRoom*, std::string>(this, fallback);
  soup_session_send_and_read_async(
      session_, check, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        std::unique_ptr<std::pair<MediaRoom*, std::string>> w(
            static_cast<std::pair<MediaRoom*, std::string>*>(d));
        GErrorText e;
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(src), res, &e.error);
        std::string text = w->second;
        if (body) {
          gsize n = 0;
          const auto* p = static_cast<const char*>(g_bytes_get_data(body, &n));
          // Only a short answer is taken as the reason. An empty body, or one of 1024 bytes or
          // more such as a whole error page, leaves the handshake error in place.
          if (n > 0 && n < 1024) text = std::string(p, n);
          g_bytes_unref(body);
        }
        // A close meanwhile (connect gave up waiting) has let go of the waiter.
        if (w->first->on_join_) {
          w->first->on_join_(make_error("could not establish signal connection: " + text));
        }
      },
      why);
  g_object_unref(check);
}

// Must run on the loop thread, after the join. Signal handlers and connection settings are put in
// place before the pipeline starts, so that no early state change or candidate is missed.
Result<void> MediaRoom::build_publisher() {
  pipeline_ = gst_pipeline_new("media-room");
  webrtc_ = gst_element_factory_make("webrtcbin", "publisher");
  if (!pipeline_ || !webrtc_) return make_error("media engine unavailable: webrtcbin is missing");
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (loopback_) restrict_to_loopback(webrtc_);
  apply_ice_servers(webrtc_, join_.ice_servers);
  g_signal_connect(webrtc_, "notify::connection-state",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer d) {
                     auto* self = static_cast<MediaRoom*>(d);
                     GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                     g_object_get(object, "connection-state", &state, nullptr);
                     {
                       // The signal may come from a thread of webrtcbin, so the state is written
                       // under the lock that its waiters use. They are woken after the lock is
                       // released.
                       std::lock_guard lock(self->pc_mutex_);
                       self->pc_state_ = state;
                     }
                     self->pc_changed_.notify_all();
                   }),
                   this);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // Our candidates wait for the answer to the offer they belong to.
  g_signal_connect(
      webrtc_, "on-ice-candidate",
      G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer d) {
        auto* self = static_cast<MediaRoom*>(d);
        std::string c = candidate ? candidate : "";
        // Candidates come from a media thread. Posting them keeps answered_, local_mids_ and the
        // pending list on the loop thread, so these need no lock here.
        self->loop()->post([self, mline, c] {
          std::string init = local_candidate(mline, c, self->local_mids_);
          if (self->answered_) {
            SignalRequest req;
            req.trickle = TrickleRequest{std::move(init), SignalTarget::Publisher, false};
            self->send(req);
          } else {
            self->pending_candidates_.push_back(std::move(init));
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
        // Keeps the watch alive, so later errors are reported too. An error does not stop the room
        // by itself.
        return G_SOURCE_CONTINUE;
      },
      this);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return make_error("media engine unavailable: the pipeline does not start");
  }
  // An offer from the server may come before the pipeline exists; it is kept and answered now. It
  // is copied and cleared first, so it is answered once.
  if (pending_offer_) {
    const SessionDescription offer = *pending_offer_;
    pending_offer_.reset();
    answer_subscriber(offer);
  }
  // A server that names no interval, or a negative one, gets a ping every 5 seconds.
  const int interval = join_.ping_interval > 0 ? join_.ping_interval : 5;
  ping_timer_ = loop()->every(std::chrono::seconds(interval), [this] {
    SignalRequest ping;
    ping.ping_req = Ping{std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count(),
                         0};
    send(ping);
    // true keeps the timer running until teardown cancels it.
    return true;
  });
  return {};
}

// Runs on the loop thread and also copes with a room that was only partly built. Sources are
// unbound first so that no new frames enter, then waiters are released, and only then do the
// pipeline and the socket go.
void MediaRoom::teardown() {
  if (ping_timer_) loop()->cancel(ping_timer_);
  ping_timer_ = 0;
  resuming_ = false;
  end_resume_attempt();
  // The feeds hold references to the appsrcs. Once unbound, the sources drop their frames, though
  // the share may still hold them.
  for (auto& [cid, track] : published_) {
    if (track->video) track->video->feed.bind(nullptr);
    if (track->audio) track->audio->feed.bind(nullptr);
  }
  published_.clear();
  // Whoever still waits for the room hears that it is gone.
  {
    // Set under the lock, so a thread between its check and its wait cannot miss the wake-up
    // below.
    std::lock_guard lock(pc_mutex_);
    pc_gone_ = true;
  }
  pc_changed_.notify_all();
  finish_negotiation(make_error("the room is closed"));
  fail_publications("the room is closed");
  if (pipeline_) {
    // The handlers carry a raw pointer to this room, so they are disconnected before the state
    // change, which can itself emit signals.
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    if (subscriber_) g_signal_handlers_disconnect_by_data(subscriber_, this);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  pipeline_ = nullptr;
  // The pipeline owned this element, so it only needs to be forgotten.
  webrtc_ = nullptr;
  subscriber_ = nullptr;
  if (ws_) {
    g_signal_handlers_disconnect_by_data(ws_, this);
    g_object_unref(ws_);
  }
  ws_ = nullptr;
  if (session_) {
    // Ends requests still under way. Their callbacks may run later and then find session_ and
    // on_join_ empty.
    soup_session_abort(session_);
    g_object_unref(session_);
  }
  session_ = nullptr;
  on_join_ = nullptr;
  on_answer_ = nullptr;
  on_published_.clear();
}

// May be called more than once: the lock makes a second caller wait for the first, and it then
// returns without doing anything. The result is a success even when the time limit passes, which
// is only logged.
Result<void> MediaRoom::close() {
  std::lock_guard lock(close_mutex_);
  if (closed_) return {};
  closed_ = true;
  // There is no loop if connect was never called or refused the URL, and then there is nothing to
  // tear down.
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
        // finish is copied into both the socket's close list and the timer, and whichever comes
        // second must do nothing. The shared flag sees to that, as a second set_value would throw.
        auto finished = std::make_shared<bool>(false);
        auto finish = [this, finished, &done] {
          if (*finished) return;
          *finished = true;
          teardown();
          done.set_value();
        };
        // Registered before the close starts, so the server's reply cannot slip past it.
        on_ws_closed_.push_back(finish);
        soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        // Returning false makes this timer fire once. One second fits well within the 5 seconds
        // the caller waits, so a silent server does not make the leave time out.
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

}  // namespace kavro::media_room::detail
