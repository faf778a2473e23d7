#pragma once
// The engine clock: one monotonic nanosecond time line for every part of the engine, counted
// from a process-wide epoch set by the first reading.

#include <chrono>
#include <cstdint>

namespace wavecord {

// Nanoseconds since the process-wide epoch; the first call in the process sets the epoch (safe
// when several threads make that call together). Any thread, any time.
std::uint64_t engine_now_ns();

// Nanoseconds from epoch to now as whole seconds * 1e9 + the remaining nanoseconds; an instant
// before the epoch answers 0.
std::uint64_t elapsed_since_epoch_ns(std::chrono::steady_clock::time_point epoch,
                                     std::chrono::steady_clock::time_point now);

// Maps the times at which blocks of samples were taken onto the engine clock: the first map
// pins a source time to the engine time of that moment, later maps keep the same offset.
class ClockAnchor {
 public:
  std::uint64_t map(std::uint64_t t) { return map_at(t, anchored_ ? 0 : engine_now_ns()); }
  // As map(), with the engine time to use if this call anchors (callers with their own clock).
  std::uint64_t map_at(std::uint64_t t, std::uint64_t engine_now) {
    if (!anchored_) {
      anchored_ = true;
      source_base_ = t;
      engine_base_ = engine_now;
      return engine_base_;
    }
    return t - source_base_ + engine_base_;  // wrapping on purpose
  }
  void reset() { anchored_ = false; }
  bool anchored() const { return anchored_; }

 private:
  bool anchored_ = false;
  std::uint64_t source_base_ = 0;
  std::uint64_t engine_base_ = 0;
};

}  // namespace wavecord
