#pragma once
// The module's logger: the one the logging facade registered under our target, or spdlog's
// default logger when none is (tests, tools).

#include <memory>

#include <spdlog/spdlog.h>

#include "kavro/global_keys/global_keys.hpp"

namespace kavro::global_keys::detail {

inline std::shared_ptr<spdlog::logger> log() {
  auto logger = spdlog::get(kLogTarget);
  return logger ? logger : spdlog::default_logger();
}

// Names the calling thread for debuggers and process listings (best effort).
void set_current_thread_name(const char* name);

}  // namespace kavro::global_keys::detail
