#pragma once
// The watchdog thread "wavecord-watchdog": when no samples have reached the normaliser for 2 s
// it stops and reopens the source, retrying with a jittered backoff of 250 ms doubling to 5 s.

#include <cstdint>
#include <memory>

#include "wavecord/stream_shared.hpp"

namespace wavecord {

inline constexpr std::uint64_t kWatchdogTickNs = 250'000'000;
inline constexpr std::int64_t kStallAfterNs = 2'000'000'000;
inline constexpr std::uint64_t kBackoffStartNs = 250'000'000;
inline constexpr std::uint64_t kBackoffMaxNs = 5'000'000'000;
inline constexpr std::uint64_t kWaitSliceNs = 50'000'000;

// The wait after a failed reopen with backoff B: B - h + (now mod 2h), h = max(B / 8, 1), so
// within B +- 12.5 %.
std::uint64_t backoff_delay_ns(std::uint64_t backoff_ns, std::uint64_t now_ns);
// Double, but no more than 5 s.
std::uint64_t next_backoff_ns(std::uint64_t backoff_ns);

void watchdog_loop(std::shared_ptr<StreamShared> shared);

}  // namespace wavecord
