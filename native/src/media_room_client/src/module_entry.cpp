// The client as a module the program opens when a share first needs it (module.hpp): GStreamer,
// its WebRTC stack, libnice and libsoup are mapped only then.
#include <spdlog/spdlog.h>

#include "gst_support.hpp"
#include "kavro/media_room_client/media_room_client.hpp"
#include "kavro/media_room_client/module.hpp"

namespace kavro::media_room {
namespace detail {
namespace {
std::shared_ptr<spdlog::logger>& handed_logger() {
  static std::shared_ptr<spdlog::logger> log;
  return log;
}
}  // namespace

std::shared_ptr<spdlog::logger> logger() {
  return handed_logger() ? handed_logger() : spdlog::default_logger();
}
}  // namespace detail
}  // namespace kavro::media_room

extern "C" __attribute__((visibility("default"))) kavro::native_capture::RoomClient*
kavro_media_room_client_v1(const std::shared_ptr<spdlog::logger>* logger) {
  static_assert(
      std::is_same_v<decltype(&kavro_media_room_client_v1), kavro::media_room::ModuleEntry>);
  if (logger && *logger) kavro::media_room::detail::handed_logger() = *logger;
  return kavro::media_room::make_media_room_client().release();
}
