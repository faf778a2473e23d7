#pragma once
// The media room's ICE servers as the WebRTC stack takes them: "stun://host:port" and
// "turn(s)://user:password@host:port[?transport=…]".

#include <optional>
#include <string>
#include <vector>

#include "signal_messages.hpp"

namespace kavro::media_room::detail {

struct GstIceServers {
  std::optional<std::string> stun;  // the first STUN server (the stack takes one)
  std::vector<std::string> turn;
};

// Unknown schemes are left out; user name and password are percent-encoded.
GstIceServers gst_ice_servers(const std::vector<IceServer>& servers);

}  // namespace kavro::media_room::detail
