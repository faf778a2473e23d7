/*
 * Gives engine time as nanoseconds on the steady clock, counted from an epoch that the first
 * engine_now_ns() call fixes.
 */
#include "wavecord/clock.hpp"

namespace wavecord {

namespace {
std::chrono::steady_clock::time_point epoch() {
  static const std::chrono::steady_clock::time_point value = std::chrono::steady_clock::now();
  return value;
}
}  // namespace

std::uint64_t elapsed_since_epoch_ns(std::chrono::steady_clock::time_point epoch,
                                     std::chrono::steady_clock::time_point now) {
  // The result is unsigned, so an earlier time gives 0 instead of wrapping.
  if (now < epoch) return 0;
  const auto elapsed = now - epoch;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ull +
         static_cast<std::uint64_t>(nanos.count());
}

std::uint64_t engine_now_ns() {
  // Taken before now(): on the first call the epoch would otherwise be the later of the two.
  const auto start = epoch();
  return elapsed_since_epoch_ns(start, std::chrono::steady_clock::now());
}

}  // namespace wavecord
