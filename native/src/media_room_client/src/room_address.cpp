/*
 * Works on room addresses as plain text: it builds the signal URL with the token in its query,
 * turns it back into an http address and tells whether the host is this machine.
 */
#include "room_address.hpp"

#include <glib.h>

namespace kavro::media_room::detail {

std::optional<std::string> signal_url(const std::string& url, const std::string& token) {
  std::string base = url;
  if (base.rfind("http://", 0) == 0) {
    base = "ws://" + base.substr(7);
  } else if (base.rfind("https://", 0) == 0) {
    base = "wss://" + base.substr(8);
  } else if (base.rfind("ws://", 0) != 0 && base.rfind("wss://", 0) != 0) {
    return std::nullopt;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Tokens may hold characters with a meaning in a query, such as & or +, so they are
  // percent-encoded. The result belongs to GLib and is released with g_free.
  char* escaped = g_uri_escape_string(token.c_str(), nullptr, FALSE);
  std::string out = base + "/rtc?access_token=" + escaped + "&auto_subscribe=0&protocol=16";
  g_free(escaped);
  return out;
}

std::string http_of(const std::string& ws_url) {
  if (ws_url.rfind("wss://", 0) == 0) return "https://" + ws_url.substr(6);
  if (ws_url.rfind("ws://", 0) == 0) return "http://" + ws_url.substr(5);
  return ws_url;
}

// ICE then gathers 127.0.0.1 and no other address (by default the agent leaves loopback out and
// offers every other interface).
bool loopback_host(const std::string& url) {
  const auto scheme = url.find("://");
  std::string host = url.substr(scheme == std::string::npos ? 0 : scheme + 3);
  host = host.substr(0, host.find_first_of("/?"));
  // An IPv6 host has colons of its own, so it is judged before the cut at the port below.
  if (!host.empty() && host.front() == '[') return host.rfind("[::1]", 0) == 0;
  host = host.substr(0, host.find(':'));
  return host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace kavro::media_room::detail
