// Publishing a track. publish_track runs on the caller's thread and waits; on the loop thread the
// track's branch joins the pipeline, the add-track request goes out, and the publisher's offer is
// negotiated (at once, or once the server has published the track). The server's answer, its
// TrackPublished and its refusals settle the wait; then the caller waits for the peer connection,
// whose state a webrtcbin thread reports.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "media_room.hpp"
#include "publish_branch.hpp"

namespace kavro::media_room::detail {
namespace {

using namespace std::chrono_literals;

constexpr auto kPublishTimeout = 15s;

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

TrackSource wire_source(nc::TrackSource source) {
  switch (source) {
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
}

}  // namespace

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
  const TrackSource source = wire_source(options.source);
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
    if (auto r = add_publish_branch(pipeline_, webrtc_, *track, options, codec); !r.ok()) {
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
  GstWebRTCSessionDescription* offer = created_description(promise, "offer");
  gst_promise_unref(promise);
  if (!offer) {
    finish_negotiation(make_error("media engine: no offer"));
    return;
  }
  set_local_description(webrtc_, offer);
  const std::string sdp = bundled_sections_with_port(description_text(offer));
  gst_webrtc_session_description_free(offer);
  local_mids_ = section_mids(sdp);
  SignalRequest req;
  req.offer = SessionDescription{"offer", sdp, ++offer_id_};
  send(req);
}

// The server's answer to our offer: the candidates it trickled meanwhile are added, and ours,
// held until now, go out.
void MediaRoom::on_answer(const SessionDescription& answer) {
  if (!on_answer_) return;
  auto done = std::move(on_answer_);
  on_answer_ = nullptr;
  if (auto failed = set_description(webrtc_, "set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER,
                                    answer.sdp)) {
    done(make_error("the media room's answer was refused: " + *failed));
    return;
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

void MediaRoom::on_track_published(const TrackPublishedResponse& published) {
  auto it = on_published_.find(published.cid);
  if (it == on_published_.end()) return;
  auto done = std::move(it->second);
  on_published_.erase(it);
  done(published.track);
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
  if (cid == negotiating_cid_) finish_negotiation(make_error("failed to publish track: " + text));
}

void MediaRoom::finish_negotiation(Result<void> r) {
  if (!on_answer_) return;
  auto done = std::move(on_answer_);
  on_answer_ = nullptr;
  done(std::move(r));
}

void MediaRoom::fail_publications(const std::string& why) {
  auto waiting = std::move(on_published_);
  on_published_.clear();
  for (auto& [cid, done] : waiting) done(make_error(why));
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

}  // namespace kavro::media_room::detail
