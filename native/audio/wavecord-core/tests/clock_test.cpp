/*
 * Checks the conversion of steady clock readings to engine nanoseconds and the anchor that maps a
 * foreign clock onto them. An anchor's first map ties the two clocks together, later ones keep
 * that offset, and reset lets the next call tie them anew.
 */
#include <gtest/gtest.h>

#include "wavecord/clock.hpp"

namespace wavecord {
namespace {

TEST(EngineClock, ElapsedTimeIsExactAndNeverWrapsBeforeTheEpoch) {
  const auto epoch = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  // A plain unsigned difference would turn one nanosecond before the epoch into a huge number; the
  // result stays at 0.
  EXPECT_EQ(elapsed_since_epoch_ns(epoch, epoch - std::chrono::nanoseconds(1)), 0u);
  EXPECT_EQ(elapsed_since_epoch_ns(epoch, epoch), 0u);
  EXPECT_EQ(elapsed_since_epoch_ns(epoch, epoch + std::chrono::nanoseconds(3'000'000'007)),
            3'000'000'007u);
}

TEST(EngineClock, ReadingsNeverGoBack) {
  std::uint64_t previous = engine_now_ns();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = engine_now_ns();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(ClockAnchor, FirstMapPinsLaterMapsKeepTheOffset) {
  ClockAnchor anchor;
  EXPECT_EQ(anchor.map_at(5000, 123), 123u);
  EXPECT_EQ(anchor.map_at(6000, 999), 1123u);  // the engine time is only used to anchor
  EXPECT_EQ(anchor.map_at(4000, 0), std::uint64_t{123} - 1000u);  // earlier times wrap
  anchor.reset();
  EXPECT_EQ(anchor.map_at(7, 50), 50u);
}

TEST(ClockAnchor, FreshAnchorFollowsTheEngineClock) {
  ClockAnchor anchor;
  const std::uint64_t before = engine_now_ns();
  const std::uint64_t e = anchor.map(777);
  // The first map reads the engine clock itself, so its answer must lie between readings taken
  // before and after.
  EXPECT_GE(e, before);
  EXPECT_LE(e, engine_now_ns());
  EXPECT_EQ(anchor.map(777 + 1000), e + 1000);
}

}  // namespace
}  // namespace wavecord
