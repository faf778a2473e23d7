/*
 * Hooks into the process's log forwarding while it lives and keeps the module's lines as "level
 * message". Writers may be on any thread, so a mutex guards the list and readers get copies.
 */
#pragma once
// Collects the module's log lines while it lives ("info [native_capture] ..."), for tests that
// check what a share writes.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/log/log.hpp"

namespace kavro::native_capture::testing {

class ShareLog {
 public:
  ShareLog() {
    log::install({.to_stdout = false, .log_dir = {}, .file_name = {}, .forward = true});
    log::set_forward(
        [this](std::string_view level, std::string_view target, std::string_view message) {
          // Other modules log through the same hook; their lines would upset tests that compare
          // line counts.
          if (target != "kavronet_desktop_lib::native_capture") return;
          std::lock_guard guard(mutex_);
          lines_.push_back(std::string(level) + " " + std::string(message));
        });
  }
  // The hook holds a pointer to this object, so it must be gone before the members are. Copying is
  // deleted for the same reason.
  ~ShareLog() { log::set_forward(nullptr); }
  ShareLog(const ShareLog&) = delete;
  ShareLog& operator=(const ShareLog&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  bool has(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Lines that begin with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      // Searching from position 0 backwards matches only at the start of the line.
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kavro::native_capture::testing
