#pragma once
// The clock and sleep of the media paths (frame statistics, the pump's pacing, the sound path's
// once-a-second reports). The program uses the steady clock; tests drive virtual time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kavro::native_capture {

class MediaClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~MediaClock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration duration) = 0;
  // Waits on `cv` (with `lock` held) until `ready` or at most `timeout`; answers `ready()`. The
  // virtual clock of the tests moves its time on by the timeout instead of waiting for a signal.
  virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        Duration timeout, const std::function<bool()>& ready) = 0;

  // steady_clock and std::this_thread::sleep_for; safe from any thread.
  static MediaClock& system();
};

}  // namespace kavro::native_capture
