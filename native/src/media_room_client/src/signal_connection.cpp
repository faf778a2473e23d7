// The room's signal connection on the loop thread: the socket taken as the connection, the
// requests sent over it, each message of the server handed to its job, the candidates the server
// trickles, and a closed socket (which a resume follows unless the room is over). The event queue
// the share drains is filled from any thread and read on the share's event thread.

#include <utility>

#include "media_room.hpp"
#include "room_address.hpp"

namespace kavro::media_room::detail {

std::optional<std::string> MediaRoom::next_event() {
  std::unique_lock lock(events_mutex_);
  events_changed_.wait(lock, [&] { return !events_.empty() || events_ended_; });
  if (events_.empty()) return std::nullopt;
  std::string e = std::move(events_.front());
  events_.pop_front();
  return e;
}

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
      on_answer(r.description);
      break;
    case ResponseKind::TrackPublished:
      on_track_published(r.track_published);
      break;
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
  finish_negotiation(make_error("signal connection closed"));
  fail_publications("signal connection closed");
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

}  // namespace kavro::media_room::detail
