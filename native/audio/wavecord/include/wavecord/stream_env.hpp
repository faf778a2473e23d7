#pragma once
// What the stream's threads take from their surroundings: the engine clock, sleeping and
// thread creation. The system one is used in the program; tests give their own to run the
// watchdog on virtual time or to make thread creation fail.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace wavecord {

class StreamEnv {
 public:
  virtual ~StreamEnv() = default;
  virtual std::uint64_t now_ns() = 0;
  virtual void sleep_ns(std::uint64_t ns) = 0;
  // A thread named `role` running `body`; throws std::system_error when it cannot be made.
  virtual std::thread spawn(std::string role, std::function<void()> body) = 0;

  // engine_now_ns, std::this_thread::sleep_for and spawn_named; safe from any thread.
  static StreamEnv& system();
};

// What a failed spawn says in a capture error: the system error's message, else what().
std::string spawn_error_text(const std::exception& e);

}  // namespace wavecord
