#include "ice_servers.hpp"

#include <cctype>

namespace kavro::media_room::detail {
namespace {

std::string percent_encoded(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

GstIceServers gst_ice_servers(const std::vector<IceServer>& servers) {
  GstIceServers out;
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) {
      const auto colon = url.find(':');
      if (colon == std::string::npos) continue;
      const std::string scheme = url.substr(0, colon);
      std::string rest = url.substr(colon + 1);
      while (rest.rfind("/", 0) == 0) rest.erase(0, 1);  // "stun://" as well as "stun:"
      if (rest.empty()) continue;
      if (scheme == "stun" || scheme == "stuns") {
        if (!out.stun) out.stun = scheme + "://" + rest;
      } else if (scheme == "turn" || scheme == "turns") {
        out.turn.push_back(scheme + "://" + percent_encoded(server.username) + ":" +
                           percent_encoded(server.credential) + "@" + rest);
      }
    }
  }
  return out;
}

}  // namespace kavro::media_room::detail
