#pragma once
// Where a room's signalling goes: the signal URL of a join (and of a resume, which adds to it),
// the validation address that says why a handshake was refused, and whether the room is on this
// machine. Plain text work, callable from any thread.

#include <optional>
#include <string>

namespace kavro::media_room::detail {

// <url>/rtc?access_token=...: http(s) becomes ws(s), a trailing slash is dropped; nothing for
// another scheme.
std::optional<std::string> signal_url(const std::string& url, const std::string& token);

// The same address over http(s), where the server answers plain requests.
std::string http_of(const std::string& ws_url);

// A room on this machine is reached over loopback only.
bool loopback_host(const std::string& url);

}  // namespace kavro::media_room::detail
