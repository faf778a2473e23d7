#pragma once
// The module's logger: every line of the screen share goes out under one target.

#include <memory>

#include <spdlog/logger.h>

#include "kavro/log/log.hpp"

namespace kavro::native_capture {

inline constexpr const char* kLogTarget = "kavronet_desktop_lib::native_capture";

inline std::shared_ptr<spdlog::logger> capture_log() { return log::logger(kLogTarget); }

}  // namespace kavro::native_capture
