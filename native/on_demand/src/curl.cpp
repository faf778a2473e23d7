/*
 * Fills a table of libcurl's functions at run time and keeps one per library name. The names are
 * looked up by position, their addresses are copied into the table as one block, and curl's global
 * setup then runs before a caller sees it.
 */
#include "kavro/on_demand/curl.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

#include "kavro/on_demand/on_demand.hpp"

namespace kavro::on_demand {
namespace {

const std::vector<const char*>& curl_symbols() {
  // In the order of CurlApi's members.
  static const std::vector<const char*> names = {
      "curl_global_init",         "curl_easy_init",     "curl_easy_setopt",
      "curl_easy_getinfo",        "curl_easy_perform",  "curl_easy_cleanup",
      "curl_easy_strerror",       "curl_multi_init",    "curl_multi_add_handle",
      "curl_multi_remove_handle", "curl_multi_perform", "curl_multi_info_read",
      "curl_multi_timeout",       "curl_multi_poll",    "curl_multi_wakeup",
      "curl_multi_cleanup"};
  // Catches a member added to or taken from CurlApi alone; the order of the names must be matched
  // by hand, because load_curl copies by position.
  static_assert(sizeof(CurlApi) == 16 * sizeof(void*));
  return names;
}

struct Slot {
  CurlApi api{};
  LoadedCurl loaded;
};

}  // namespace

LoadedCurl load_curl(const std::string& soname) {
  static std::mutex lock;
  static std::map<std::string, Slot> slots;  // never freed: the tables outlive every caller
  std::lock_guard guard(lock);
  auto [it, fresh] = slots.try_emplace(soname);
  Slot& slot = it->second;
  // A failure is kept too: a second call with the same name gets the first error without another
  // try.
  if (!fresh) return slot.loaded;
  std::vector<void*> addresses;
  slot.loaded.error = open_library(soname, curl_symbols(), addresses);
  if (slot.loaded.error.empty()) {
    static_assert(std::is_trivially_copyable_v<CurlApi>);
    std::memcpy(&slot.api, addresses.data(), sizeof(CurlApi));
    slot.api.global_init(CURL_GLOBAL_DEFAULT);
    slot.loaded.api = &slot.api;
  }
  return slot.loaded;
}

}  // namespace kavro::on_demand
