#pragma once
// Waiting on the engine's real threads in tests.

#include <chrono>
#include <functional>
#include <thread>

namespace wavecord::test_support {

// Polls `condition` until it holds or `deadline` passes, and answers its last value. Generous by
// default: these tests wait for something to happen, never for a speed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace wavecord::test_support
