/*
 * Runs the stream watchdog on virtual time against a scripted source and checks when it reports a
 * stall, when it reopens and how long it waits after failures. A test that runs the loop builds a
 * rig, sets `until` and calls run(). The loop's sleeps then drive the rig's hook, which records
 * new events with the time and raises the stop flag once `until` holds. The assertions read the
 * recorded events, the sleep lengths and the script's counters afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fake_env.hpp"
#include "scripted_source.hpp"
#include "wavecord/watchdog.hpp"

namespace wavecord {
namespace {

using testing::ScriptedSource;
using testing::SourceScript;
using testing::StartPlan;
using testing::VirtualTimeEnv;

constexpr std::uint64_t kMs = 1'000'000;

struct TimedEvent {
  StreamEvent event;
  std::uint64_t at;  // virtual time at which it was pushed
};

// The watchdog on virtual time, run on the test thread until `until` says to stop.
struct WatchdogRig {
  // The hook captures `this`, so a rig must stay where it was built.
  WatchdogRig() {
    script->default_plan.frames_before_silence = 0;
    auto [producer, consumer] = chunk_ring(1);
    shared = std::make_shared<StreamShared>(std::make_unique<ScriptedSource>(script),
                                            AudioFormat{48000, 2}, 1.0f, std::move(producer), env);
    env.on_sleep = [this](std::uint64_t ns) {
      // Events are collected before `until` runs, so a condition that calls count() already sees
      // those pushed since the last sleep.
      for (StreamEvent& e : shared->events.take()) events.push_back({std::move(e), env.now});
      // An empty `until` never raises the stop, so each rig needs one before run(). Testing the
      // flag first keeps `stopped_at` at the first stop.
      if (!shared->stop_requested && until && until()) {
        shared->stop_requested = true;
        stopped_at = env.now;
      }
      // The sleep in which the stop is raised still has now == stopped_at and is not counted; only
      // later sleeps add up here.
      if (shared->stop_requested && env.now > stopped_at) slept_after_stop += ns;
    };
  }

  void run() {
    watchdog_loop(shared);
    // Events pushed after the last sleep never meet the hook, so they are drained here.
    for (StreamEvent& e : shared->events.take()) events.push_back({std::move(e), env.now});
  }

  std::size_t count(StreamEvent::Kind kind) const {
    std::size_t n = 0;
    for (const TimedEvent& e : events) n += e.event.kind == kind;
    return n;
  }

  std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
  VirtualTimeEnv env;
  std::shared_ptr<StreamShared> shared;
  std::function<bool()> until;
  std::vector<TimedEvent> events;
  std::uint64_t stopped_at = 0;
  std::uint64_t slept_after_stop = 0;
};

TEST(Watchdog, NoticesTwoSecondsOfSilenceThenReopensOnTheNextTick) {
  WatchdogRig rig;
  rig.until = [&] { return rig.count(StreamEvent::Kind::Reopened) > 0; };
  rig.run();
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[0].event, StreamEvent::stalled());
  EXPECT_EQ(rig.events[0].at, 2000 * kMs);  // eighth 250 ms tick
  EXPECT_EQ(rig.events[1].event, StreamEvent::reopened());
  EXPECT_EQ(rig.events[1].at, 2250 * kMs);
  EXPECT_TRUE(rig.shared->restarted.load());
  EXPECT_EQ(rig.shared->generation.load(), 1u);
  // The reopen itself counts as activity, so the silence is measured afresh from 2250 ms.
  EXPECT_EQ(rig.shared->last_activity.load(), static_cast<std::int64_t>(2250 * kMs));
  EXPECT_EQ(rig.script->starts.load(), 1);
  EXPECT_GE(rig.script->stops.load(), 1);  // stopped before it was started again
  for (std::uint64_t ns : rig.env.sleeps) EXPECT_EQ(ns, kWatchdogTickNs);
}

TEST(Watchdog, ActivityKeepsItWatching) {
  WatchdogRig rig;
  int ticks = 0;
  rig.until = [&] {
    rig.shared->last_activity = static_cast<std::int64_t>(rig.env.now.load());
    // True on the 41st call, after 40 ticks of 250 ms.
    return ++ticks > 40;  // ten seconds of steady input
  };
  rig.run();
  EXPECT_TRUE(rig.events.empty());
  EXPECT_EQ(rig.script->starts.load(), 0);
}

TEST(Watchdog, FailingReopensBackOffFrom250MsTo5sWithJitter) {
  WatchdogRig rig;
  rig.script->default_plan.outcome = StartPlan::Outcome::Fail;
  rig.until = [&] { return rig.count(StreamEvent::Kind::Error) >= 9; };
  rig.run();

  std::vector<std::uint64_t> error_times;
  for (const TimedEvent& e : rig.events) {
    if (e.event.kind == StreamEvent::Kind::Error) {
      EXPECT_EQ(e.event.text, "reopen failed: device not found");
      error_times.push_back(e.at);
    }
  }
  ASSERT_GE(error_times.size(), 9u);
  EXPECT_EQ(error_times[0], 2250 * kMs);
  // Nine errors leave eight gaps; the wait doubles from 250 ms and stays at 5000 ms once capped.
  const std::uint64_t backoff_ms[] = {250, 500, 1000, 2000, 4000, 5000, 5000, 5000};
  for (std::size_t i = 0; i < 8; ++i) {
    // The jittered wait, then one more tick.
    const std::uint64_t wait = error_times[i + 1] - error_times[i] - kWatchdogTickNs;
    const std::uint64_t b = backoff_ms[i] * kMs;
    // The jitter is an eighth either way: a 250 ms backoff may last from 218.75 ms up to, but not
    // including, 281.25 ms.
    EXPECT_GE(wait, b - b / 8) << "attempt " << i;
    EXPECT_LT(wait, b + b / 8) << "attempt " << i;
  }
  // Even a 5 s backoff is slept in pieces no longer than a tick.
  for (std::uint64_t ns : rig.env.sleeps) EXPECT_LE(ns, kWatchdogTickNs);
  // One stall is reported for the whole outage, not one per failed attempt.
  EXPECT_EQ(rig.count(StreamEvent::Kind::Stalled), 1u);
  EXPECT_GE(rig.script->stops.load(), 9);
}

TEST(Watchdog, StopDuringAFiveSecondWaitEndsItWithinOneSlice) {
  WatchdogRig rig;
  rig.script->default_plan.outcome = StartPlan::Outcome::Fail;
  std::uint64_t sixth_error_at = 0;
  rig.until = [&] {
    if (sixth_error_at == 0 && rig.count(StreamEvent::Kind::Error) == 6) {
      sixth_error_at = rig.env.now;  // its wait of about 5 s is starting
      return false;
    }
    // The stop comes 1 s into a wait that lasts at least 5000 - 625 = 4375 ms, so it falls inside
    // the wait.
    return sixth_error_at != 0 && rig.env.now >= sixth_error_at + 1000 * kMs;
  };
  rig.run();
  ASSERT_NE(sixth_error_at, 0u);
  EXPECT_EQ(rig.slept_after_stop, 0u);  // no slice starts once the stop is seen
  EXPECT_LE(rig.env.now - rig.stopped_at, kWaitSliceNs);
  EXPECT_LT(rig.env.now, sixth_error_at + 2000 * kMs);
}

TEST(Watchdog, BackoffArithmetic) {
  std::uint64_t b = kBackoffStartNs;
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 8; ++i, b = next_backoff_ns(b)) seen.push_back(b / kMs);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{250, 500, 1000, 2000, 4000, 5000, 5000, 5000}));
  // A random value of 0 gives the low end, 250 - 31.25 ms; the last value of the 62.5 ms span
  // gives one nanosecond below the high end.
  EXPECT_EQ(backoff_delay_ns(250 * kMs, 0), 250 * kMs - 31'250'000);
  EXPECT_EQ(backoff_delay_ns(250 * kMs, 62'500'000 - 1), 250 * kMs + 31'250'000 - 1);
  EXPECT_EQ(backoff_delay_ns(0, 7), 1u);  // h is at least 1
}

}  // namespace
}  // namespace wavecord
