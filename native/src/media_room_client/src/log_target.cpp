// The client linked into a program: it logs under the program's log facade.
#include "gst_support.hpp"
#include "kavro/log/log.hpp"

namespace kavro::media_room::detail {

std::shared_ptr<spdlog::logger> logger() {
  static auto log = kavro::log::logger(std::string(kavro::log::kLibTarget) + "::media_room_client");
  return log;
}

}  // namespace kavro::media_room::detail
