#pragma once
// The built-in configuration: everything the native side is configured with, fixed at build time.

#include <memory>

#include "kavro/framework/context.hpp"

namespace kavro::shell {

inline constexpr const char* kProductName = "KAVRO";
inline constexpr const char* kVersion = "0.10.0";
inline constexpr const char* kUpdatePath = "/api/v1/pc/update.json";

// Builds the application context around the embedded assets and the permission check.
framework::AppContext build_app_context(std::shared_ptr<const framework::AssetSource> assets,
                                        std::shared_ptr<const framework::CommandGuard> guard);

// The body of the start-up thread: runs build_app_context with what it is handed, nothing more.
framework::AppContext context_thread_entry(std::shared_ptr<const framework::AssetSource> assets,
                                           std::shared_ptr<const framework::CommandGuard> guard);

// The built-in 32x32 RGBA icon (4,096 bytes).
framework::Image default_window_icon();

}  // namespace kavro::shell
