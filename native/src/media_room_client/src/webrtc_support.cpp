/*
 * Helpers that turn webrtcbin's promise and signal interface into plain blocking calls and
 * translate between SDP or JSON text and its arguments. A description is set by emitting a signal
 * with a promise and waiting on it; one the engine created is read from a promise the caller has
 * already waited for. The mids read from a description link the two candidate directions: a
 * section's position in that list is its media line index. No state is kept between calls.
 */
#include "webrtc_support.hpp"

#include <gst/sdp/sdp.h>
#include <nice/agent.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gst_support.hpp"
#include "ice_servers.hpp"

namespace kavro::media_room::detail {

std::vector<std::string> section_mids(const std::string& sdp) {
  std::vector<std::string> mids;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each media line opens an entry, empty until its mid is read, so positions match line indexes
    // even for a section without a mid. Session-level lines before the first section are passed
    // over. Audio with mid 0 followed by video with mid 1 gives {"0", "1"}.
    if (line.rfind("m=", 0) == 0) mids.emplace_back();
    if (line.rfind("a=mid:", 0) == 0 && !mids.empty()) mids.back() = line.substr(6);
  }
  return mids;
}

std::string bundled_sections_with_port(const std::string& sdp) {
  std::string out;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* kind : {"m=audio 0 ", "m=video 0 "}) {
      // Both prefixes are ten characters: eight are kept, the port and its space are replaced, and
      // the rest follows. "m=video 0 UDP/TLS/RTP/SAVPF 96" becomes "m=video 9 UDP/TLS/RTP/SAVPF
      // 96". A carriage return stays at the end of its line, so CRLF endings survive.
      if (line.rfind(kind, 0) == 0) line = std::string(kind, 8) + "9 " + line.substr(10);
    }
    out += line;
    out += '\n';
  }
  return out;
}

void restrict_to_loopback(GstElement* webrtc) {
  GstObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  // The property is looked up first because reading one the class lacks makes GLib log a warning.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, "127.0.0.1")) {
        // Once an address has been added by hand, libnice gathers on the added ones instead of on
        // every interface.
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

void apply_ice_servers(GstElement* webrtc, const std::vector<IceServer>& servers) {
  const GstIceServers gst = gst_ice_servers(servers);
  if (gst.stun) g_object_set(webrtc, "stun-server", gst.stun->c_str(), nullptr);
  for (const std::string& turn : gst.turn) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
    // The URL is left out of the warning because it can carry the credentials.
    if (!added) logger()->warn("[media_room] a TURN server of the room was not taken");
  }
}

std::optional<RemoteCandidate> remote_candidate(const std::string& init,
                                                const std::vector<std::string>& mids) {
  // Parsing without exceptions yields a discarded value for malformed text, which then fails the
  // object test.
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

std::string local_candidate(guint mline, const std::string& candidate,
                            const std::vector<std::string>& mids) {
  nlohmann::json init = {{"candidate", candidate}, {"sdpMLineIndex", mline}};
  // A line beyond the known mids is sent with its index alone.
  if (mline < mids.size()) init["sdpMid"] = mids[mline];
  return init.dump();
}

std::optional<std::string> set_description(GstElement* webrtc, const char* which,
                                           GstWebRTCSDPType type, const std::string& sdp_text) {
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(sdp_text.c_str(), &sdp) != GST_SDP_OK) {
    // A failed parse can still leave an allocated message behind.
    if (sdp) gst_sdp_message_free(sdp);
    return "unreadable description";
  }
  // The description takes over the parsed message, so freeing it at the end frees both.
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, sdp);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, which, description, promise);
  gst_promise_wait(promise);
  // The reply belongs to the promise, so the error text is copied out before the promise is
  // released.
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

// The caller keeps ownership of the description and still has to free it. Waiting here means it is
// in place before the caller sends its text to the server.
void set_local_description(GstElement* webrtc, GstWebRTCSessionDescription* description) {
  GstPromise* set = gst_promise_new();
  g_signal_emit_by_name(webrtc, "set-local-description", description, set);
  gst_promise_wait(set);
  gst_promise_unref(set);
}

GstWebRTCSessionDescription* created_description(GstPromise* promise, const char* field) {
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* description = nullptr;
  if (reply) {
    // This copies the description out of the reply, so it outlives the promise, which the caller
    // may release first. A missing field leaves the pointer null.
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  }
  return description;
}

std::string description_text(const GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace kavro::media_room::detail
