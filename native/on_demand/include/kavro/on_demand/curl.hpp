#pragma once
// libcurl opened when a download or an update check first needs it: the library and its TLS,
// HTTP/2, SSH, LDAP and Kerberos dependencies are then mapped, not at start-up. Code that uses
// curl calls it through this table (curl's own declarations give the types; nothing links it).

#include <curl/curl.h>

#include <string>

namespace kavro::on_demand {

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_timeout) multi_timeout;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_cleanup) multi_cleanup;
};

struct LoadedCurl {
  const CurlApi* api = nullptr;  // null when libcurl could not be opened
  std::string error;             // why not (also reported); empty on success
};

// Opens libcurl once (curl_global_init included) and answers the same table ever after; `soname`
// names another library only in tests.
LoadedCurl load_curl(const std::string& soname = kCurlLibrary);

}  // namespace kavro::on_demand
