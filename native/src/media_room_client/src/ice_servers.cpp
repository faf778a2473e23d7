/*
 * Flattens the servers' URL lists into URIs, in order: the first STUN address is kept and later
 * ones are dropped, while TURN addresses accumulate with their server's credentials inside.
 */
#include "ice_servers.hpp"

#include <cctype>

namespace kavro::media_room::detail {
namespace {

std::string percent_encoded(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum needs a non-negative value and the shift must index within kHex: '@'
  // (0x40) gives "%40".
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
      // Only the first colon splits, so "turn:host:3478" leaves "host:3478" with its port.
      const auto colon = url.find(':');
      if (colon == std::string::npos) continue;
      const std::string scheme = url.substr(0, colon);
      std::string rest = url.substr(colon + 1);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);  // "stun://" too
      if (rest.empty()) continue;
      std::string uri = scheme;
      uri += "://";
      if (scheme == "stun" || scheme == "stuns") {
        uri += rest;
        if (!out.stun) out.stun = std::move(uri);
      } else if (scheme == "turn" || scheme == "turns") {
        // Encoded so that a ':' or '@' in the credentials isn't read as a separator: "a:b" becomes
        // "a%3Ab".
        uri += percent_encoded(server.username);
        uri += ':';
        uri += percent_encoded(server.credential);
        uri += '@';
        uri += rest;
        out.turn.push_back(std::move(uri));
      }
    }
  }
  return out;
}

}  // namespace kavro::media_room::detail
