// The pacing the platform captures share: passes on absolute deadlines.

#include <gtest/gtest.h>

#include "capture_run.hpp"

namespace kavro::native_capture {
namespace {

using namespace std::chrono_literals;

TEST(CaptureRun, PassesKeepAbsoluteDeadlines) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  const auto interval = std::chrono::steady_clock::duration(33ms);
  const struct {
    const char* what;
    std::chrono::steady_clock::duration late;  // how long after its deadline the pass ended
    std::chrono::steady_clock::time_point next;
  } cases[] = {
      {"on time", 0ms, t0 + 33ms},
      {"late by a little: the next wait is shorter, the schedule the same", 20ms, t0 + 33ms},
      {"late by a whole interval: still on the schedule", 66ms, t0 + 33ms},
      {"after a stall: starts again from now", 100ms, t0 + 100ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_pass(t0, t0 + c.late, interval), c.next) << c.what;
  }
}

}  // namespace
}  // namespace kavro::native_capture
