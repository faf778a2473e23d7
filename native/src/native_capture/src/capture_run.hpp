#pragma once
// The lifecycle the platform captures share. A run object owns the capture thread, which reports
// once whether it could set the capture up; start() waits for that report and hands back a
// session that owns the run and stops it when it ends.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture {

// The deadline of the pass after one due at `previous`, seen at `now`: absolute deadlines, so a
// late pass shortens the next wait instead of shifting every later one and the passes keep the
// share's frame rate; after a stall of more than an interval the schedule starts again from now.
inline std::chrono::steady_clock::time_point next_pass(
    std::chrono::steady_clock::time_point previous, std::chrono::steady_clock::time_point now,
    std::chrono::steady_clock::duration interval) {
  const auto next = previous + interval;
  return next < now - interval ? now : next;
}

// The capture thread's one report of its set-up: nothing, or why it could not begin.
class SetUpReport {
 public:
  void report(std::optional<std::string> error) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      error_ = std::move(error);
    }
    cv_.notify_all();
  }

  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<std::string> error_;
};

// Owns a run; its end stops the capture. Run::stop() answers the capture's result and is safe to
// call twice.
template <class Run>
class RunSession final : public CaptureSession {
 public:
  explicit RunSession(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  ~RunSession() override { (void)run_->stop(); }
  Result<void> stop() override { return run_->stop(); }

 private:
  std::shared_ptr<Run> run_;
};

// Runs run->main() on run->thread and waits for its SetUpReport `run->set_up`: a session, or the
// set-up's error once the thread has ended.
template <class Run>
Result<std::unique_ptr<CaptureSession>> start_capture_run(std::shared_ptr<Run> run) {
  try {
    run->thread = std::thread([run] { run->main(); });
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to start the capture thread: ") + e.what());
  }
  if (auto error = run->set_up.wait()) {
    run->thread.join();
    return make_error(*error);
  }
  return std::unique_ptr<CaptureSession>(std::make_unique<RunSession<Run>>(std::move(run)));
}

}  // namespace kavro::native_capture
