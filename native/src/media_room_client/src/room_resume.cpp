// A lost signal connection brought back, on the loop thread: the socket is opened again as a
// resume of this participant, so the server keeps it and its tracks, and the media goes on over
// the peer connection meanwhile. Attempts follow each other with growing waits for as long as the
// server keeps a departed participant; the room is lost when the server refuses or ends the
// session, or when that window closes without a resume.

#include <algorithm>
#include <array>

#include "media_room.hpp"

namespace kavro::media_room::detail {
namespace {

using namespace std::chrono_literals;

// How long a lost signal connection may take to come back when the server names no departure
// window of its own (it keeps a dropped participant that long).
constexpr auto kResumeWindow = 10s;
// The waits before the resume attempts after a drop, as the protocol's own client keeps them; the
// last one repeats until the departure window closes.
constexpr std::array<std::chrono::milliseconds, 6> kResumeBackoff = {0ms,    300ms,  1200ms,
                                                                     2700ms, 4800ms, 7000ms};
// One handshake of a resume that hangs (a network that swallows it) gives way to the next.
constexpr auto kResumeAttemptTimeout = 5s;

}  // namespace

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

}  // namespace kavro::media_room::detail
