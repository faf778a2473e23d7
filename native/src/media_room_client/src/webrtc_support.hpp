#pragma once
// What both peer connections of a room share: a webrtcbin's set-up (loopback only, the room's ICE
// servers), its descriptions set and waited for, the media sections of a description and the
// candidates trickled each way. Called on the room's loop thread: the waits block it until the
// webrtcbin has answered, which it does from its own threads.

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <optional>
#include <string>
#include <vector>

#include "signal_messages.hpp"

namespace kavro::media_room::detail {

// The mid of each media section, in order.
std::vector<std::string> section_mids(const std::string& sdp);

// With max-bundle every section after the first is offered "bundle-only" on port 0. The media
// room, like other answerers that do not know bundle-only, reads port 0 as a stopped section and
// never takes the track, so such sections are sent with the placeholder port 9 (the transport
// is the bundle's all the same).
std::string bundled_sections_with_port(const std::string& sdp);

// ICE gathers 127.0.0.1 only, over UDP (see loopback_host).
void restrict_to_loopback(GstElement* webrtc);

// The join's STUN and TURN servers for a peer connection (their credentials are never logged).
void apply_ice_servers(GstElement* webrtc, const std::vector<IceServer>& servers);

// A trickled candidate of the server: its media section and its line.
struct RemoteCandidate {
  guint mline = 0;
  std::string candidate;
};

// Nothing for the end-of-candidates mark and for what cannot be read; a candidate that names only
// its section's mid is placed by the mids of the description it belongs to.
std::optional<RemoteCandidate> remote_candidate(const std::string& init,
                                                const std::vector<std::string>& mids);

// One of our candidates as the server takes it (an RTCIceCandidateInit in JSON), with the mid of
// its section when the description names one.
std::string local_candidate(guint mline, const std::string& candidate,
                            const std::vector<std::string>& mids);

// Sets a description on a webrtcbin and waits for it; the engine's error text when refused.
std::optional<std::string> set_description(GstElement* webrtc, const char* which,
                                           GstWebRTCSDPType type, const std::string& sdp_text);

// Sets a description the webrtcbin made itself (its offer or answer) and waits for it.
void set_local_description(GstElement* webrtc, GstWebRTCSessionDescription* description);

// The description a create-offer or create-answer promise brought (`field`: "offer", "answer");
// the caller frees it. Nothing when the engine made none.
GstWebRTCSessionDescription* created_description(GstPromise* promise, const char* field);

// The description's text.
std::string description_text(const GstWebRTCSessionDescription* description);

}  // namespace kavro::media_room::detail
