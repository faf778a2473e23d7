#pragma once
// The one logging facade. Records carry their target, the emitting module's path under the
// library's name ("kavronet_desktop_lib::global_keys"), and go to every installed sink.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace kavro::log {

inline constexpr const char* kLibTarget = "kavronet_desktop_lib";

// The logger for `target`, sharing the installed sinks. Safe from any thread.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// Where forwarded records go (the web view's console): level name ("info", "warn", ...), target
// and the formatted message.
using ForwardFn =
    std::function<void(std::string_view level, std::string_view target, std::string_view message)>;

struct LogSetup {
  bool to_stdout = true;
  std::filesystem::path log_dir;  // empty: no file
  std::string file_name;          // e.g. "KAVRO.log"
  bool forward = true;            // to set_forward's function
};

// Replaces the sinks of every logger (level Info). Returns the log file's path (empty if none) or
// throws std::runtime_error when the file cannot be opened.
std::filesystem::path install(const LogSetup& setup);

// Sets the destination of forwarded records; records before this are not forwarded.
void set_forward(ForwardFn fn);

}  // namespace kavro::log
