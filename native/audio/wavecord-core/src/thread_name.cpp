#include "wavecord/thread_name.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace wavecord {

namespace {
thread_local std::string g_role;
}

std::string os_thread_name(std::string_view role) {
  if (role.size() <= kOsThreadNameMax) return std::string(role);
  std::size_t cut = kOsThreadNameMax;
  // Back up over continuation bytes so the cut does not split a character.
  while (cut > 0 && (static_cast<unsigned char>(role[cut]) & 0xC0) == 0x80) --cut;
  return std::string(role.substr(0, cut));
}

void name_current_thread(std::string_view role) {
  g_role.assign(role);
#if defined(__linux__)
  const std::string os_name = os_thread_name(role);
  pthread_setname_np(pthread_self(), os_name.c_str());
#endif
}

std::string_view current_thread_role() noexcept { return g_role; }

std::thread spawn_named(std::string role, std::function<void()> body) {
  return std::thread([role = std::move(role), body = std::move(body)] {
    name_current_thread(role);
    try {
      body();
    } catch (...) {
      // A failure inside an engine thread ends that thread only; nobody is there to receive it.
    }
  });
}

}  // namespace wavecord
