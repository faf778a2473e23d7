#pragma once
// Doubles for the hotkey tests: an application handle that records events, a scripted input hook
// whose events are delivered on the listener thread, and a capture of the module's log lines.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "kavro/global_keys/global_keys.hpp"

namespace kavro::global_keys::testing {

struct Emitted {
  std::string event;
  Json payload;
  bool operator==(const Emitted&) const = default;
};

inline Emitted down(std::uint32_t id) { return {kKeyEvent, Json(id)}; }
inline Emitted up(std::uint32_t id) { return {kKeyUpEvent, Json(id)}; }

class RecordingApp : public framework::AppHandle {
 public:
  Result<void> emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (ignored_ && payload == Json(*ignored_)) return {};
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
    if (refuse_) return make_error(*refuse_);
    return {};
  }
  Result<void> emit_raw(std::string_view event, std::string payload_json) override {
    return emit(event, Json::parse(payload_json));
  }
  Result<void> notify(std::string_view, std::string_view) override { return {}; }
  const framework::AppIdentity& identity() const override { return identity_; }
  const framework::AppPaths& paths() const override { return paths_; }
  void exit(int) override {}

  void refuse_with(std::string text) { refuse_ = std::move(text); }
  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Forgets every event of hotkey `id`, and records none of it from now on.
  void ignore(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    ignored_ = id;
    std::erase_if(events_, [&](const Emitted& e) { return e.payload == Json(id); });
  }
  // Waits until `pred(events)` holds or `timeout` passes; returns whether it held.
  bool wait_for(const std::function<bool(const std::vector<Emitted>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Emitted> events_;
  std::optional<std::uint32_t> ignored_;
  std::optional<std::string> refuse_;
  framework::AppIdentity identity_{"net.kavro.test", "KAVRO", "0.0.0"};
  framework::AppPaths paths_;
};

// A real hook selects its input on its own thread, some time after the registration: presses the
// key of hotkey `probe_id` (with `press`) until its press and release are heard, then ignores that
// hotkey, so that a probe heard late never lands among the events the test looks at.
inline bool probe_until_heard(RecordingApp& app, std::uint32_t probe_id,
                              const std::function<void()>& press) {
  bool heard = false;
  for (int i = 0; i < 50 && !heard; ++i) {
    press();
    heard =
        app.wait_for([](const auto& ev) { return !ev.empty(); }, std::chrono::milliseconds(200));
  }
  heard = heard && app.wait_for([](const auto& ev) { return ev.size() >= 2; });
  app.ignore(probe_id);
  return heard;
}

// Shared between a test and the hooks its factory makes.
struct HookScript {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<InputEvent> queue;
  std::size_t pending = 0;  // fed but not yet handled
  bool stop = false;
  int hooks_made = 0;
  int runs = 0;
  std::string thread_name;
  std::optional<std::string> fail_with;  // the next run() fails at once with this text

  // Delivers `events` through the running listener and waits until each one was handled.
  bool feed(const std::vector<InputEvent>& events) {
    std::unique_lock lock(mutex);
    for (const auto& e : events) queue.push_back(e);
    pending += events.size();
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return pending == 0; });
  }
  bool wait_runs(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return runs >= n; });
  }
  void end_run() {
    std::lock_guard lock(mutex);
    stop = true;
    cv.notify_all();
  }
};

class ScriptedHook final : public InputHook {
 public:
  explicit ScriptedHook(std::shared_ptr<HookScript> script) : script_(std::move(script)) {}
  std::string_view short_name() const override { return "scripted"; }
  Result<void> run(const InputReceiver& receiver) override;
  void request_stop() override { script_->end_run(); }

 private:
  std::shared_ptr<HookScript> script_;
};

// Registers a logger under the module's target that keeps the last lines as "<level> <text>".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

inline InputEvent key_down(std::uint32_t vk) { return {InputKind::KeyDown, vk}; }
inline InputEvent key_up(std::uint32_t vk) { return {InputKind::KeyUp, vk}; }

inline constexpr std::uint32_t kLCtrl = 162, kRCtrl = 163, kLShift = 160, kLAlt = 164, kRAlt = 165,
                               kLWin = 91, kRWin = 92;

}  // namespace kavro::global_keys::testing
