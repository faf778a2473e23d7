/*
 * Stands in for the application in tests: emit() stores each event under a lock and wakes waiters,
 * so a test can block in wait_events() while another thread emits, then read a copy through
 * events(). Notifications and exit requests are accepted and leave no record.
 */
#pragma once
// An application handle that records the events sent to the windows (and can refuse them).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/framework/app_handle.hpp"

namespace kavro::native_capture::testing {

class RecordingApp final : public framework::AppHandle {
 public:
  Result<void> emit(std::string_view event, const Json& payload) override {
    std::lock_guard guard(lock_);
    events_.emplace_back(std::string(event), payload);
    // Recording and waking come before the refusal check, so a refused event still shows up in
    // events() and counts for wait_events().
    changed_.notify_all();
    if (refuse_) return make_error(*refuse_);
    return {};
  }
  // Parses the text first, so raw and structured events are stored and compared alike.
  Result<void> emit_raw(std::string_view event, std::string payload) override {
    return emit(event, Json::parse(payload));
  }
  Result<void> notify(std::string_view, std::string_view) override { return {}; }
  const framework::AppIdentity& identity() const override { return identity_; }
  const framework::AppPaths& paths() const override { return paths_; }
  void exit(int) override {}

  // Applies to every later emit, with no way to lift it.
  void refuse(std::string text) { refuse_ = std::move(text); }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  // Waits until `count` events have been emitted.
  bool wait_events(std::size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(lock_);
    // Events emitted before the call count too; false means the timeout passed first.
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
  std::optional<std::string> refuse_;
  framework::AppIdentity identity_{"net.kavro.test", "KAVRO", "0.0.0"};
  framework::AppPaths paths_;
};

}  // namespace kavro::native_capture::testing
