#pragma once
// One joined room: its signal connection, its publishing peer connection and the subscriber side
// it answers. Its work is split by job: room_join.cpp (join and leave), signal_connection.cpp (the
// socket and its messages), room_resume.cpp (a lost socket brought back), subscriber_answer.cpp
// (the server's offers answered) and track_publishing.cpp (tracks added and negotiated).
//
// Threads: the room's loop thread (its LoopThread) runs every member function marked (loop) and
// alone touches the members marked (loop). connect, publish_track and close run on the caller's
// thread (any but the loop's): they post their work to the loop and wait for it. next_event runs
// on the share's event thread. The publisher's connection state comes from a webrtcbin thread.

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gst_support.hpp"
#include "media_sources.hpp"
#include "signal_messages.hpp"
#include "webrtc_support.hpp"

namespace kavro::media_room::detail {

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

  // Joins: the signal handshake, the join answer, then the publishing pipeline.
  Result<void> connect(const std::string& url, const std::string& token);
  Result<void> publish_track(const std::shared_ptr<nc::LocalTrack>& track,
                             const nc::PublishOptions& options) override;
  Result<void> close() override;

  // The next event's name; nothing once the stream has ended.
  std::optional<std::string> next_event();

 private:
  // ---- join and leave (room_join.cpp) ----
  // (loop) The join's handshake; a refused one asks the server why.
  void open_signal(const std::string& target, const std::string& validate);
  // (loop) The handshake was refused: the join fails with the server's validation answer, or
  // with `fallback` when there is none.
  void explain_refusal(const std::string& validate, const std::string& fallback);
  // (loop) The publishing peer connection: one webrtcbin, every track bundled on one transport.
  Result<void> build_publisher();
  // (loop) Everything goes; whoever still waits hears that the room is closed.
  void teardown();

  // ---- the signal connection (signal_connection.cpp) ----
  // (loop) Takes a connected socket as the room's signal connection.
  void attach_socket(SoupWebsocketConnection* ws);
  void on_message(std::string_view bytes);         // (loop)
  void on_closed();                                // (loop)
  void on_trickle(const TrickleRequest& trickle);  // (loop)
  void send(const SignalRequest& request);         // (loop)
  // Any thread.
  void push_event(std::string name);
  void end_events();

  // ---- resume (room_resume.cpp), all (loop) ----
  void resume();
  void try_resume();
  void resume_failed(const std::string& why);
  void end_resume_attempt();
  void resumed();
  // The room ended by itself: the share hears it as the stream's last event.
  void lose(const std::string& why);

  // ---- the subscriber side (subscriber_answer.cpp), all (loop) ----
  void answer_subscriber(const SessionDescription& offer);
  void make_subscriber();

  // ---- publishing (track_publishing.cpp), all (loop) but wait_connected ----
  void negotiate(std::function<void(Result<void>)> done);
  void on_offer_created(GstPromise* promise);
  void on_answer(const SessionDescription& answer);
  void on_track_published(const TrackPublishedResponse& published);
  // The server refused the track `cid`: its publication, still waiting, fails with `why`.
  void refuse_track(const std::string& cid, const std::string& why);
  // The offer that waits for its answer, if any, ends with `r`.
  void finish_negotiation(Result<void> r);
  // Every publication that waits for its TrackPublished fails with `why`.
  void fail_publications(const std::string& why);
  // The caller's thread: waits until the peer connection is connected, failed or gone; the text
  // of the outcome.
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
};

}  // namespace kavro::media_room::detail
