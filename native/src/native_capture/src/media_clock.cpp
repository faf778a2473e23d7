/*
 * Provides the real-time MediaClock, backed by the steady clock so that changes of the wall clock
 * don't disturb waits.
 */
#include "kavro/native_capture/media_clock.hpp"

#include <thread>

namespace kavro::native_capture {
namespace {

class SteadyMediaClock final : public MediaClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration timeout,
                const std::function<bool()>& ready) override {
    // True if ready holds at the end, false if the time ran out first.
    return cv.wait_for(lock, timeout, ready);
  }
};

}  // namespace

MediaClock& MediaClock::system() {
  static SteadyMediaClock clock;
  return clock;
}

}  // namespace kavro::native_capture
