/*
 * Watches for a source that has stopped delivering and restarts it. Each tick compares the clock
 * with last_activity; after a stall, every pass stops and reopens the source, waiting longer after
 * each failure, until a reopen succeeds or a stop is requested.
 */
#include "wavecord/watchdog.hpp"

#include <algorithm>
#include <limits>

namespace wavecord {

namespace {

// Returns the nearest limit where a - b would overflow, which is undefined for signed integers.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > max + b) return max;
  if (b > 0 && a < min + b) return min;
  return a - b;
}

// Sleeps `delay` in slices of at most 50 ms, giving up as soon as a stop is requested.
void sliced_wait(StreamShared& shared, std::uint64_t delay) {
  while (delay > 0) {
    if (shared.stop_requested.load()) return;
    const std::uint64_t slice = std::min(delay, kWaitSliceNs);
    shared.env.sleep_ns(slice);
    delay -= slice;
  }
}

}  // namespace

// Spreads retries by about an eighth either way, using the clock as the source of variation: for
// 800, h is 100 and the result lies between 700 and 899. The minimum h of 1 keeps the modulus
// above zero.
std::uint64_t backoff_delay_ns(std::uint64_t backoff_ns, std::uint64_t now_ns) {
  const std::uint64_t h = std::max<std::uint64_t>(backoff_ns / 8, 1);
  const std::uint64_t base = backoff_ns >= h ? backoff_ns - h : 0;
  return base + now_ns % (2 * h);
}

std::uint64_t next_backoff_ns(std::uint64_t backoff_ns) {
  // Comparing with half the maximum first means the doubling cannot overflow.
  return backoff_ns >= kBackoffMaxNs / 2 ? kBackoffMaxNs : backoff_ns * 2;
}

void watchdog_loop(std::shared_ptr<StreamShared> shared_ptr) {
  StreamShared& shared = *shared_ptr;
  bool stalled = false;
  std::uint64_t backoff = kBackoffStartNs;
  for (;;) {
    if (shared.stop_requested.load()) return;
    shared.env.sleep_ns(kWatchdogTickNs);
    if (shared.stop_requested.load()) return;
    const auto now = static_cast<std::int64_t>(shared.env.now_ns());

    if (!stalled) {
      if (saturating_sub(now, shared.last_activity.load()) >= kStallAfterNs) {
        push_event(shared, StreamEvent::stalled());
        stalled = true;
        backoff = kBackoffStartNs;
      }
      continue;
    }

    {
      std::lock_guard guard(shared.source_lock);
      shared.source->stop();
    }
    // Stopping the source can take time, so the flag is read again before starting it anew.
    if (shared.stop_requested.load()) return;
    Status reopened = reopen_source(shared);
    if (reopened) {
      shared.restarted.store(true);
      push_event(shared, StreamEvent::reopened());
      stalled = false;
      backoff = kBackoffStartNs;
      continue;
    }
    push_event(shared, StreamEvent::error("reopen failed: " + reopened.error().to_string()));
    sliced_wait(shared, backoff_delay_ns(backoff, shared.env.now_ns()));
    backoff = next_backoff_ns(backoff);
  }
}

}  // namespace wavecord
