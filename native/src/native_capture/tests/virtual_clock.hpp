#pragma once
// A media clock on virtual time. By default a sleep moves the time on by its length at once and
// then runs on_sleep on the sleeping thread, so a test can script what happens between passes.
// With hold_time set, only the test moves the time and a sleep really waits a little, for loops
// that poll something running in real time.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kavro/native_capture/media_clock.hpp"

namespace kavro::native_capture::testing {

class VirtualClock final : public MediaClock {
 public:
  // An arbitrary start far from the epoch.
  static constexpr Duration kStart = std::chrono::hours(1);

  TimePoint now() override { return TimePoint(Duration(ticks_.load())); }
  void sleep_for(Duration duration) override {
    {
      std::lock_guard guard(lock_);
      sleeps_.push_back(duration);
    }
    ++sleep_count_;
    if (hold_time) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
      ticks_ += duration.count();
    }
    if (on_sleep) on_sleep(duration);
  }

  // A wait for a signal is a sleep of the whole timeout (the test's on_sleep is what signals).
  bool wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, Duration timeout,
                const std::function<bool()>& ready) override {
    if (ready()) return true;
    lock.unlock();
    sleep_for(timeout);
    lock.lock();
    return ready();
  }

  // Seconds since the start, as the test sets them.
  void set_elapsed(Duration since_start) { ticks_ = (kStart + since_start).count(); }
  void advance(Duration by) { ticks_ += by.count(); }
  Duration elapsed() { return now().time_since_epoch() - kStart; }

  std::vector<Duration> sleeps() const {
    std::lock_guard guard(lock_);
    return sleeps_;
  }
  std::size_t sleep_count() const { return sleep_count_.load(); }
  // Waits (a generous bound, not a timing check) until `n` more sleeps than `from` have begun.
  bool wait_sleeps(std::size_t from, std::size_t n,
                   std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (sleep_count_.load() < from + n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  bool hold_time = false;                  // set before the clock is used
  std::function<void(Duration)> on_sleep;  // set before the clock is used

 private:
  std::atomic<Duration::rep> ticks_{kStart.count()};
  std::atomic<std::size_t> sleep_count_{0};
  mutable std::mutex lock_;
  std::vector<Duration> sleeps_;  // guarded by lock_
};

}  // namespace kavro::native_capture::testing
