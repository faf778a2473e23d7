#pragma once
// The clock and sleep of the media paths (frame statistics, the pump's pacing, the sound path's
// once-a-second reports). The program uses the steady clock; tests drive virtual time.

#include <chrono>

namespace kavro::native_capture {

class MediaClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~MediaClock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration duration) = 0;

  // steady_clock and std::this_thread::sleep_for; safe from any thread.
  static MediaClock& system();
};

}  // namespace kavro::native_capture
