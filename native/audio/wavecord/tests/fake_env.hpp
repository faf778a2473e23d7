#pragma once
// Stream environments for tests: virtual time that sleeping advances, and thread creation
// that fails on demand.

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "wavecord/stream_env.hpp"
#include "wavecord/thread_name.hpp"

namespace wavecord::testing {

// Time moves only when someone sleeps; on_sleep sees the time at which each sleep begins.
class VirtualTimeEnv final : public StreamEnv {
 public:
  std::uint64_t now_ns() override { return now.load(); }
  void sleep_ns(std::uint64_t ns) override {
    if (on_sleep) on_sleep(ns);
    sleeps.push_back(ns);
    now += ns;
  }
  std::thread spawn(std::string role, std::function<void()> body) override {
    return spawn_named(std::move(role), std::move(body));
  }

  std::atomic<std::uint64_t> now{0};
  std::vector<std::uint64_t> sleeps;  // single-threaded use
  std::function<void(std::uint64_t)> on_sleep;
};

// Real time and threads, except that spawning `failing_role` fails `failures` times.
class FailingSpawnEnv final : public StreamEnv {
 public:
  FailingSpawnEnv(std::string role, int failures) : failing_role(std::move(role)), left(failures) {}
  std::uint64_t now_ns() override { return StreamEnv::system().now_ns(); }
  void sleep_ns(std::uint64_t ns) override { StreamEnv::system().sleep_ns(ns); }
  std::thread spawn(std::string role, std::function<void()> body) override {
    if (role == failing_role && left > 0) {
      --left;
      throw std::system_error(EAGAIN, std::generic_category());
    }
    return StreamEnv::system().spawn(std::move(role), std::move(body));
  }

  std::string failing_role;
  std::atomic<int> left;
};

}  // namespace wavecord::testing
