// The subscriber side, on the loop thread: the server's offers for the connection it sends on are
// answered, so that a server counting that connection (subscriber primary) sees it connected.
// Nothing is subscribed; whatever media arrives anyway is dropped into a fake sink.

#include "media_room.hpp"

namespace kavro::media_room::detail {

// Runs on the first offer, from answer_subscriber, and later offers reuse the element. When
// webrtcbin cannot be made, subscriber_ stays null, and the caller tests for that.
void MediaRoom::make_subscriber() {
  subscriber_ = gst_element_factory_make("webrtcbin", "subscriber");
  if (!subscriber_) return;
  g_object_set(subscriber_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // The address limit and the servers have to be in place before the answer becomes the local
  // description, because that is what starts ICE gathering.
  if (loopback_) restrict_to_loopback(subscriber_);
  apply_ice_servers(subscriber_, join_.ice_servers);
  g_signal_connect(subscriber_, "on-ice-candidate",
                   G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer d) {
                     auto* self = static_cast<MediaRoom*>(d);
                     std::string c = candidate ? candidate : "";
                     // The signal fires on a webrtcbin thread, so the candidate is copied and
                     // handed to the loop, where subscriber_mids_ and send are used. While
                     // answer_subscriber holds the loop these tasks queue behind it, so the answer
                     // goes out before the candidates.
                     self->loop()->post([self, mline, c] {
                       SignalRequest req;
                       req.trickle =
                           TrickleRequest{local_candidate(mline, c, self->subscriber_mids_),
                                          SignalTarget::Subscriber, false};
                       self->send(req);
                     });
                   }),
                   this);
  g_signal_connect(subscriber_, "pad-added",
                   G_CALLBACK(+[](GstElement* bin, GstPad* pad, gpointer) {
                     // Only source pads carry received media; webrtcbin's sink pads would raise
                     // this signal too.
                     if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                     GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                     if (!sink) return;
                     // Without sync the sink discards buffers as they come instead of timing them
                     // by the clock. Without async it does not wait for a first buffer, so adding
                     // it cannot hold up the pipeline's state change.
                     g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                     GstObject* parent = gst_element_get_parent(bin);
                     gst_bin_add(GST_BIN(parent), sink);
                     gst_object_unref(parent);
                     // The sink takes its parent's state before the link is made; a buffer pushed
                     // into a sink that is not yet active would be turned back as flushing.
                     gst_element_sync_state_with_parent(sink);
                     GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
                     gst_pad_link(pad, sinkpad);
                     gst_object_unref(sinkpad);
                   }),
                   this);
  // Added after the handlers are connected, so no early candidate or pad is missed. A bin does not
  // start an element added to it later, hence the sync to the pipeline's state.
  gst_bin_add(GST_BIN(pipeline_), subscriber_);
  gst_element_sync_state_with_parent(subscriber_);
}

// An offer that comes before the pipeline is built waits for it.
void MediaRoom::answer_subscriber(const SessionDescription& offer) {
  if (!pipeline_) {
    // One slot: a newer offer replaces one that is still waiting.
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
  // An answer keeps the offer's sections in their order, so the offer's mids also fit the line
  // numbers of our own candidates.
  subscriber_mids_ = section_mids(offer.sdp);
  subscriber_described_ = true;
  // Candidates that arrived ahead of the offer can be added only now that the remote description
  // is set. The list is then cleared so that a later offer does not add them again.
  for (const auto& c : pending_subscriber_) {
    g_signal_emit_by_name(subscriber_, "add-ice-candidate", c.mline, c.candidate.c_str());
  }
  pending_subscriber_.clear();
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(subscriber_, "create-answer", nullptr, promise);
  gst_promise_wait(promise);
  GstWebRTCSessionDescription* answer = created_description(promise, "answer");
  gst_promise_unref(promise);
  if (!answer) {
    logger()->warn("[media_room] no answer to the media room's offer");
    return;
  }
  set_local_description(subscriber_, answer);
  SignalRequest req;
  // The answer repeats the offer's id, so offer 3 is answered as 3. The text is taken before the
  // description is freed.
  req.answer = SessionDescription{"answer", description_text(answer), offer.id};
  gst_webrtc_session_description_free(answer);
  send(req);
}

}  // namespace kavro::media_room::detail
